#pragma once

#include "PlatformDefaults/PlistValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platform::PropertyList {

// Whether `value` can be kept in our files: dates from 1932-12-13 to 2069-01-19 (32-bit whole seconds
// since 2001, the range every reader and writer of ours has kept; written to the microsecond), keys
// without U+0000, nesting no deeper than 256 levels. A text may hold U+0000: the binary form keeps it
// (only XML cannot, and we write no XML).
bool canEncode(const PlistValue& value);

// The binary (bplist00) form; nothing when the value holds something canEncode refuses. Written by a
// writer of our own, in time linear in the value's size.
std::optional<QByteArray> toBinary(const PlistValue& value);

// Reads a binary or an XML property list, each by a bounded reader of our own, so a hostile file can
// neither crash nor balloon the process. Nothing when the bytes are neither, when they hold a kind of
// node that PlistValue has no place for (a keyed archive's UID, for one), a date beyond the range
// above, a key holding U+0000, nesting deeper than 256 levels, an XML DOCTYPE with an internal
// subset, more than a million values and keys, or (binary only, through shared references) more than
// eight values per byte of the file spelled out again by sharing: toBinary writes every shared value out in
// full, so a list read must be cheap to write back (BinaryPlist.h). An unsigned integer above the
// signed 64-bit range reads as its two's-complement value; none of ours is that large.
std::optional<PlistValue> parse(const QByteArray& bytes);

// Far beyond any suite, Info.plist or sync state of ours (a suite of 400,000 entries takes 18 MB).
constexpr qint64 maxFileSize = 64 * 1024 * 1024;

// What reading a file came to. A file is whatever is found at its path: a FIFO would make a plain
// read wait for a writer for ever, and a device such as /dev/zero would never end.
enum class FileStatus {
    read,       // a regular file of at most the limit; `bytes` holds it
    missing,    // nothing at the path
    unopenable, // there but not opened or read now (permissions, an I/O error); `error` says why
    refused,    // no regular file, or larger than the limit: never read; `error` says which
};

struct FileBytes {
    FileStatus status = FileStatus::missing;
    QByteArray bytes;
    QString error;
    // The errno of a failed open or read; for a refused file EISDIR (a folder), EFBIG (over the
    // limit) or EINVAL (any other kind of file).
    int errorNumber = 0;
};

// The bytes of the file at `path` (links followed), opened without blocking; only a regular file of
// at most `limit` bytes is read.
FileBytes readFileBytes(const QString& path, qint64 limit = maxFileSize);

// parse of a whole file read as readFileBytes reads it; nothing when it is not read.
std::optional<PlistValue> readFile(const QString& path);

} // namespace Platform::PropertyList
