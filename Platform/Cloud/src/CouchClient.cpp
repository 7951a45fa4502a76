#include "CouchClient.h"
#include "HttpAnswerReader.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace Platform::Cloud::detail {
namespace {

// The connection was closed by the server before any byte of the answer: a kept-alive connection the
// server had already given up on, where sending again on a new one is safe.
struct CouchConnectionWentStale {};

QString reasonOf(const QJsonValue& body)
{
    const QJsonObject object = body.toObject();
    QString reason = object.value(QStringLiteral("reason")).toString();
    if (reason.isEmpty())
        reason = object.value(QStringLiteral("error")).toString();
    return reason;
}

} // namespace

CloudError errorForStatus(int status, const QJsonValue& body, std::optional<double> retryAfterSeconds)
{
    const QString reason = reasonOf(body);
    const QString said = QStringLiteral("the sync server answered %1%2")
                             .arg(status)
                             .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    CloudError error = [&] {
        switch (status) {
        case 401:
        case 403:
            return CloudError(CloudErrorCode::notAuthenticated, said);
        case 400:
            return CloudError(CloudErrorCode::invalidArguments, said);
        case 404:
            return CloudError(CloudErrorCode::unknownItem, said);
        case 409:
            return CloudError(CloudErrorCode::serverRecordChanged, said);
        case 413:
            // The same request would be refused again: nothing a retry can overcome.
            return CloudError(CloudErrorCode::internalError, said);
        case 429:
            return CloudError(CloudErrorCode::requestRateLimited, said);
        default:
            if (status >= 500 && status < 600)
                return CloudError(CloudErrorCode::serviceUnavailable, said);
            return CloudError(CloudErrorCode::networkFailure, said);
        }
    }();
    if (retryAfterSeconds && (status == 429 || status >= 500))
        error.withRetryAfter(*retryAfterSeconds);
    return error;
}

CouchClient::CouchClient(Settings settings)
    : m_settings(std::move(settings))
{
    setPassword(m_settings.password);
}

void CouchClient::setPassword(const QString& password)
{
    // The same password again stays refused; another one is tried from the next request.
    if (password != m_settings.password) {
        m_refused = false;
        m_basicOnly = false;
        m_session.clear();
    }
    m_settings.password = password;
    m_authorization = "Basic " + (m_settings.user.toUtf8() + ':' + m_settings.password.toUtf8()).toBase64();
}

CouchClient::~CouchClient() = default;

namespace {

int& couchRequestsInFlight()
{
    static int count = 0;
    return count;
}

} // namespace

int CouchClient::requestsInFlight()
{
    return couchRequestsInFlight();
}

void CouchClient::SocketDeleter::operator()(QSslSocket* socket) const
{
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

namespace {

// Suspends a request until its socket shows the progress it waits for, fails or closes, or until the
// timeout. It resumes on a later turn of the event loop, never inside one of the socket's signals.
class SocketWait {
public:
    SocketWait(QSslSocket* socket, bool connecting, bool writing, std::chrono::milliseconds timeout)
        : m_socket(socket), m_connecting(connecting), m_writing(writing), m_timeout(timeout)
    {
        m_timer.setSingleShot(true);
    }
    SocketWait(const SocketWait&) = delete;
    SocketWait& operator=(const SocketWait&) = delete;
    ~SocketWait() { stop(); }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiting = handle;
        const auto progressed = [this] { wake(false); };
        if (m_connecting) {
            m_connections.push_back(QObject::connect(m_socket, &QAbstractSocket::connected, progressed));
            m_connections.push_back(QObject::connect(m_socket, &QSslSocket::encrypted, progressed));
        } else if (m_writing) {
            m_connections.push_back(QObject::connect(m_socket, &QIODevice::bytesWritten, progressed));
        } else {
            m_connections.push_back(QObject::connect(m_socket, &QIODevice::readyRead, progressed));
        }
        m_connections.push_back(QObject::connect(m_socket, &QAbstractSocket::disconnected, progressed));
        m_connections.push_back(QObject::connect(m_socket, &QAbstractSocket::errorOccurred, progressed));
        m_connections.push_back(QObject::connect(&m_timer, &QTimer::timeout, [this] { wake(true); }));
        m_timer.start(m_timeout);
    }

    // False when the timeout passed first.
    bool await_resume() const noexcept { return !m_late; }

    // What co_await takes: a copy that points to the wait, which stays where it is.
    struct Awaiter {
        SocketWait& wait;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { wait.await_suspend(handle); }
        bool await_resume() const noexcept { return wait.await_resume(); }
    };
    Awaiter awaiter() { return Awaiter{*this}; }

private:
    void wake(bool late)
    {
        if (!m_waiting)
            return;
        m_late = late;
        // Nothing more reaches this wait, which ends with the request's next step.
        stop();
        resumeLater(std::exchange(m_waiting, {}));
    }

    void stop()
    {
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
        m_timer.stop();
    }

    QSslSocket* m_socket;
    bool m_connecting;
    bool m_writing;
    std::chrono::milliseconds m_timeout;
    QTimer m_timer;
    std::vector<QMetaObject::Connection> m_connections;
    std::coroutine_handle<> m_waiting;
    bool m_late = false;
};

} // namespace

