#pragma once

#include <HalvornModel/SiteLinks.h>
#include <HalvornReaders/MailDownloadProgress.h>
#include <PlatformFoundation/RawEnum.h>

#include <QString>
#include <QUrl>

#include <optional>

namespace Halvorn {

// The six outside sources Halvorn depends on, in the order their lines are shown.
enum class ConnectionKind { messages, mail, contacts, calendar, iCloud, server };

// waiting: nothing to report yet; attention: working but degraded; problem: not working.
enum class ConnectionState { ok, attention, problem, waiting };

// What a line offers the user to put it right.
enum class ConnectionFix { fullDiskAccess, contactsSettings, calendarSettings, iCloudSettings, openMail };

QString title(ConnectionKind kind);
QString title(ConnectionFix fix);
// The help page of a fix on the product's site; none without site links and for fixes that have no
// page.
std::optional<QUrl> helpURL(ConnectionFix fix, const std::optional<SiteLinks>& links);

// One status line. Identified by its kind; equal when all five fields are.
struct Connection {
    ConnectionKind kind = ConnectionKind::messages;
    ConnectionState state = ConnectionState::waiting;
    QString line;
    std::optional<ConnectionFix> fix;
    // Only on the Mail line while Mail is still downloading.
    std::optional<MailDownloadProgress> progress;

    friend bool operator==(const Connection&, const Connection&) = default;
};

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::ConnectionKind> {
    using E = Halvorn::ConnectionKind;
    static constexpr std::array cases{E::messages, E::mail, E::contacts, E::calendar, E::iCloud, E::server};
    static constexpr std::array<std::string_view, 6> names{"messages", "mail", "contacts", "calendar", "iCloud",
                                                           "server"};
};
