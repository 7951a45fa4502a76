#include "PlatformArchive/ZipExtraction.h"

#include "PlatformArchive/FileTree.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Platform::Archive {

namespace {

// libarchive only reads here. Writing goes through descriptors relative to the destination folder,
// opened one component at a time without following links and never over an existing entry:
// archive_write_disk resolves relative names against the working directory, which a process with
// threads cannot change safely, and refuses absolute ones under its secure flags.

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

using Components = std::vector<std::string>;

std::optional<Components> splitName(const std::string& name, bool isDirectory)
{
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::string body = name;
    if (isDirectory && body.back() == '/')
        body.pop_back();
    Components parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = body.find('/', start);
        const std::string part = body.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..")
            return std::nullopt;
        parts.push_back(part);
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return parts;
}

std::string join(const Components& parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i)
            out += '/';
        out += parts[i];
    }
    return out;
}

class Extraction {
public:
    Extraction(const ZipLimits& limits, int root) : m_limits(limits), m_root(root) {}

    std::optional<ZipFailure> run(archive* reader);
    std::optional<ZipFailure> checkLinksPhysically(const QString& destination) const;

private:
    std::optional<ZipFailure> admit(archive_entry* entry, Components& parts);
    std::optional<ZipFailure> write(archive* reader, archive_entry* entry, const Components& parts);
    // The folder holding the last component, made as needed; an invalid descriptor when a component
    // is not a plain folder.
    Fd openParent(const Components& parts, bool& throughLink);
    void applyFolderModes();

    const ZipLimits& m_limits;
    int m_root;
    qint64 m_entries = 0;
    qint64 m_written = 0;
    // Every name seen, one node per component, so that what is kept grows with the names' bytes and
    // not with the square of their depth.
    struct NameNode {
        std::map<std::string, std::unique_ptr<NameNode>, std::less<>> children;
        bool named = false; // some entry has exactly this name
        bool leaf = false;  // a file or link, which nothing may lie below
        bool link = false;
    };
    NameNode m_tree;
    std::vector<std::string> m_links;
    std::vector<std::pair<Components, mode_t>> m_folderModes;
};

std::optional<ZipFailure> Extraction::admit(archive_entry* entry, Components& parts)
{
    if (++m_entries > m_limits.maxEntries)
        return ZipFailure::tooManyEntries;
    if (archive_entry_is_encrypted(entry))
        return ZipFailure::encrypted;
    if (archive_entry_hardlink(entry))
        return ZipFailure::unsupportedType;
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return ZipFailure::unsupportedType;

    const char* rawName = archive_entry_pathname(entry);
    const auto split = splitName(rawName ? rawName : "", type == AE_IFDIR);
    if (!split)
        return ZipFailure::badName;
    parts = *split;
    if (!m_limits.onlyUnder.isEmpty() && parts.front() != QFile::encodeName(m_limits.onlyUnder).toStdString())
        return ZipFailure::badName;

    const std::string name = join(parts, parts.size());
    if (parts.size() > static_cast<std::size_t>(m_limits.maxNameComponents)
        || name.size() > static_cast<std::size_t>(m_limits.maxNameBytes))
        return ZipFailure::badName;
    NameNode* node = &m_tree;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (node->leaf)
            return node->link ? ZipFailure::throughLink : ZipFailure::duplicate;
        std::unique_ptr<NameNode>& child = node->children[parts[i]];
        if (!child)
            child = std::make_unique<NameNode>();
        node = child.get();
    }
    if (node->named || (type != AE_IFDIR && !node->children.empty()))
        return ZipFailure::duplicate;
    node->named = true;

    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !FileTree::linkStaysInside(name, target))
            return ZipFailure::linkOutside;
    }
    node->leaf = type != AE_IFDIR;
    node->link = type == AE_IFLNK;
    if (type == AE_IFREG && archive_entry_size_is_set(entry)
        && archive_entry_size(entry) > m_limits.maxBytes - m_written)
        return ZipFailure::tooLarge;
    return std::nullopt;
}

