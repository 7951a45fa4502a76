#pragma once

#include <QStringView>

#include <array>

// What the application tells the user it reads, where that goes and what it keeps. Fixed at build time
// and not translated.
namespace Halvorn::PrivacyStatement {

inline constexpr QStringView headline = u"Your messages are never stored on our servers.";

// Shown in this order by the setup's privacy step.
inline constexpr std::array<QStringView, 4> paragraphs{
    u"Halvorn reads your Messages and Mail on this Mac to find things you need to do.",
    u"To find tasks and plan your day, Halvorn sends message and email text, your tasks and notes, the names of "
    u"the people involved, what you wrote about yourself, and the times your calendar is busy through Halvorn's "
    u"server to an AI model. The server passes them on and does not store them.",
    u"Your tasks, with short quotes from the messages, sync through your own iCloud so your iPhone can show them.",
    u"Halvorn sends usage and error reports to PostHog: counts, error codes and crash reports, never message text, "
    u"names or addresses, tied to a random ID.",
};

} // namespace Halvorn::PrivacyStatement
