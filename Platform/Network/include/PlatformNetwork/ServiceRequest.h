#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>



namespace Platform::Network {

// Whether a service's base URL may carry our requests: https anywhere, plain http only to a loopback
// address, so tokens and message text never cross a network in the clear.
bool acceptsServiceURL(const QUrl& url);

// `path` appended to the base URL's path with exactly one "/" between them.
QUrl endpoint(const QUrl& base, const QString& path);

// A request that never follows a redirect (a token must not travel to another origin) and gives up
// after `timeout` without progress.
QNetworkRequest serviceRequest(const QUrl& url, std::chrono::milliseconds timeout);

// The reply belongs to the session; once read it is handed back for deletion, unless the session has
// already taken it down.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply* reply);
    ~ReplyGuard();
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

} // namespace Platform::Network
