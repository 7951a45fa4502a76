#include "PlatformNetwork/ServiceRequest.h"

#include <QHostAddress>
#include <QNetworkReply>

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
    // The flag is shared with the connection, which may fire after the guard is gone.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, maxBodyBytes, tooLarge = m_tooLarge](qint64 received, qint64 total) {
                         if (*tooLarge || (received <= maxBodyBytes && total <= maxBodyBytes))
                             return;
                         *tooLarge = true;
                         reply->abort();
                     });
}

ReplyGuard::~ReplyGuard()
{
    if (m_reply)
        m_reply->deleteLater();
}

} // namespace Platform::Network
