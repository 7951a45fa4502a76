#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace Platform::Cloud::detail {

// The session a Set-Cookie header's value gives, empty when it ends the session; none for another cookie.
std::optional<QByteArray> sessionCookieOf(QByteArrayView setCookie);

// Reads one HTTP/1.x answer from its bytes as they arrive: the status line, the header section, and a
// body of a given length, in chunks or up to the end of the connection. Everything it keeps is
// bounded: the header section, each line and the body; what passes a bound is refused as it arrives.
class HttpAnswerReader {
public:
    // Why an answer was refused.
    enum class Refusal { notHttp, headerTooLong, tooLarge, brokenOff };
    struct Refused {
        Refusal why;
    };

    static constexpr int mostHeaderLines = 100;
    static constexpr qsizetype mostHeaderBytes = 64 * 1024;

    explicit HttpAnswerReader(qint64 maxBodyBytes) : m_maxBodyBytes(maxBodyBytes) {}

    // Takes in bytes that arrived; throws Refused.
    void take(QByteArrayView bytes);
    // The connection ended: the end of a body that runs to it, else a broken-off answer (Refused).
    void closed();

    // The status line is in: from here on a break is a failure of the request.
    bool started() const { return m_stage != Stage::statusLine; }
    bool complete() const { return m_stage == Stage::done; }

    int status = 0;
    QByteArray body;
    std::optional<double> retryAfterSeconds;
    // A session cookie the server set (empty when it ended the session).
    std::optional<QByteArray> session;
    // The server closes the connection after this answer.
    bool closes = false;
    // Bytes came after the end of the answer: the connection is out of step with its requests.
    bool overran = false;

private:
    enum class Stage { statusLine, headers, chunkSize, chunkData, trailers, sized, untilClose, done };

    // The next whole line, none until its end has arrived.
    std::optional<QByteArray> nextLine();
    void header(const QByteArray& line);
    void bodyBegins();
    [[noreturn]] static void refuse(Refusal why) { throw Refused{why}; }

    qint64 m_maxBodyBytes;
    Stage m_stage = Stage::statusLine;
    QByteArray m_buffer;
    qsizetype m_headBytes = 0;
    int m_headerLines = 0;
    qint64 m_length = -1;
    bool m_chunked = false;
    qint64 m_chunkLeft = 0;
};

} // namespace Platform::Cloud::detail
