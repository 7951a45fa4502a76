#pragma once

#include "AsyncLock.h"

#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/CloudError.h"

#include <PlatformNetwork/ServiceRequest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QMetaObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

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

// One keep-alive HTTP/1.1 connection to a CouchDB-protocol server. The password goes to the server's
// session endpoint only, and the session cookie it gives is sent with the requests, renewed when the
// server no longer takes it; a server without sessions is sent Basic credentials with every request.
// A password the server refused is not sent again until another one is set. A request waits for the
// server on the main thread's event loop; requests take turns, one on the connection at a time. Redirects are never followed and certificates are checked
// against the system's CAs with no way around it. The client must outlive its requests: whoever
// awaits one holds what owns it.
class CouchClient {
public:
    // Requests of every client of the process that wait for their turn or their answer.
    static int requestsInFlight();
    static constexpr int deadlineTimeouts = Platform::Network::requestDeadlineTimeouts;

    struct Settings {
        QUrl base;
        QString user;
        QString password;
        // Longest wait for any progress of a request. A request as a whole, from its turn on the
        // connection to the last byte of its answer, ends after deadlineTimeouts times as long.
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
    QCoro::Task<CouchAnswer> request(QByteArray method, QByteArray target, QByteArray body = {});

    const Settings& settings() const { return m_settings; }
    // The password of the requests from now on.
    void setPassword(const QString& password);
    // The header that signs a request in as this client's do now (name and value); none before a
    // session began or after the password was refused.
    std::pair<QByteArray, QByteArray> credentialHeader() const;
    // For requests made outside the client, signed in with a credential header it gave. The session
    // cookie the server set in the answer to one renews the client's session, unless the client has
    // another one by now.
    void takeSession(const std::pair<QByteArray, QByteArray>& sentWith, const QByteArray& cookie);
    // Such a request was refused: the session is asked for again in the client's turn, unless the
    // client signs in otherwise by now. Without sessions the password is taken as refused. Throws
    // CloudError as a request does.
    QCoro::Task<void> renewSession(std::pair<QByteArray, QByteArray> refused);

private:
    struct Raw {
        int status = 0;
        QByteArray body;
        std::optional<double> retryAfterSeconds;
        // A session cookie the server set (empty when it ended the session).
        std::optional<QByteArray> session;
    };
    // What a wait for the socket waits for, besides a failure or the end of the connection.
    enum class Progress { connected, written, readable };
    struct SocketDeleter {
        void operator()(QSslSocket* socket) const;
    };

    QCoro::Task<void> connectSocket();
    QCoro::Task<Raw> exchange(const QByteArray& request);
    // One request on the wire with the given credentials line (none for an empty one).
    QCoro::Task<Raw> send(const QByteArray& method, const QByteArray& target, const QByteArray& body,
                          const QByteArray& credentials);
    // Asks the server for a session with the password; a refusal is kept.
    QCoro::Task<void> startSession();
    QByteArray credentials() const;
    static CloudError refusal();
    // Waits on the event loop until the socket shows progress of that kind, fails or closes; false
    // when the timeout passed first.
    QCoro::Task<bool> progress(Progress kind);
    // The request failed after it reached the server: unreachable when the server broke off or did
    // not go on in time, else an answer that is not one (not HTTP, too large).
    [[noreturn]] void fail(const QString& what, bool unreachable = true);
    // Why a wait ended without progress: the request's deadline or the server's silence.
    QString lateness() const;

    Settings m_settings;
    // Deleted on a later turn: a request may end inside one of the socket's own signals.
    std::unique_ptr<QSslSocket, SocketDeleter> m_socket;
    QByteArray m_authorization;
    // Never written anywhere: it signs the user in as the password does.
    QByteArray m_session;
    bool m_basicOnly = false;
    bool m_refused = false;
    AsyncLock m_turn;
    // When the request on the connection has had its time.
    QDeadlineTimer m_deadline;
    // Drops the kept-alive connection when bytes arrive on it between requests.
    QMetaObject::Connection m_idleWatch;
};

} // namespace Platform::Cloud::detail