Fd Extraction::openParent(const Components& parts, bool& throughLink)
{
    throughLink = false;
    Fd current(::dup(m_root));
    for (std::size_t i = 0; i + 1 < parts.size() && current.valid(); ++i) {
        const char* name = parts[i].c_str();
        if (::mkdirat(current.get(), name, 0700) != 0 && errno != EEXIST)
            return Fd();
        Fd next(::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            struct stat st {};
            throughLink = ::fstatat(current.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            return Fd();
        }
        current = std::move(next);
    }
    return current;
}

std::optional<ZipFailure> Extraction::write(archive* reader, archive_entry* entry, const Components& parts)
{
    bool throughLink = false;
    const Fd parent = openParent(parts, throughLink);
    if (!parent.valid())
        return throughLink ? ZipFailure::throughLink : ZipFailure::writeFailed;
    const char* leaf = parts.back().c_str();
    const mode_t type = archive_entry_filetype(entry);
    mode_t permissions = archive_entry_perm(entry) & 0777;

    if (type == AE_IFDIR) {
        if (::mkdirat(parent.get(), leaf, 0700) != 0) {
            struct stat st {};
            if (errno != EEXIST || ::fstatat(parent.get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                return ZipFailure::writeFailed;
        }
        // Applied at the end, so that a read-only folder can still be filled.
        m_folderModes.emplace_back(parts, (permissions ? permissions : 0755) | S_IRWXU);
        return std::nullopt;
    }
    if (type == AE_IFLNK) {
        if (::symlinkat(archive_entry_symlink(entry), parent.get(), leaf) != 0)
            return ZipFailure::writeFailed;
        m_links.push_back(join(parts, parts.size()));
        return std::nullopt;
    }

    const Fd file(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid())
        return ZipFailure::writeFailed;
    while (true) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return ZipFailure::unreadable;
        if (static_cast<qint64>(size) > m_limits.maxBytes - m_written)
            return ZipFailure::tooLarge;
        m_written += static_cast<qint64>(size);
        const char* bytes = static_cast<const char*>(block);
        while (size > 0) {
            const ssize_t n = ::pwrite(file.get(), bytes, size, offset);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return ZipFailure::writeFailed;
            }
            bytes += n;
            offset += n;
            size -= static_cast<size_t>(n);
        }
    }
    if (::fchmod(file.get(), permissions ? permissions : 0644) != 0)
        return ZipFailure::writeFailed;
    return std::nullopt;
}

void Extraction::applyFolderModes()
{
    for (auto it = m_folderModes.rbegin(); it != m_folderModes.rend(); ++it) {
        bool throughLink = false;
        Components withLeaf = it->first;
        withLeaf.push_back(".");
        const Fd folder = openParent(withLeaf, throughLink);
        if (folder.valid())
            ::fchmod(folder.get(), it->second);
    }
}

std::optional<ZipFailure> Extraction::run(archive* reader)
{
    while (true) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return ZipFailure::unreadable;
        Components parts;
        if (auto refused = admit(entry, parts))
            return refused;
        if (auto failed = write(reader, entry, parts))
            return failed;
    }
    applyFolderModes();
    return std::nullopt;
}

std::optional<ZipFailure> Extraction::checkLinksPhysically(const QString& destination) const
{
    // Read lexically every link stayed inside, but a link that passes through another link ("a" -> ".",
    // "b" -> "a/..") can still lead out once both exist; only the file system's own answer is final.
    std::unique_ptr<char, decltype(&std::free)> root(::realpath(QFile::encodeName(destination).constData(), nullptr),
                                                     &std::free);
    if (!root)
        return ZipFailure::writeFailed;
    const std::string rootPath = std::string(root.get()) + '/';
    for (const std::string& link : m_links) {
        const std::string full = rootPath + link;
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(full.c_str(), nullptr), &std::free);
        if (!resolved)
            return ZipFailure::linkOutside; // dangling or looping: it names nothing inside
        const std::string path = std::string(resolved.get()) + '/';
        if (path.compare(0, rootPath.size(), rootPath) != 0)
            return ZipFailure::linkOutside;
    }
    return std::nullopt;
}


