#pragma once

#include "HalvornModel/PlatformWords.h"

#include <QString>
#include <QStringView>

#include <array>

// What the application tells the user it reads, where that goes and what it keeps. Fixed at build time
// and not translated.
namespace Halvorn::PrivacyStatement {

inline constexpr QStringView headline = u"Your messages are never stored on our servers.";

// Shown in this order by the setup's privacy step.
inline const std::array<QString, 4>& paragraphs()
{
    using PlatformWords::ours;
    static const std::array<QString, 4> texts{
        QStringLiteral("Halvorn reads your Messages and Mail on this %1 to find things you need to do.")
            .arg(ours(PlatformWords::computer)),
        QStringLiteral("To find tasks and plan your day, Halvorn sends message and email text, your tasks and notes, the "
                       "names of the people involved, what you wrote about yourself, and the times your calendar is busy "
                       "through Halvorn's server to an AI model. The server passes them on and does not store them."),
        QStringLiteral("Your tasks, with short quotes from the messages, sync through your own %1 so your %2 can show them.")
            .arg(ours(PlatformWords::cloud), ours(PlatformWords::phone)),
        QStringLiteral("Halvorn sends usage and error reports to PostHog: counts, error codes and crash reports, never "
                       "message text, names or addresses, tied to a random ID."),
    };
    return texts;
}

} // namespace Halvorn::PrivacyStatement
