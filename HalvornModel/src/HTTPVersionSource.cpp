#include "HalvornModel/HTTPVersionSource.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace Halvorn {

HTTPVersionSource::HTTPVersionSource(QUrl baseURL, QNetworkAccessManager* session, std::chrono::milliseconds timeout)
    : m_baseURL(std::move(baseURL))
    , m_session(session)
    , m_timeout(timeout)
{
}

QNetworkAccessManager* HTTPVersionSource::session() const
{
    return m_session.data();
}

QUrl HTTPVersionSource::documentURL(const QUrl& baseURL)
{
    QUrl url = Platform::Network::endpoint(baseURL, QStringLiteral("v1/version"));
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<std::optional<VersionResponse>> HTTPVersionSource::fetch()
{
    if (!Platform::Network::acceptsServiceURL(m_baseURL) || !m_session)
        co_return std::nullopt;

    QNetworkRequest request = Platform::Network::serviceRequest(documentURL(m_baseURL), m_timeout);
    request.setRawHeader("Accept", "application/json");
    const Platform::Network::ReplyGuard reply(m_session->get(request));
    reply.endBy(m_timeout * Platform::Network::requestDeadlineTimeouts);

    co_await reply.get();
    // From here on nothing of the source is used: it may have gone while the request was out.
    if (!reply.get() || reply.bodyTooLarge())
        co_return std::nullopt;
    // A 2xx status with an error means the connection broke or timed out after the status line arrived.
    const QVariant status = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || reply.get()->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const int code = status.toInt();
    if (code < 200 || code > 299)
        co_return std::nullopt;
    const QByteArray body = reply.body();
    if (reply.bodyTooLarge())
        co_return std::nullopt;
    co_return VersionResponse::decode(body);
}

} // namespace Halvorn
