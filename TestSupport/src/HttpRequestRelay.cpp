#include "TestSupport/HttpRequestRelay.h"

#include <QList>

#include <cerrno>
#include <deque>
#include <list>
#include <stdexcept>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {
namespace {

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// One thread serves all connections, so a send or receive that waited would hold up the others.
// TCP_NODELAY keeps small pieces from being held back, which would distort timings.
void nonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One client's connection and the relay's own connection to the server for it.
struct Pair {
    int client = -1;
    int server = -1;
    // What one side has sent and the other side's socket has not yet taken; run() asks poll for
    // POLLOUT only while there is some.
    QByteArray toServer;
    QByteArray toClient;
    // What the client sent that is not yet known to be part of a request seen whole.
    QByteArray unparsed;
    // Bytes of the current request's body still to be dropped from unparsed before the next head
    // begins.
    qint64 bodyLeft = 0;
    // Only marks the pair; the sockets are closed at the end of the turn, after what was read has
    // been offered to the other side.
    bool closing = false;
    // With answers rewritten: the requests not yet answered, and what the server said of the next
    // answer so far. Unframed, everything goes on as it comes.
    std::deque<HttpRequestRelay::Request> unanswered;
    QByteArray answer;
    bool unframed = false;
};

// The length of the answer's body from its head, or nullopt when the head does not give one.
std::optional<qint64> bodyLength(const QByteArray& head, const HttpRequestRelay::Request& request)
{
    const QList<QByteArray> lines = head.split('\n');
    const int status = lines.first().trimmed().split(' ').value(1).toInt();
    // These answers end with their head whatever it states: an answer to HEAD may give the length
    // that GET would have sent.
    if (request.method == "HEAD" || status / 100 == 1 || status == 204 || status == 304)
        return 0;
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
            return line.mid(colon + 1).trimmed().toLongLong();
    }
    // The case of a chunked answer, for instance; passAnswers() then stops looking for answer
    // boundaries on this connection.
    return std::nullopt;
}

// Sends what it can without waiting; the rest stays for the next turn.
bool flush(int fd, QByteArray& pending)
{
    while (!pending.isEmpty()) {
        // With MSG_NOSIGNAL a peer that has gone gives an error here; otherwise SIGPIPE would end
        // the whole test program.
        const ssize_t sent = ::send(fd, pending.constData(), size_t(pending.size()), MSG_NOSIGNAL);
        if (sent < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        pending.remove(0, sent);
    }
    return true;
}

// False when the peer has closed or failed.
bool drain(int fd, QByteArray& into)
{
    char buffer[64 * 1024];
    // Reads until the socket is empty. What arrived before the close is already in the buffer when
    // false is returned, so callers use the data first.
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            into.append(buffer, got);
            continue;
        }
        if (got == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

} // namespace

HttpRequestRelay::HttpRequestRelay(quint16 serverPort)
    : m_serverPort(serverPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname() then reads back into the same
    // structure.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 64) != 0
        || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0
        || ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot open the request relay on 127.0.0.1");
    m_port = ntohs(address.sin_port);
    nonBlocking(m_listener);
    // Started last, because run() uses the listener and the pipe at once.
    m_thread = std::thread([this] { run(); });
}

HttpRequestRelay::~HttpRequestRelay()
{
    const char stop = 0;
    // poll() waits without a time limit, so without this byte join() might never return. The
    // descriptors are closed only after the thread that uses them has ended.
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

QUrl HttpRequestRelay::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port));
}

std::vector<HttpRequestRelay::Request> HttpRequestRelay::requests() const
{
    const std::lock_guard lock(m_mutex);
    return m_requests;
}

