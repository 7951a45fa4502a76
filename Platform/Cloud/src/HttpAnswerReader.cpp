#include "HttpAnswerReader.h"

#include <QDateTime>
#include <QList>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace Platform::Cloud::detail {

std::optional<QByteArray> sessionCookieOf(QByteArrayView setCookie)
{
    constexpr QByteArrayView name("AuthSession=");
    if (!setCookie.startsWith(name))
        return std::nullopt;
    const QByteArrayView rest = setCookie.sliced(name.size());
    const qsizetype end = rest.indexOf(';');
    return (end < 0 ? rest : rest.first(end)).toByteArray();
}

namespace {

// A server that asks for a longer wait (or for ever) is asked again after this one: automatic tries
// must not stop for the life of the process on the word of one answer.
constexpr double longestRetryAfter = 3600;

std::optional<double> parseRetryAfter(const QByteArray& value)
{
    bool number = false;
    const double seconds = value.trimmed().toDouble(&number);
    if (number) {
        if (std::isnan(seconds))
            return std::nullopt;
        return std::clamp(seconds, 0.0, longestRetryAfter);
    }
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(value.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return std::nullopt;
    when.setTimeSpec(Qt::UTC);
    return std::clamp<double>(QDateTime::currentDateTimeUtc().secsTo(when), 0.0, longestRetryAfter);
}

} // namespace

std::optional<QByteArray> HttpAnswerReader::nextLine()
{
    const qsizetype end = m_buffer.indexOf("\r\n");
    if (end < 0) {
        // A line that never ends is refused before it fills memory.
        if (m_buffer.size() > mostHeaderBytes)
            refuse(m_stage == Stage::statusLine || m_stage == Stage::chunkSize ? Refusal::notHttp : Refusal::headerTooLong);
        return std::nullopt;
    }
    QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 2);
    return line;
}

void HttpAnswerReader::header(const QByteArray& line)
{
    m_headBytes += line.size() + 2;
    if (++m_headerLines > mostHeaderLines || m_headBytes > mostHeaderBytes)
        refuse(Refusal::headerTooLong);
    if (m_stage == Stage::trailers)
        return;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    const QByteArray name = line.left(colon).trimmed().toLower();
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        bool number = false;
        m_length = value.toLongLong(&number);
        if (!number || m_length < 0)
            refuse(Refusal::notHttp);
    } else if (name == "transfer-encoding") {
        m_chunked = value.toLower().contains("chunked");
    } else if (name == "connection") {
        // A list of options: "keep-alive, close" closes as "close" does.
        closes = false;
        for (const QByteArray& option : value.split(','))
            closes = closes || option.trimmed().toLower() == "close";
    } else if (name == "retry-after") {
        retryAfterSeconds = parseRetryAfter(value);
    } else if (name == "set-cookie") {
        if (std::optional<QByteArray> given = sessionCookieOf(value))
            session = std::move(given);
    }
}

void HttpAnswerReader::bodyBegins()
{
    if (status >= 100 && status < 200) {
        // After this the connection speaks another protocol.
        if (status == 101)
            refuse(Refusal::notHttp);
        // An interim answer has no body, whatever its header says; the answer follows it.
        m_length = -1;
        m_chunked = false;
        closes = false;
        retryAfterSeconds.reset();
        session.reset();
        m_stage = Stage::statusLine;
        return;
    }
    if (status == 204 || status == 304) {
        // Never a body, whatever the header says: there is nothing to wait for.
        m_stage = Stage::done;
        return;
    }
    if (m_chunked) {
        m_stage = Stage::chunkSize;
    } else if (m_length >= 0) {
        if (m_length > m_maxBodyBytes)
            refuse(Refusal::tooLarge);
        m_stage = Stage::sized;
    } else {
        closes = true;
        m_stage = Stage::untilClose;
    }
}

void HttpAnswerReader::take(QByteArrayView bytes)
{
    m_buffer.append(bytes);
    for (;;) {
        switch (m_stage) {
        case Stage::statusLine: {
            const std::optional<QByteArray> line = nextLine();
            if (!line)
                return;
            const QList<QByteArray> parts = line->split(' ');
            bool number = false;
            status = parts.size() >= 2 ? parts[1].toInt(&number) : 0;
            if (!line->startsWith("HTTP/1.") || !number)
                refuse(Refusal::notHttp);
            closes = line->startsWith("HTTP/1.0");
            // Counted with the interim answers before it, so that an endless train of them is refused.
            m_headBytes += line->size() + 2;
            if (m_headBytes > mostHeaderBytes)
                refuse(Refusal::headerTooLong);
            m_stage = Stage::headers;
            break;
        }
        case Stage::headers: {
            const std::optional<QByteArray> line = nextLine();
            if (!line)
                return;
            if (line->isEmpty())
                bodyBegins();
            else
                header(*line);
            break;
        }
        case Stage::chunkSize: {
            const std::optional<QByteArray> line = nextLine();
            if (!line)
                return;
            bool hex = false;
            const qint64 size = line->split(';').first().trimmed().toLongLong(&hex, 16);
            if (!hex || size < 0)
                refuse(Refusal::notHttp);
            if (size == 0) {
                m_stage = Stage::trailers;
                break;
            }
            // Compared without a sum that a huge size would overflow.
            if (size > m_maxBodyBytes - body.size())
                refuse(Refusal::tooLarge);
            m_chunkLeft = size;
            m_stage = Stage::chunkData;
            break;
        }
        case Stage::chunkData:
            // The chunk and the line end after it (at most the cap and two bytes).
            if (m_buffer.size() < m_chunkLeft + 2)
                return;
            // A chunk longer than its size said is no chunk.
            if (m_buffer.mid(m_chunkLeft, 2) != "\r\n")
                refuse(Refusal::notHttp);
            body += m_buffer.left(m_chunkLeft);
            m_buffer.remove(0, m_chunkLeft + 2);
            m_stage = Stage::chunkSize;
            break;
        case Stage::trailers: {
            const std::optional<QByteArray> line = nextLine();
            if (!line)
                return;
            if (line->isEmpty())
                m_stage = Stage::done;
            else
                header(*line);
            break;
        }
        case Stage::sized:
            if (m_buffer.size() < m_length)
                return;
            body = m_buffer.left(m_length);
            m_buffer.remove(0, m_length);
            m_stage = Stage::done;
            break;
        case Stage::untilClose:
            body += m_buffer;
            m_buffer.clear();
            if (body.size() > m_maxBodyBytes)
                refuse(Refusal::tooLarge);
            return;
        case Stage::done:
            overran = overran || !m_buffer.isEmpty();
            m_buffer.clear();
            return;
        }
    }
}

void HttpAnswerReader::closed()
{
    if (m_stage == Stage::untilClose) {
        m_stage = Stage::done;
        return;
    }
    if (m_stage != Stage::done)
        refuse(Refusal::brokenOff);
}

} // namespace Platform::Cloud::detail
