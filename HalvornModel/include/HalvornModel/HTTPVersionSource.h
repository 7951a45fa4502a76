#pragma once

#include "HalvornModel/VersionCheck.h"

#include <QPointer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace Halvorn {

// The live version source: one GET of "v1/version" under the API base URL per fetch. It keeps no state,
// never retries, never follows a redirect and writes no log lines; every failure is none.
class HTTPVersionSource final : public VersionSource {
public:
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(15);

    // The session is not owned; a fetch after it has gone gives none. The timeout is how long the request
    // may go without any traffic before it fails; the whole request, however steadily a server trickles
    // its answer, ends after Platform::Network::requestDeadlineTimeouts times as long.
    HTTPVersionSource(QUrl baseURL, QNetworkAccessManager* session, std::chrono::milliseconds timeout = defaultTimeout);

    const QUrl& baseURL() const { return m_baseURL; }
    QNetworkAccessManager* session() const;

    QCoro::Task<std::optional<VersionResponse>> fetch() override;

    // The base URL with "v1/version" appended as path segments; any query or fragment of the base is dropped.
    static QUrl documentURL(const QUrl& baseURL);

private:
    QUrl m_baseURL;
    QPointer<QNetworkAccessManager> m_session;
    std::chrono::milliseconds m_timeout;
};

} // namespace Halvorn
