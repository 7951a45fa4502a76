// Feeds arbitrary bytes to the reader of the sync server's answers (status line, headers, chunks), in
// pieces whose sizes the input chooses, the way a socket hands them over, then ends the connection.
// Whatever it keeps must stay within its bounds, and the same bytes must read the same whole.
#include "HttpAnswerReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace {

using Platform::Cloud::detail::HttpAnswerReader;

constexpr qint64 cap = 64 * 1024;

struct Read {
    std::optional<HttpAnswerReader::Refusal> refused;
    int status = 0;
    QByteArray body;
    bool complete = false;
};

// The first byte chooses the size of the pieces (0: the whole at once).
Read read(const QByteArray& bytes, int piece)
{
    Read result;
    HttpAnswerReader reader(cap);
    try {
        const qsizetype step = piece == 0 ? std::max<qsizetype>(bytes.size(), 1) : piece;
        for (qsizetype at = 0; at < bytes.size() && !reader.complete(); at += step)
            reader.take(bytes.mid(at, step));
        if (!reader.complete())
            reader.closed();
    } catch (const HttpAnswerReader::Refused& refused) {
        result.refused = refused.why;
    }
    if (reader.body.size() > cap)
        std::abort();
    result.status = reader.status;
    result.body = reader.body;
    result.complete = reader.complete();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int piece = data[0] % 17;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const Read pieces = read(bytes, piece);
    const Read whole = read(bytes, 0);
    // Pieces only change when a refusal is seen, never what a complete answer is.
    if (pieces.complete && whole.complete && (pieces.status != whole.status || pieces.body != whole.body))
        std::abort();
    return 0;
}
