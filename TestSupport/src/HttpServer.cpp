#include "TestSupport/HttpServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <stdexcept>

namespace TestSupport {
namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Clients go by the number, so an unlisted status still makes a valid line, such as HTTP/1.1
    // 418 Status.
    default: return "Status";
    }
}

bool hasNoBody(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Header names are compared without regard to case, and the first match wins when a name is
// repeated.
std::optional<QByteArray> headerIn(const HttpHeaders& headers, QByteArrayView name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QByteArray serialise(const HttpResponse& response)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    // A length set by the test itself is kept, even if it differs from the body. Statuses without
    // a body get neither length nor body, since stray bytes would be read as the start of the next
    // answer.
    if (!hasNoBody(response.status) && !headerIn(response.headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    out += "\r\n";
    if (!hasNoBody(response.status))
        out += response.body;
    return out;
}

} // namespace

std::optional<QByteArray> HttpRequest::header(QByteArrayView name) const
{
    return headerIn(headers, name);
}

HttpResponse HttpResponse::json(int status, QByteArray body)
{
    return HttpResponse{status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The flag makes serve() record the request and then leave the connection open without an answer.
HttpResponse HttpResponse::stalled()
{
    HttpResponse response;
    response.stall = true;
    return response;
}

// The bytes bypass serialise(), so they need not be valid HTTP; serve() closes the connection
// after them.
HttpResponse HttpResponse::rawBytes(QByteArray bytes)
{
    HttpResponse response;
    response.raw = std::move(bytes);
    return response;
}

HttpServer::HttpServer()
    : m_server(std::make_unique<QTcpServer>())
{
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("test HTTP server cannot listen on 127.0.0.1");
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [this] { accept(); });
}

HttpServer::~HttpServer()
{
    // The sockets are children of the listening server and announce their end while it deletes them;
    // by then they must no longer call back into this object.
    for (QTcpSocket* socket : m_connections.keys())
        socket->disconnect();
    m_server->disconnect();
    m_server.reset();
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

QUrl HttpServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    url.setPath(path);
    return url;
}

void HttpServer::respond(const QByteArray& path, HttpResponse response)
{
    // Replaces an earlier standing answer for the path; the handler returns a fresh copy for each
    // request.
    m_standing.insert(path, [response = std::move(response)](const HttpRequest&) { return response; });
}

void HttpServer::handle(const QByteArray& path, HttpHandler handler)
{
    m_standing.insert(path, std::move(handler));
}

void HttpServer::respondOnce(const QByteArray& path, HttpResponse response)
{
    // Calls for the same path queue up and are used in the order they were made.
    m_once[path].push_back(std::move(response));
}

QList<HttpRequest> HttpServer::requestsFor(QByteArrayView path) const
{
    QList<HttpRequest> matching;
    for (const HttpRequest& request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

bool HttpServer::waitForRequests(qsizetype count, std::chrono::milliseconds timeout)
{
    // qWaitFor() keeps the event loop turning, without which this server could not read anything.
    // The count covers all recorded requests on all paths, so earlier ones count too.
    return QTest::qWaitFor([&] { return m_requests.size() >= count; }, static_cast<int>(timeout.count()));
}

// Binds a port the system picks and lets it go again, which gives a number that nothing listened
// on a moment ago.
quint16 HttpServer::closedPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot bind a probe port on 127.0.0.1");
    // Read before close(), after which the socket no longer reports a port.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void HttpServer::accept()
{
    // Several connections may be waiting by the time the signal is handled, so all of them are
    // taken.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        m_connections.insert(socket, Connection{});
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            m_connections.remove(socket);
            // The socket is in the middle of emitting this signal, so it may only be deleted once
            // control is back in the event loop.
            socket->deleteLater();
        });
        // Bytes that arrived before readyRead was connected would not be announced again.
        if (socket->bytesAvailable() > 0)
            serve(socket);
    }
}

HttpResponse HttpServer::responseFor(const HttpRequest& request)
{
    auto once = m_once.find(request.path);
    // A used-up queue stays in the map empty, so it has to fall through to the standing answer.
    if (once != m_once.end() && !once->empty()) {
        HttpResponse response = std::move(once->front());
        once->pop_front();
        return response;
    }
    const auto standing = m_standing.constFind(request.path);
    if (standing != m_standing.constEnd())
        return (*standing)(request);
    return HttpResponse{404, {}, {}};
}

void HttpServer::serve(QTcpSocket* socket)
{
    Connection& connection = m_connections[socket];
    connection.buffer += socket->readAll();
    // One read can bring several requests, which are answered in order. An incomplete one stays in
    // the buffer until readyRead calls this method again.
    while (!connection.stalled) {
        // Whatever does not start like a request line (a TLS hello, say) will never become one.
        if (!connection.buffer.isEmpty() && !(connection.buffer[0] >= 'A' && connection.buffer[0] <= 'Z')) {
            socket->disconnectFromHost();
            return;
        }
        const qsizetype headEnd = connection.buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = connection.buffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            socket->write(serialise(HttpResponse{400, {{"Connection", "close"}}, {}}));
            // The socket closes only after the data already written has gone out, so the client
            // still gets the answer.
            socket->disconnectFromHost();
            return;
        }
        HttpRequest request;
        request.method = requestLine[0];
        request.target = requestLine[1];
        const qsizetype query = request.target.indexOf('?');
        // Answers are looked up without the query: /a?x=1 is served as /a, while target keeps the
        // whole text.
        request.path = query < 0 ? request.target : request.target.left(query);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // Bodies are measured by Content-Length alone, so a request framed in another way is
        // refused before its body could be taken for a new request.
        if (request.header("Transfer-Encoding")) {
            socket->write(serialise(HttpResponse{501, {{"Connection", "close"}}, {}}));
            socket->disconnectFromHost();
            return;
        }
        // No Content-Length means no body. With the head ending at 50 and a length of 5, the
        // request is whole at 59 bytes, the blank line taking 4.
        const qsizetype length = request.header("Content-Length").value_or("0").toLongLong();
        if (connection.buffer.size() < headEnd + 4 + length)
            return;
        request.body = connection.buffer.mid(headEnd + 4, length);
        // Taken out before the answer is made, so the next request starts at the front of the
        // buffer.
        connection.buffer.remove(0, headEnd + 4 + length);

        const bool closeAfter = request.header("Connection").value_or("").compare("close", Qt::CaseInsensitive) == 0;
        // Recorded before the handler runs, so a handler sees its own request among the others.
        m_requests.append(request);
        const HttpResponse response = responseFor(request);
        if (response.stall) {
            connection.stalled = true;
            return;
        }
        if (response.raw) {
            socket->write(*response.raw);
            socket->disconnectFromHost();
            return;
        }
        socket->write(serialise(response));
        if (closeAfter) {
            socket->disconnectFromHost();
            return;
        }
    }
    // A stalled connection is read and otherwise left alone.
    connection.buffer.clear();
}

} // namespace TestSupport
