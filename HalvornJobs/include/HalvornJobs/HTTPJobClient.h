#pragma once

#include "HalvornJobs/JobClient.h"
#include "HalvornJobs/TokenStore.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace Halvorn {

// The live job client: one JSON request over HTTPS per call, authorised with the device token read anew
// from the token store for every request. It keeps no state between calls, never retries, never follows
// a redirect (the token must not travel to another origin) and writes no log lines.
class HTTPJobClient final : public JobClient {
public:
    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::seconds(90);

    // The session is not owned and must outlive the client's requests. The timeout is how long a request
    // may go without any traffic before it fails as unavailable.
    HTTPJobClient(QUrl baseURL, std::shared_ptr<TokenStore> tokens, QString appVersion, QNetworkAccessManager* session,
                  std::chrono::milliseconds timeout = defaultTimeout);

    QCoro::Task<TriageResponse> triage(TriageRequest request) override;
    QCoro::Task<PlanResponse> plan(PlanRequest request) override;
    QCoro::Task<MeResponse> me() override;

    // The code of an error body, none when the body is not an ErrorResponse.
    static std::optional<ErrorCode> errorCode(const QByteArray& body);

private:
    enum class Method { get, post };
    using BodyEncoder = std::function<QByteArray()>;

    // The body of a 2xx answer; throws JobError for everything else.
    QCoro::Task<QByteArray> send(QString path, Method method, BodyEncoder encodeBody) const;

    QUrl m_baseURL;
    std::shared_ptr<TokenStore> m_tokens;
    QString m_appVersion;
    QPointer<QNetworkAccessManager> m_session;
    std::chrono::milliseconds m_timeout;
};

} // namespace Halvorn
