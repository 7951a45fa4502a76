#pragma once

#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/CloudError.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QSslSocket;

namespace Platform::Cloud::detail {

// A request that got no answer because the server could not be reached, broke off or timed out, or
// because its certificate was refused; what it means for the user is the problem.
class CouchTransportError : public CloudError {
public:
    CouchTransportError(CloudErrorCode code, QString message, ServerProblem problem)
        : CloudError(code, std::move(message)), problem(problem)
    {
    }
    ServerProblem problem;
};

// A server's answer whose body was JSON; transport failures never come back as one.
struct CouchAnswer {
    int status = 0;
    QJsonValue json;
    std::optional<double> retryAfterSeconds;

    bool ok() const { return status >= 200 && status < 300; }
};

// What an HTTP status the sync server answered with means to a caller of the cloud database. Sign-in
// refusals stop syncing until the user signs in again; busy answers wait as long as the server asks.
CloudError errorForStatus(int status, const QJsonValue& body, std::optional<double> retryAfterSeconds);

// One keep-alive HTTP/1.1 connection to a CouchDB-protocol server, with the user's Basic credentials
// on every request. Requests block the calling thread without running its event loop, so nothing
// else happens inside a call of the cloud database. Redirects are never followed and certificates
// are checked against the system's CAs with no way around it.
class CouchClient {
public:
    struct Settings {
        QUrl base;
        QString user;
        QString password;
        // Longest wait for any progress of a request.
        std::chrono::milliseconds timeout{30000};
        // A larger answer is refused while it streams in.
        qint64 maxAnswerBytes = 32 * 1024 * 1024;
    };

    explicit CouchClient(Settings settings);
    ~CouchClient();
    CouchClient(const CouchClient&) = delete;
    CouchClient& operator=(const CouchClient&) = delete;

    // Sends a request for target (percent-encoded path and query below the base URL) and gives the
    // answer of any status. Throws CloudError when no JSON answer came: unreachable (3), broken off,
    // timed out, redirected, not JSON or too large (4), certificate not trusted (9).
    CouchAnswer request(const QByteArray& method, const QByteArray& target, const QByteArray& body = {});

    const Settings& settings() const { return m_settings; }
    // The password of the requests from now on.
    void setPassword(const QString& password);

private:
    struct Raw {
        int status = 0;
        QByteArray body;
        std::optional<double> retryAfterSeconds;
    };
    void connectSocket();
    Raw exchange(const QByteArray& request);
    QByteArray readLine(QByteArray& buffer);
    void fill(QByteArray& buffer);
    // The request failed after it reached the server: unreachable when the server broke off or did
    // not go on in time, else an answer that is not one (not HTTP, too large).
    [[noreturn]] void fail(const QString& what, bool unreachable = true);

    Settings m_settings;
    std::unique_ptr<QSslSocket> m_socket;
    QByteArray m_authorization;
};

} // namespace Platform::Cloud::detail