std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32; }

bool readAt(int fd, std::vector<unsigned char>& out, std::uint64_t offset, std::size_t size)
{
    out.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// libarchive reads a unix FIFO or device entry of a zip as a plain file and does not report the
// traditional encryption flag of an entry with no data, so both are read from the central directory
// here, before anything is extracted.
std::optional<ZipFailure> scanCentralDirectory(const QString& archivePath)
{
    const Fd fd(::open(QFile::encodeName(archivePath).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 22)
        return ZipFailure::unreadable;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 22 + 65535 + 20));
    std::vector<unsigned char> tail;
    if (!readAt(fd.get(), tail, fileSize - tailSize, tailSize))
        return ZipFailure::unreadable;
    std::ptrdiff_t end = -1;
    for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(tailSize) - 22; i >= 0; --i)
        if (le32(&tail[i]) == 0x06054b50) {
            end = i;
            break;
        }
    if (end < 0)
        return ZipFailure::unreadable;
    std::uint64_t count = le16(&tail[end + 10]);
    std::uint64_t size = le32(&tail[end + 12]);
    std::uint64_t offset = le32(&tail[end + 16]);
    if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && end >= 20
        && le32(&tail[end - 20]) == 0x07064b50) {
        std::vector<unsigned char> record;
        if (!readAt(fd.get(), record, le64(&tail[end - 20 + 8]), 56) || le32(record.data()) != 0x06064b50)
            return ZipFailure::unreadable;
        count = le64(&record[32]);
        size = le64(&record[40]);
        offset = le64(&record[48]);
    }
    if (size > (std::uint64_t(64) << 20) || offset > fileSize || size > fileSize - offset)
        return ZipFailure::unreadable;
    std::vector<unsigned char> directory;
    if (!readAt(fd.get(), directory, offset, static_cast<std::size_t>(size)))
        return ZipFailure::unreadable;
    std::size_t at = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        if (at + 46 > directory.size() || le32(&directory[at]) != 0x02014b50)
            return ZipFailure::unreadable;
        const unsigned char* h = &directory[at];
        if (le16(h + 8) & 0x1)
            return ZipFailure::encrypted;
        if ((le16(h + 4) >> 8) == 3) {
            const std::uint32_t type = (le32(h + 38) >> 16) & S_IFMT;
            if (type != 0 && type != S_IFREG && type != S_IFDIR && type != S_IFLNK)
                return ZipFailure::unsupportedType;
        }
        at += 46 + std::size_t(le16(h + 28)) + le16(h + 30) + le16(h + 32);
    }
    return std::nullopt;
}

std::optional<ZipFailure> extractInto(const QString& archivePath, const QString& destination, const ZipLimits& limits,
                                      int root)
{
    if (auto refused = scanCentralDirectory(archivePath))
        return refused;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader)
        return ZipFailure::unreadable;
    // The seekable reader trusts the central directory, as unzip tools do, not local headers that a
    // crafted archive can make disagree with it.
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), QFile::encodeName(archivePath).constData(), 1 << 16) != ARCHIVE_OK)
        return ZipFailure::unreadable;
    Extraction extraction(limits, root);
    if (auto failed = extraction.run(reader.get()))
        return failed;
    return extraction.checkLinksPhysically(destination);
}

} // namespace

std::optional<ZipFailure> extractZip(const QString& archivePath, const QString& destination, const ZipLimits& limits)
{
    const QByteArray native = QFile::encodeName(destination);
    if (::mkdir(native.constData(), 0755) != 0)
        return ZipFailure::destinationExists;
    std::optional<ZipFailure> result;
    {
        const Fd root(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        result = root.valid() ? extractInto(archivePath, destination, limits, root.get()) : ZipFailure::writeFailed;
    }
    if (result)
        FileTree::removeTree(destination);
    return result;
}

} // namespace Platform::Archive