void HttpRequestRelay::run()
{
    std::list<Pair> pairs;
    // Moves every answer the server has given whole on to the client, rewritten where asked.
    const auto passAnswers = [this](Pair& pair, bool ended) {
        while (!pair.answer.isEmpty()) {
            const qsizetype end = pair.answer.indexOf("\r\n\r\n");
            // An incomplete head waits for more bytes unless the server has closed; then, as with
            // an unframed connection or bytes that belong to no noted request, everything goes on
            // unchanged.
            if (pair.unframed || pair.unanswered.empty() || end < 0) {
                if (pair.unframed || pair.unanswered.empty() || ended)
                    pair.toClient += std::exchange(pair.answer, {});
                return;
            }
            const QByteArray head = pair.answer.left(end);
            const std::optional<qint64> length = bodyLength(head, pair.unanswered.front());
            // Where this answer ends is unknown, so the next round of the loop passes it and all
            // that follows unchanged.
            if (!length) {
                pair.unframed = true;
                continue;
            }
            // The 4 is the blank line after the head: a head of 60 bytes with a Content-Length of
            // 10 is whole at 74 bytes.
            if (pair.answer.size() < end + 4 + *length) {
                if (ended)
                    pair.toClient += std::exchange(pair.answer, {});
                return;
            }
            const QByteArray body = pair.answer.mid(end + 4, *length);
            const HttpRequestRelay::Request request = pair.unanswered.front();
            // Answers come in the order of the requests on a connection, so the oldest unanswered
            // request is the one this answer belongs to.
            pair.unanswered.pop_front();
            pair.answer.remove(0, end + 4 + *length);
            const std::optional<QByteArray> replaced = m_rewrite(request, body);
            if (!replaced) {
                pair.toClient += head + "\r\n\r\n" + body;
                continue;
            }
            QByteArray rewritten;
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // removes before the full line end is put back. The length has to follow the new body:
            // if 25 bytes replace 10, the client must be told 25.
            for (const QByteArray& line : head.split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    rewritten += "Content-Length: " + QByteArray::number(replaced->size()) + "\r\n";
                else
                    rewritten += line.trimmed() + "\r\n";
            }
            pair.toClient += rewritten + "\r\n" + *replaced;
        }
    };
    // Notes every request the client has now sent whole up to its headers; bodies are skipped by their
    // Content-Length (the clients measured here send no chunked bodies).
    const auto parse = [this](Pair& pair) {
        // One read may hold several requests or only part of one, so this goes on until the bytes
        // run out.
        for (;;) {
            if (pair.bodyLeft > 0) {
                // With 100 bytes of body left and 60 at hand, all 60 are dropped and 40 remain for
                // the next read.
                const qint64 taken = std::min<qint64>(pair.bodyLeft, pair.unparsed.size());
                pair.unparsed.remove(0, taken);
                pair.bodyLeft -= taken;
                if (pair.bodyLeft > 0)
                    return;
            }
            const qsizetype end = pair.unparsed.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> lines = pair.unparsed.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            for (const QByteArray& line : lines) {
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                    pair.bodyLeft = line.mid(colon + 1).trimmed().toLongLong();
            }
            const Request request{requestLine.value(0), requestLine.value(1), std::chrono::steady_clock::now()};
            {
                // Held for the insertion only, so the hook called below can itself use requests()
                // without a deadlock.
                const std::lock_guard lock(m_mutex);
                m_requests.push_back(request);
            }
            if (m_rewrite)
                pair.unanswered.push_back(request);
            // Runs on the relay's thread before the bytes that completed this head are flushed. As
            // long as it runs, they stay back and the other connections wait too.
            if (m_beforeForwarding)
                m_beforeForwarding(request);
            pair.unparsed.remove(0, end + 4);
        }
    };

    for (;;) {
        std::vector<pollfd> watched{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const Pair& pair : pairs) {
            // POLLOUT is asked for only with data pending: an idle socket is nearly always
            // writable, and poll would return at once each time. Slots 0 and 1 are fixed, so the
            // first pair has slots 2 and 3, the next 4 and 5.
            watched.push_back({pair.client, short(POLLIN | (pair.toClient.isEmpty() ? 0 : POLLOUT)), 0});
            watched.push_back({pair.server, short(POLLIN | (pair.toServer.isEmpty() ? 0 : POLLOUT)), 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[0].revents)
            break;
        if (watched[1].revents & POLLIN) {
            // The listener does not block, so this takes all waiting clients and ends when none is
            // left.
            for (int client; (client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = loopback(m_serverPort);
                if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                    // The server is down: the client meets a refused connection as it would without us.
                    if (server >= 0)
                        ::close(server);
                    ::close(client);
                    continue;
                }
                // Set after connect(), which on a non-blocking socket could return before the
                // connection is made and look like a failure.
                nonBlocking(client);
                nonBlocking(server);
                pairs.push_back(Pair{client, server});
            }
        }
        // The slots still match the pairs because new pairs go to the end of the list and none is
        // erased until this loop is over.
        std::size_t index = 2;
        for (Pair& pair : pairs) {
            const short clientEvents = watched.size() > index ? watched[index].revents : 0;
            const short serverEvents = watched.size() > index + 1 ? watched[index + 1].revents : 0;
            index += 2;
            if (watched.size() < index)
                break; // accepted in this turn: watched from the next
            if (clientEvents & (POLLIN | POLLHUP | POLLERR)) {
                // Earlier bytes may still wait here for the server and have been parsed already:
                // with 100 waiting and 40 just read, only the last 40 go to the parser.
                const qsizetype before = pair.toServer.size();
                const bool open = drain(pair.client, pair.toServer);
                pair.unparsed += pair.toServer.mid(before);
                parse(pair);
                pair.closing = pair.closing || !open;
            }
            if (serverEvents & (POLLIN | POLLHUP | POLLERR)) {
                const bool open = drain(pair.server, m_rewrite ? pair.answer : pair.toClient);
                if (m_rewrite)
                    passAnswers(pair, !open);
                pair.closing = !open || pair.closing;
            }
            const bool sent = flush(pair.server, pair.toServer) && flush(pair.client, pair.toClient);
            pair.closing = pair.closing || !sent;
        }
        for (auto pair = pairs.begin(); pair != pairs.end();) {
            if (!pair->closing) {
                ++pair;
                continue;
            }
            // Whatever one side said before it went is passed on, then the other side is closed too.
            flush(pair->server, pair->toServer);
            flush(pair->client, pair->toClient);
            ::close(pair->client);
            ::close(pair->server);
            pair = pairs.erase(pair);
        }
    }
    for (Pair& pair : pairs) {
        ::close(pair.client);
        ::close(pair.server);
    }
}

} // namespace TestSupport