QCoro::Task<bool> CouchClient::progress(Progress kind)
{
    // Progress that keeps coming, one byte at a time, still ends at the request's deadline.
    const auto left = std::chrono::milliseconds(std::max<qint64>(0, m_deadline.remainingTime()));
    SocketWait wait(m_socket.get(), kind == Progress::connected, kind == Progress::written,
                    std::min(m_settings.timeout, left));
    SocketWait::Awaiter awaiter = wait.awaiter();
    const bool progressed = co_await awaiter;
    co_return progressed;
}

QString CouchClient::lateness() const
{
    if (m_deadline.hasExpired())
        return QStringLiteral("the sync server's answer did not end in time");
    return QStringLiteral("the sync server did not answer in time");
}

void CouchClient::fail(const QString& what, bool unreachable)
{
    if (m_socket)
        m_socket->abort();
    if (unreachable)
        throw CouchTransportError(CloudErrorCode::networkFailure, what, ServerProblem::unreachable);
    throw CloudError(CloudErrorCode::networkFailure, what);
}

QCoro::Task<void> CouchClient::connectSocket()
{
    m_socket.reset(new QSslSocket);
    const QUrl& base = m_settings.base;
    const bool secure = base.scheme() == QLatin1String("https");
    if (secure)
        m_socket->connectToHostEncrypted(base.host(), quint16(base.port(443)));
    else
        m_socket->connectToHost(base.host(), quint16(base.port(80)));
    bool late = false;
    for (;;) {
        if (secure ? m_socket->isEncrypted() : m_socket->state() == QAbstractSocket::ConnectedState)
            co_return;
        if (m_socket->error() != QAbstractSocket::UnknownSocketError
            || m_socket->state() == QAbstractSocket::UnconnectedState)
            break;
        QCoro::Task<bool> waiting = progress(Progress::connected);
        const bool progressed = co_await std::move(waiting);
        if (!progressed) {
            late = true;
            break;
        }
    }
    const QAbstractSocket::SocketError error = m_socket->error();
    const QString why = m_socket->errorString();
    m_socket.reset();
    if (secure && error == QAbstractSocket::SslHandshakeFailedError)
        throw CouchTransportError(CloudErrorCode::notAuthenticated,
                                  QStringLiteral("the sync server's certificate isn't trusted: %1").arg(why),
                                  ServerProblem::certificateNotTrusted);
    if (late || error == QAbstractSocket::SocketTimeoutError)
        throw CouchTransportError(CloudErrorCode::networkFailure, QStringLiteral("the sync server did not answer in time"),
                                  ServerProblem::unreachable);
    throw CouchTransportError(CloudErrorCode::networkUnavailable,
                              QStringLiteral("can't reach the sync server: %1").arg(why), ServerProblem::unreachable);
}

