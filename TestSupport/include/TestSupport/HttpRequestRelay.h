#pragma once

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace TestSupport {

// A relay on 127.0.0.1 and a port of its own that passes every byte between its clients and a server
// on 127.0.0.1, unchanged, and notes each HTTP request the clients send: how many requests a client
// makes is then counted on the wire, not taken from the client's word. It runs on a thread of its own,
// so a client that blocks its thread while it waits for an answer is relayed all the same.
class HttpRequestRelay {
public:
    struct Request {
        QByteArray method;
        QByteArray target;
        std::chrono::steady_clock::time_point at;
    };

    explicit HttpRequestRelay(quint16 serverPort);
    ~HttpRequestRelay();
    HttpRequestRelay(const HttpRequestRelay&) = delete;
    HttpRequestRelay& operator=(const HttpRequestRelay&) = delete;

    quint16 port() const { return m_port; }
    // http://127.0.0.1:<port>/
    QUrl url() const;
    // Every request seen so far, in the order the clients sent them.
    std::vector<Request> requests() const;
    // Runs on the relay's thread for each request seen, before the request goes on to the server: a
    // test's own change then lands between a client's read and its write. Set before the clients start.
    void beforeForwarding(std::function<void(const Request&)> hook) { m_beforeForwarding = std::move(hook); }
    // Runs on the relay's thread for each answer with a Content-Length, once the server gave it whole,
    // with the request it answers: a body it gives goes to the client in the answer's place (the length
    // set to match), so that a server's answer can be turned into one it would give on a bad day;
    // nullopt passes the answer on as it came. An answer of another framing (chunked) passes on as it
    // comes, and with it everything after it on that connection. Set before the clients start.
    using AnswerRewrite = std::function<std::optional<QByteArray>(const Request&, const QByteArray& body)>;
    void rewritingAnswers(AnswerRewrite rewrite) { m_rewrite = std::move(rewrite); }

private:
    void run();

    quint16 m_serverPort;
    quint16 m_port = 0;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::function<void(const Request&)> m_beforeForwarding;
    AnswerRewrite m_rewrite;
    std::thread m_thread;
};

} // namespace TestSupport
