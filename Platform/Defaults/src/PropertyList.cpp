/*
 * Turns property-list values into binary bytes, and bytes or files back into values. Encoding
 * first walks the whole value in canEncode, so the binary writer is not handed a key, date or
 * depth that check refuses. Reading goes from readFileBytes, which reports why a file gave no
 * bytes, to parse, which picks the binary or XML reader; readFile joins the two and reduces every
 * failure to an empty result.
 */
#include "PlatformDefaults/PropertyList.h"

#include "BinaryPlistReader.h"
#include "BinaryPlistWriter.h"
#include "PlistDateRange.h"
#include "XmlPlistReader.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::PropertyList {

namespace {

// Deeper nesting than this is no settings file or Info.plist of ours.
constexpr int maxDepth = ReadLimits{}.maxDepth;

// Owns the descriptor and closes it on each return path; a copy would close the same number twice,
// perhaps after another open had been given it.
struct OpenDescriptor {
    explicit OpenDescriptor(int open) : descriptor(open) {}
    const int descriptor;
    OpenDescriptor(const OpenDescriptor&) = delete;
    OpenDescriptor& operator=(const OpenDescriptor&) = delete;
    ~OpenDescriptor() { ::close(descriptor); }
};

bool hasNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// Bounded by maxDepth, so the recursion is too.
bool encodable(const PlistValue& value, int depth)
{
    if (depth > maxDepth)
        return false;
    switch (value.type()) {
    case PlistValue::Type::Date:
        // Checked as rounded for writing: 2147483647.9999998 is in range itself but rounds to
        // 2147483648, which is not.
        return isStorableDate(writtenDateSeconds(value.toDate()->secondsSinceReferenceDate()));
    case PlistValue::Type::Array:
        return std::all_of(value.arrayPointer()->cbegin(), value.arrayPointer()->cend(),
                           [depth](const PlistValue& item) { return encodable(item, depth + 1); });
    case PlistValue::Type::Dictionary: {
        const PlistValue::Dictionary& entries = *value.dictionaryPointer();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (hasNul(it.key()) || !encodable(it.value(), depth + 1))
                return false;
        }
        return true;
    }
    case PlistValue::Type::Bool:
    case PlistValue::Type::Integer:
    case PlistValue::Type::String:
    case PlistValue::Type::Real:
    case PlistValue::Type::Data:
        return true;
    }
    return false;
}

} // namespace

bool canEncode(const PlistValue& value)
{
    return encodable(value, 0);
}

std::optional<QByteArray> toBinary(const PlistValue& value)
{
    if (!canEncode(value))
        return std::nullopt;
    return writeBinary(value);
}

std::optional<PlistValue> parse(const QByteArray& bytes)
{
    // Anything without the binary prefix, empty input included, is left for the XML reader to
    // judge.
    if (bytes.startsWith("bplist"))
        return readBinary(bytes);
    return readXml(bytes);
}

FileBytes readFileBytes(const QString& path, qint64 limit)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the S_ISREG check below
    // then refuses it.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int error = errno;
        return {error == ENOENT ? FileStatus::missing : FileStatus::unopenable, {},
                QString::fromLocal8Bit(std::strerror(error)), error};
    }
    const OpenDescriptor closing(descriptor);
    struct stat info {};
    if (::fstat(descriptor, &info) != 0) {
        const int error = errno;
        return {FileStatus::unopenable, {}, QString::fromLocal8Bit(std::strerror(error)), error};
    }
    if (!S_ISREG(info.st_mode))
        return {FileStatus::refused, {}, QStringLiteral("no regular file"), S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
    const auto tooLarge = [limit] {
        return FileBytes{FileStatus::refused, {}, QStringLiteral("larger than %1 bytes").arg(limit), EFBIG};
    };
    if (info.st_size > limit)
        return tooLarge();
    // The file may grow while it is read; what is read counts, not what fstat said.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    // The spare byte lets an unchanged file end without growing the buffer: 100 bytes read into
    // 101 leave room for the read that returns 0.
    qsizetype used = 0;
    while (true) {
        if (used == bytes.size()) {
            if (used > limit)
                return tooLarge();
            // One byte past the limit is enough to prove a file too large. Each growth adds at
            // least one byte, so read is not asked for zero bytes, which would look like the end.
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, 2 * qint64(bytes.size()) + 4096)));
        }
        const ssize_t got = ::read(descriptor, bytes.data() + used, size_t(bytes.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            return {FileStatus::unopenable, {}, QString::fromLocal8Bit(std::strerror(error)), error};
        }
        if (got == 0)
            break;
        used += got;
    }
    if (used > limit)
        return tooLarge();
    bytes.truncate(used);
    return {FileStatus::read, std::move(bytes), {}};
}

std::optional<PlistValue> readFile(const QString& path)
{
    const FileBytes file = readFileBytes(path);
    if (file.status != FileStatus::read)
        return std::nullopt;
    return parse(file.bytes);
}

} // namespace Platform::PropertyList
