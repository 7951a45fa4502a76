#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>



namespace Platform::Network {

// Whether a service's base URL may carry our requests: https anywhere, plain http only to a loopback
// address, so tokens and message text never cross a network in the clear.
bool acceptsServiceURL(const QUrl& url);

// `path` appended to the base URL's path with exactly one "/" between them.
QUrl endpoint(const QUrl& base, const QString& path);

// A request that never follows a redirect (a token must not travel to another origin) and gives up
// after `timeout` without progress.
QNetworkRequest serviceRequest(const QUrl& url, std::chrono::milliseconds timeout);

// No answer of a service of ours comes near this; a larger one is refused while it streams in, so
// that a broken or hostile server cannot fill memory before the idle timeout ever fires.
inline constexpr qint64 maxServiceBodyBytes = 4 * 1024 * 1024;

// The reply belongs to the session; once read it is handed back for deletion, unless the session has
// already taken it down. A reply whose body announces or reaches more than maxBodyBytes is aborted
// (it finishes with OperationCanceledError) and reports bodyTooLarge().
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply* reply, qint64 maxBodyBytes = maxServiceBodyBytes);
    ~ReplyGuard();
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }
    bool bodyTooLarge() const { return *m_tooLarge; }

private:
    QPointer<QNetworkReply> m_reply;
    std::shared_ptr<bool> m_tooLarge = std::make_shared<bool>(false);
};

} // namespace Platform::Network
