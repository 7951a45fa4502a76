/*
 * Decides which base URLs are acceptable, builds endpoint URLs and requests, and bounds an answer
 * in size and time. ReplyGuard moves the body from the reply into a shared buffer as it arrives;
 * going past the cap sets the flag, empties the buffer and aborts the reply. After the reply has
 * finished, body() adds what is left and returns the whole.
 */
#include "PlatformNetwork/ServiceRequest.h"

#include <QHostAddress>
#include <QNetworkReply>
#include <QTimer>

#include <algorithm>
#include <climits>

namespace Platform::Network {

bool acceptsServiceURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

QUrl endpoint(const QUrl& base, const QString& path)
{
    QUrl url = base;
    // Taken encoded and set again in tolerant mode, so that an escape such as %2F in the base path
    // stays an escape.
    QString joined = url.path(QUrl::FullyEncoded);
    if (!joined.endsWith(u'/'))
        joined += u'/';
    url.setPath(joined + path, QUrl::TolerantMode);
    return url;
}

QNetworkRequest serviceRequest(const QUrl& url, std::chrono::milliseconds timeout)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Zero would mean no timeout at all.
    request.setTransferTimeout(static_cast<int>(std::clamp<qint64>(timeout.count(), 1, INT_MAX)));
    return request;
}

ReplyGuard::ReplyGuard(QNetworkReply* reply, qint64 maxBodyBytes)
    : m_reply(reply)
{
    if (!reply)
        return;
    // Without a bound the session reads on its own thread as fast as the server sends, long before a
    // check here gets its turn.
    reply->setReadBufferSize(std::min<qint64>(maxBodyBytes + 1, 64 * 1024));
    const auto refuse = [reply, body = m_body] {
        // Set before the abort, which can emit signals at once; the slots below must then already
        // see the reply as refused.
        body->tooLarge = true;
        body->bytes.clear();
        reply->abort();
    };
    // The total is -1 while the length is unknown, so this catches an announced length, and the
    // count below catches the rest.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [body = m_body, maxBodyBytes, refuse](qint64, qint64 total) {
                         if (!body->tooLarge && total > maxBodyBytes)
                             refuse();
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body = m_body, maxBodyBytes, refuse] {
        if (body->tooLarge)
            return;
        // One byte past the cap is enough to tell: with a cap of 65536, a body of 65536 bytes
        // passes and the 65537th byte refuses it.
        body->bytes += reply->read(maxBodyBytes + 1 - body->bytes.size());
        if (body->bytes.size() > maxBodyBytes)
            refuse();
    });
}

void ReplyGuard::endBy(std::chrono::milliseconds deadline) const
{
    QNetworkReply* reply = m_reply.data();
    if (!reply || reply->isFinished())
        return;
    // Owned by the reply: it goes with the reply, whichever ends first.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] {
        if (!reply->isFinished())
            reply->abort();
    });
    timer->start(deadline);
}

QByteArray ReplyGuard::body() const
{
    if (m_body->tooLarge)
        return {};
    // Picks up what the readyRead slot has not taken. readAll empties the reply, so a second call
    // returns the same bytes.
    if (m_reply)
        m_body->bytes += m_reply->readAll();
    return m_body->bytes;
}

ReplyGuard::~ReplyGuard()
{
    if (m_reply)
        m_reply->deleteLater();
}

} // namespace Platform::Network
