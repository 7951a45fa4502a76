#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace TestSupport {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request as the server received it.
struct HttpRequest {
    QByteArray method;
    QByteArray target;   // as sent on the request line: path and query
    QByteArray path;     // the target without its query
    HttpHeaders headers; // in the order received, names as sent
    QByteArray body;

    // The first header of that name (compared without letter case), none when absent.
    std::optional<QByteArray> header(QByteArrayView name) const;
};

// What the server does with a request. By default a 200 with an empty body; Content-Length is added
// unless the headers carry one or the status has no body (1xx, 204, 304).
struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    QByteArray body;
    // Read the request, then never answer: the connection stays open until the server goes away.
    bool stall = false;
    // Written verbatim instead of a response, then the connection is closed: for answers that are not
    // HTTP or that break off.
    std::optional<QByteArray> raw;

    static HttpResponse json(int status, QByteArray body);
    static HttpResponse stalled();
    static HttpResponse rawBytes(QByteArray bytes);
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests of code that talks to outside
// services. It answers every request to a path with the response scripted or computed for that path
// (404 when none is), keeps connections alive, reads Content-Length bodies and records every request. It runs on
// the thread that made it, so the test's event loop (QCoro::waitFor, QTest::qWaitFor) drives it.
class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    quint16 port() const;
    // http://127.0.0.1:<port> followed by the given path.
    QUrl url(const QString& path = QStringLiteral("/")) const;

    // The answer to every request for path (the target without its query).
    void respond(const QByteArray& path, HttpResponse response);
    // Every request for path is answered by what handler makes of it. The handler runs on the server's
    // thread while the client waits for the answer, so it can look at or change what the code under
    // test shares with it (its store, its clock) between the request and the response. Replaces a
    // standing answer for path, as respond replaces a handler.
    void handle(const QByteArray& path, HttpHandler handler);
    // The answer to the next request for path only; one-shot answers are used in the order given,
    // before the standing one.
    void respondOnce(const QByteArray& path, HttpResponse response);

    const QList<HttpRequest>& requests() const { return m_requests; }
    QList<HttpRequest> requestsFor(QByteArrayView path) const;
    int connectionCount() const { return m_connectionCount; }

    // Runs the event loop until count requests have arrived in all, for code that does not report when
    // it has sent something. False when they did not arrive within the timeout.
    bool waitForRequests(qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // A port on 127.0.0.1 that nothing listens on (it was bound and released just now).
    static quint16 closedPort();

private:
    struct Connection {
        QByteArray buffer;
        bool stalled = false;
    };

    void accept();
    void serve(QTcpSocket* socket);
    HttpResponse responseFor(const HttpRequest& request);

    std::unique_ptr<QTcpServer> m_server;
    QHash<QTcpSocket*, Connection> m_connections;
    QHash<QByteArray, HttpHandler> m_standing;
    QHash<QByteArray, std::deque<HttpResponse>> m_once;
    QList<HttpRequest> m_requests;
    int m_connectionCount = 0;
};

} // namespace TestSupport
