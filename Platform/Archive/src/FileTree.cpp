#include "PlatformArchive/FileTree.h"

#include <QFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace Platform::FileTree {

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

struct ListedEntry {
    std::string name;
    struct stat st;
};

// The entries of the open folder, read before any of them is visited: the listing's own descriptor is
// closed again before a walk descends, so that a walk holds one descriptor per level and a tree deeper
// than the descriptor limit allows twice over can still be walked.
bool listEntries(int dirfd, std::vector<ListedEntry>& out)
{
    const int copy = ::dup(dirfd);
    if (copy < 0)
        return false;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    bool ok = true;
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        ListedEntry listed{std::move(name), {}};
        if (::fstatat(dirfd, listed.name.c_str(), &listed.st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                ok = false;
            errno = 0;
            continue;
        }
        out.push_back(std::move(listed));
    }
    if (errno != 0)
        ok = false;
    ::closedir(dir);
    return ok;
}

// Calls `visit(dirfd, name, stat)` for every entry of the open folder.
template <class Visit>
bool forEachEntry(int dirfd, Visit visit)
{
    std::vector<ListedEntry> entries;
    bool ok = listEntries(dirfd, entries);
    for (const ListedEntry& entry : entries)
        if (!visit(dirfd, entry.name, entry.st))
            ok = false;
    return ok;
}

bool removeChildren(int dirfd)
{
    return forEachEntry(dirfd, [](int parent, const std::string& name, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) {
            const Fd child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid())
                return false;
            // A folder without write permission for its owner would keep its entries.
            if ((st.st_mode & S_IRWXU) != S_IRWXU)
                ::fchmod(child.get(), (st.st_mode & 07777) | S_IRWXU);
            const bool emptied = removeChildren(child.get());
            return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
        }
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
    });
}

bool syncChildren(int dirfd)
{
    bool ok = forEachEntry(dirfd, [](int parent, const std::string& name, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) {
            const Fd child(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            return child.valid() && syncChildren(child.get());
        }
        if (!S_ISREG(st.st_mode))
            return true; // links live in their folder, which is flushed below
        const Fd file(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        return file.valid() && ::fsync(file.get()) == 0;
    });
    return ::fsync(dirfd) == 0 && ok;
}

} // namespace

bool removeTree(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(native.constData()) == 0 || errno == ENOENT;
    {
        const Fd dir(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.valid())
            return false;
        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            ::fchmod(dir.get(), (st.st_mode & 07777) | S_IRWXU);
        if (!removeChildren(dir.get()))
            return false;
    }
    return ::rmdir(native.constData()) == 0 || errno == ENOENT;
}

bool syncTree(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode))
        return true;
    const Fd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return false;
    return S_ISDIR(st.st_mode) ? syncChildren(fd.get()) : ::fsync(fd.get()) == 0;
}

} // namespace Platform::FileTree
