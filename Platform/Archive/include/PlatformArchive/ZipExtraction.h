#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace Platform::Archive {

// What an archive may hold at most. Bytes are counted as they are written, and an entry whose declared
// size alone would pass the cap is refused before anything of it is written.
struct ZipLimits {
    static constexpr qint64 defaultMaxEntries = 100000;
    static constexpr qint64 defaultMaxBytes = qint64(2) << 30;
    static constexpr int defaultMaxNameComponents = 64;
    static constexpr int defaultMaxNameBytes = 1024;

    qint64 maxEntries = defaultMaxEntries;
    qint64 maxBytes = defaultMaxBytes;
    // Each entry's name, without the final "/" of a folder.
    int maxNameComponents = defaultMaxNameComponents;
    int maxNameBytes = defaultMaxNameBytes;
    // When set, every entry must be this one name or lie below it.
    QString onlyUnder;
};

enum class ZipFailure {
    unreadable,        // not a zip, or its central directory or data cannot be read
    destinationExists, // the destination folder was there already or could not be made
    badName,           // empty, absolute, "." or ".." components, too deep or long, or outside onlyUnder
    duplicate,         // the same name twice, or a name both a file and a folder
    unsupportedType,   // hard links, devices, FIFOs, sockets
    encrypted,
    linkOutside,       // an absolute link target, or one that leads out of the destination
    throughLink,       // an entry below a symbolic link of the archive
    tooManyEntries,
    tooLarge,
    writeFailed,
};

// Extracts the zip at `archivePath` (read through its central directory) into `destination`, a new
// folder that this call creates. All or nothing: on any failure the destination is removed again and
// the reason given. Permission bits are kept (so executables stay executable); owners, set-id and
// sticky bits never are.
std::optional<ZipFailure> extractZip(const QString& archivePath, const QString& destination,
                                     const ZipLimits& limits = {});

} // namespace Platform::Archive
