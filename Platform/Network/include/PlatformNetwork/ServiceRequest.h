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

// Progress that keeps coming, a byte at a time, would hold a request with only a wait for progress
// forever: a whole request, from the connection to the last byte of its answer, ends after this many
// times that wait.
inline constexpr int requestDeadlineTimeouts = 4;

// No answer of a service of ours comes near this; a larger one is refused while it streams in, so
// that a broken or hostile server cannot fill memory before the idle timeout ever fires.
inline constexpr qint64 maxServiceBodyBytes = 4 * 1024 * 1024;

// The reply belongs to the session; once read it is handed back for deletion, unless the session has
// already taken it down. The body is taken in as it arrives, through a small read buffer, so a server
// can send no further ahead than that: a reply whose body announces or reaches more than maxBodyBytes
// is aborted (it finishes with OperationCanceledError) and reports bodyTooLarge().
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply* reply, qint64 maxBodyBytes = maxServiceBodyBytes);
    ~ReplyGuard();
    // Aborts the reply (it finishes with OperationCanceledError) when it has not finished within
    // `deadline` from now, however steadily its answer trickles in.
    void endBy(std::chrono::milliseconds deadline) const;
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }
    bool bodyTooLarge() const { return m_body->tooLarge; }
    // The body that arrived, once the reply finished; read it instead of the reply.
    QByteArray body() const;

private:
    struct Body {
        QByteArray bytes;
        bool tooLarge = false;
    };
    QPointer<QNetworkReply> m_reply;
    // Shared with the reply's connections, which may fire after the guard is gone.
    std::shared_ptr<Body> m_body = std::make_shared<Body>();
};

} // namespace Platform::Network
