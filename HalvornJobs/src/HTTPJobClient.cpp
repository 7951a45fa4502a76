#include "HalvornJobs/HTTPJobClient.h"

#include "HalvornJobs/WireCoding.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace Halvorn {
namespace {

using Code = JobError::Code;

// A stored token with a line break or another control character would end the header early and let
// the rest pass for headers of its own.
bool fitsInHeader(const QString& value)
{
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\t') || u == 0x7f;
    });
}

// Failures of the connection itself (refused, cut off, timed out, TLS, proxy). A status line may have
// arrived before the connection broke, so these never reach the status table. The errors Qt derives
// from a complete answer's status are left to the table.
bool isTransportFailure(QNetworkReply::NetworkError error)
{
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError)
        || (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::ProxyTimeoutError)
        || error == QNetworkReply::UnknownProxyError || error == QNetworkReply::ProtocolUnknownError
        || error == QNetworkReply::ProtocolFailure;
}

// Qt does not always report a connection that closed before the announced length arrived: an error it
// took from the status may stand instead. Where the body arrives as it was sent (not compressed), its
// length tells.
bool isCutShort(const QNetworkReply& reply, const QByteArray& body)
{
    const QByteArray encoding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    bool announced = false;
    const qint64 length = reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&announced);
    return announced && body.size() != length;
}

Code failureFor(int status, const QByteArray& body)
{
    switch (status) {
    case 401:
        return Code::unauthorized;
    case 422:
        switch (HTTPJobClient::errorCode(body).value_or(ErrorCode::badRequest)) {
        case ErrorCode::refused:
            return Code::refused;
        case ErrorCode::badOutput:
            return Code::badOutput;
        default:
            return Code::rejected;
        }
    case 426:
        return Code::updateRequired;
    case 429:
        return Code::unavailable;
    case 504:
        return HTTPJobClient::errorCode(body) == ErrorCode::timeout ? Code::timeout : Code::unavailable;
    default:
        return status >= 400 && status <= 499 ? Code::rejected : Code::unavailable;
    }
}

template <class Answer>
Answer decodeAnswer(const QByteArray& body)
{
    try {
        return WireCoding::decode<Answer>(body);
    } catch (const WireCoding::DecodingError&) {
        throw JobError(Code::unavailable);
    }
}

} // namespace

HTTPJobClient::HTTPJobClient(QUrl baseURL, std::shared_ptr<TokenStore> tokens, QString appVersion,
                             QNetworkAccessManager* session, std::chrono::milliseconds timeout)
    : m_baseURL(std::move(baseURL))
    , m_tokens(std::move(tokens))
    , m_appVersion(std::move(appVersion))
    , m_session(session)
    , m_timeout(timeout)
{
}

QCoro::Task<TriageResponse> HTTPJobClient::triage(TriageRequest request)
{
    const QByteArray answer = co_await send(QStringLiteral("v1/triage"), Method::post,
                                            [&request] { return WireCoding::encode(request); });
    co_return decodeAnswer<TriageResponse>(answer);
}

QCoro::Task<PlanResponse> HTTPJobClient::plan(PlanRequest request)
{
    const QByteArray answer = co_await send(QStringLiteral("v1/plan"), Method::post,
                                            [&request] { return WireCoding::encode(request); });
    co_return decodeAnswer<PlanResponse>(answer);
}

QCoro::Task<MeResponse> HTTPJobClient::me()
{
    const QByteArray answer = co_await send(QStringLiteral("v1/me"), Method::get, {});
    co_return decodeAnswer<MeResponse>(answer);
}

std::optional<ErrorCode> HTTPJobClient::errorCode(const QByteArray& body)
{
    try {
        return WireCoding::decode<ErrorResponse>(body).code;
    } catch (const WireCoding::DecodingError&) {
        return std::nullopt;
    }
}

QCoro::Task<QByteArray> HTTPJobClient::send(QString path, Method method, BodyEncoder encodeBody) const
{
    const std::optional<QString> token = m_tokens ? m_tokens->load() : std::nullopt;
    if (!token || !fitsInHeader(*token))
        throw JobError(Code::unauthorized);
    QByteArray body;
    if (method == Method::post) {
        try {
            body = encodeBody();
        } catch (const WireCoding::EncodingError&) {
            throw JobError(Code::rejected);
        }
    }
    if (!Platform::Network::acceptsServiceURL(m_baseURL) || !m_session)
        throw JobError(Code::unavailable);

    QNetworkRequest request = Platform::Network::serviceRequest(Platform::Network::endpoint(m_baseURL, path), m_timeout);
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("Halvorn-Version", m_appVersion.toUtf8());
    if (method == Method::post)
        request.setRawHeader("Content-Type", "application/json");
    const Platform::Network::ReplyGuard reply(method == Method::post ? m_session->post(request, body) : m_session->get(request));

    co_await reply.get();
    // From here on nothing of the client is used: it may have gone while the request was out.
    if (!reply.get() || reply.bodyTooLarge())
        throw JobError(Code::unavailable);
    const QVariant status = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply.get()->error()))
        throw JobError(Code::unavailable);
    const int code = status.toInt();
    QByteArray answer = reply.body();
    if (reply.bodyTooLarge())
        throw JobError(Code::unavailable);
    if (isCutShort(*reply.get(), answer))
        throw JobError(Code::unavailable);
    if (code >= 200 && code <= 299)
        co_return answer;
    throw JobError(failureFor(code, answer));
}

} // namespace Halvorn
