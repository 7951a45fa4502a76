#include "HalvornModel/HTTPVersionSource.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <climits>

namespace Halvorn {
namespace {

// The reply belongs to the session; once read it is handed back for deletion, unless the session has
// already taken it down.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply* reply) : m_reply(reply) {}
    ~ReplyGuard()
    {
        if (m_reply)
            m_reply->deleteLater();
    }
    ReplyGuard(const ReplyGuard&) = delete;
    ReplyGuard& operator=(const ReplyGuard&) = delete;

    QNetworkReply* get() const { return m_reply.data(); }

private:
    QPointer<QNetworkReply> m_reply;
};

} // namespace

HTTPVersionSource::HTTPVersionSource(QUrl baseURL, QNetworkAccessManager* session, std::chrono::milliseconds timeout)
    : m_baseURL(std::move(baseURL))
    , m_session(session)
    , m_timeout(timeout)
{
}

bool HTTPVersionSource::acceptsBaseURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

QUrl HTTPVersionSource::documentURL(const QUrl& baseURL)
{
    QUrl url = baseURL;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + QStringLiteral("v1/version"), QUrl::TolerantMode);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

QCoro::Task<std::optional<VersionResponse>> HTTPVersionSource::fetch()
{
    if (!acceptsBaseURL(m_baseURL) || !m_session)
        co_return std::nullopt;

    QNetworkRequest request(documentURL(m_baseURL));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Zero would mean no timeout at all.
    request.setTransferTimeout(static_cast<int>(std::clamp<qint64>(m_timeout.count(), 1, INT_MAX)));
    request.setRawHeader("Accept", "application/json");
    const ReplyGuard reply(m_session->get(request));

    co_await reply.get();
    // From here on nothing of the source is used: it may have gone while the request was out.
    if (!reply.get())
        co_return std::nullopt;
    // A 2xx status with an error means the connection broke or timed out after the status line arrived.
    const QVariant status = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || reply.get()->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    const int code = status.toInt();
    if (code < 200 || code > 299)
        co_return std::nullopt;
    co_return VersionResponse::decode(reply.get()->readAll());
}

} // namespace Halvorn