QCoro::Task<CouchClient::Raw> CouchClient::exchange(const QByteArray& request)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        co_await connectSocket();
    // An exchange that ends before its whole answer was read leaves the rest of that answer to come
    // on the connection, where the next request would take it for its own.
    auto unread = qScopeGuard([this] {
        if (m_socket)
            m_socket->abort();
    });
    m_socket->write(request);
    while (m_socket->bytesToWrite() > 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            throw CouchConnectionWentStale{};
        QCoro::Task<bool> waiting = progress(Progress::written);
        const bool progressed = co_await std::move(waiting);
        if (!progressed)
            fail(m_deadline.hasExpired() ? lateness() : QStringLiteral("the sync server did not take the request in time"));
    }

    const qint64 cap = m_settings.maxAnswerBytes;
    HttpAnswerReader reader(cap);
    std::optional<HttpAnswerReader::Refusal> refused;
    try {
        while (!reader.complete()) {
            if (m_socket->bytesAvailable() > 0) {
                // In pieces: what the reader keeps is bounded, what the socket holds is not.
                reader.take(m_socket->read(64 * 1024));
                continue;
            }
            if (m_socket->state() != QAbstractSocket::ConnectedState) {
                // Closed before any answer: a kept-alive connection the server had given up on.
                if (!reader.started())
                    throw CouchConnectionWentStale{};
                reader.closed();
                break;
            }
            QCoro::Task<bool> waiting = progress(Progress::readable);
            const bool progressed = co_await std::move(waiting);
            if (!progressed)
                fail(lateness());
        }
    } catch (const HttpAnswerReader::Refused& refusal) {
        refused = refusal.why;
    }
    if (refused) {
        switch (*refused) {
        case HttpAnswerReader::Refusal::notHttp:
            fail(QStringLiteral("the sync server's answer is not HTTP"), false);
        case HttpAnswerReader::Refusal::headerTooLong:
            fail(QStringLiteral("the sync server's answer has too long a header"), false);
        case HttpAnswerReader::Refusal::tooLarge:
            fail(QStringLiteral("the sync server's answer is larger than %1 bytes").arg(cap), false);
        case HttpAnswerReader::Refusal::brokenOff:
            fail(QStringLiteral("the sync server broke off its answer"));
        }
    }
    if (reader.closes || reader.overran || m_socket->bytesAvailable() > 0) {
        m_socket->abort();
    } else {
        // Bytes that come while no request is on the connection would be read as the next answer.
        QSslSocket* socket = m_socket.get();
        m_idleWatch = QObject::connect(socket, &QIODevice::readyRead, socket, [socket] { socket->abort(); });
    }
    unread.dismiss();
    Raw raw;
    raw.status = reader.status;
    raw.body = std::move(reader.body);
    raw.retryAfterSeconds = reader.retryAfterSeconds;
    raw.session = reader.session;
    co_return raw;
}

QCoro::Task<CouchClient::Raw> CouchClient::send(const QByteArray& method, const QByteArray& target,
                                               const QByteArray& body, const QByteArray& credentials)
{
    const QUrl& base = m_settings.base;
    QByteArray path = base.path(QUrl::FullyEncoded).toUtf8();
    if (!path.endsWith('/'))
        path += '/';
    QByteArray host = base.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (base.port() > 0)
        host += ':' + QByteArray::number(base.port());
    QByteArray request = method + ' ' + path + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!credentials.isEmpty())
        request += credentials + "\r\n";
    request += "Accept: application/json\r\n";
    if (!body.isEmpty() || method == "POST" || method == "PUT")
        request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;

    QObject::disconnect(m_idleWatch);
    // One that said something while no request was on it is out of step with its requests.
    if (m_socket && m_socket->bytesAvailable() > 0)
        m_socket->abort();
    const bool reused = m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
    Raw raw;
    // A kept-alive connection the server had closed meanwhile is tried once more on a new one.
    for (int attempt = 0;; ++attempt) {
        bool stale = false;
        try {
            raw = co_await exchange(request);
        } catch (const CouchConnectionWentStale&) {
            stale = true;
        }
        if (!stale)
            break;
        if (m_socket)
            m_socket->abort();
        if (!reused || attempt > 0)
            throw CouchTransportError(CloudErrorCode::networkFailure, QStringLiteral("the sync server closed the connection"),
                                      ServerProblem::unreachable);
    }
    if (raw.status >= 300 && raw.status < 400)
        throw CloudError(CloudErrorCode::networkFailure,
                         QStringLiteral("the sync server answered with a redirect (%1), which is not followed").arg(raw.status));
    // The server renews a session as it is used, and ends it with an empty one.
    if (raw.session)
        m_session = *raw.session;
    co_return raw;
}

QByteArray CouchClient::credentials() const
{
    if (m_refused)
        return {};
    if (!m_session.isEmpty())
        return "Cookie: AuthSession=" + m_session;
    if (m_basicOnly)
        return "Authorization: " + m_authorization;
    return {};
}

std::pair<QByteArray, QByteArray> CouchClient::credentialHeader() const
{
    const QByteArray line = credentials();
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return {};
    return {line.left(colon), line.mid(colon + 2)};
}

void CouchClient::takeSession(const std::pair<QByteArray, QByteArray>& sentWith, const QByteArray& cookie)
{
    if (!cookie.isEmpty() && !m_session.isEmpty() && credentialHeader() == sentWith)
        m_session = cookie;
}

QCoro::Task<void> CouchClient::renewSession(std::pair<QByteArray, QByteArray> refused)
{
    ++couchRequestsInFlight();
    const auto counted = qScopeGuard([] { --couchRequestsInFlight(); });
    const auto turn = co_await m_turn.acquire();
    if (m_refused)
        throw refusal();
    // Renewed meanwhile by a request of the client's own.
    if (credentialHeader() != refused)
        co_return;
    if (m_basicOnly) {
        m_refused = true;
        throw refusal();
    }
    m_deadline.setRemainingTime(m_settings.timeout * deadlineTimeouts);
    QCoro::Task<void> starting = startSession();
    co_await std::move(starting);
}

CloudError CouchClient::refusal()
{
    return CloudError(CloudErrorCode::notAuthenticated,
                      QStringLiteral("the sync server refused the password: it is not tried again until you sign in again"));
}

QCoro::Task<void> CouchClient::startSession()
{
    m_session.clear();
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("name"), m_settings.user},
                                                      {QStringLiteral("password"), m_settings.password}})
                                .toJson(QJsonDocument::Compact);
    QCoro::Task<Raw> sending = send("POST", "_session", body, {});
    const Raw raw = co_await std::move(sending);
    if (raw.status == 401 || raw.status == 403) {
        // Each refused password counts towards the server locking the user out.
        m_refused = true;
        throw refusal();
    }
    if (raw.status == 429 || raw.status >= 500)
        throw errorForStatus(raw.status, QJsonDocument::fromJson(raw.body).object(), raw.retryAfterSeconds);
    // A server (or a proxy) that has no sessions, or signs in without a cookie, is sent the
    // credentials with every request instead.
    if (raw.status < 200 || raw.status >= 300 || m_session.isEmpty())
        m_basicOnly = true;
}

QCoro::Task<CouchAnswer> CouchClient::request(QByteArray method, QByteArray target, QByteArray body)
{
    ++couchRequestsInFlight();
    const auto counted = qScopeGuard([] { --couchRequestsInFlight(); });
    const auto turn = co_await m_turn.acquire();
    // The requests for a session it makes on its way count towards its own time.
    m_deadline.setRemainingTime(m_settings.timeout * deadlineTimeouts);
    if (m_refused)
        throw refusal();
    bool fresh = false;
    if (m_session.isEmpty() && !m_basicOnly) {
        QCoro::Task<void> starting = startSession();
        co_await std::move(starting);
        fresh = true;
    }
    QCoro::Task<Raw> sending = send(method, target, body, credentials());
    Raw raw = co_await std::move(sending);
    if (raw.status == 401 && m_basicOnly) {
        // Without sessions the password itself was refused: sent again with every request, each
        // refusal would count towards the server locking the user out.
        m_refused = true;
        throw refusal();
    }
    if (raw.status == 401 && !fresh) {
        // The session ran out: one more, and the request again.
        QCoro::Task<void> starting = startSession();
        co_await std::move(starting);
        QCoro::Task<Raw> again = send(method, target, body, credentials());
        raw = co_await std::move(again);
    }

    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(raw.body, &parse);
    if (parse.error != QJsonParseError::NoError) {
        if (raw.status >= 400)
            throw errorForStatus(raw.status, QJsonValue(), raw.retryAfterSeconds);
        throw CloudError(CloudErrorCode::networkFailure, QStringLiteral("the sync server's answer is not JSON"));
    }
    CouchAnswer answer;
    answer.status = raw.status;
    answer.json = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    answer.retryAfterSeconds = raw.retryAfterSeconds;
    co_return answer;
}

} // namespace Platform::Cloud::detail
