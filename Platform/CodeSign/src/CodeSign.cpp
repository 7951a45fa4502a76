/*
 * Signs a folder tree and checks one against its signed list of entries. Both directions rest on
 * the same two steps: walkBundle lists what lies on disk in path order, and hashAll then fills in
 * the file digests or compares them with expected ones. sign goes from manifestFor's text to a
 * signature and writes the two files last, while verify runs the other way, from the stored
 * signature through decoding to the walk, the comparison and finally the hashing. No state
 * outlives a call; the Found list carries everything from the walk to the hashing.
 */
#include "PlatformCodeSign/CodeSign.h"

#include "PlatformCodeSign/Manifest.h"

#include <PlatformArchive/FileTree.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/bio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Platform::CodeSign {

namespace {

// 64 * 1048576 = 67108864 bytes. The size bounds what readSmallFile allocates before the signature
// over those bytes has been checked.
constexpr qint64 maxManifestBytes = qint64(64) << 20;
constexpr int signatureBytes = 64;
constexpr int publicKeyBytes = 32;

// Owns one descriptor and closes it at the end of its scope, so the many early returns below need
// no cleanup. -1, or any negative result of a failed open, means there is nothing to close.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and the second close could hit a descriptor opened
    // in between.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// One entry found on disk, with what is needed to hash exactly the file that was seen.
struct Found {
    ManifestEntry entry;
    // Device and inode together name the file the walk saw; hashFile compares them with the file
    // it opens later by path.
    dev_t device = 0;
    ino_t inode = 0;
};

const std::string signaturePath = signatureFolder;

// Appends each entry below dirfd to out, going down recursively, and stops at the first failure.
// prefix is the path of dirfd relative to the bundle, empty for the bundle itself, so paths grow
// as "Contents", then "Contents/MacOS". The order is whatever readdir gives; walkBundle sorts
// afterwards.
std::optional<VerifyFailure> walkFolder(int dirfd, const std::string& prefix, std::vector<Found>& out)
{
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate is
    // spent on that, so dirfd stays open for the fstatat, openat and readlinkat calls further
    // down.
    const int copy = ::dup(dirfd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        // A failed fdopendir does not take ownership, so the duplicate still has to be closed
        // here.
        if (copy >= 0)
            ::close(copy);
        return VerifyFailure::unreadable;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, &::closedir);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart.
    // Without the reset a stale value would make a complete listing look unreadable.
    errno = 0;
    while (dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (errno != 0)
        return VerifyFailure::unreadable;
    // Closed before descending: one descriptor per level, so that depth alone cannot exhaust them.
    closer.reset();

    for (const std::string& name : names) {
        const std::string path = prefix.empty() ? name : prefix + '/' + name;
        // The comparison is with the whole relative path, so only the bundle's own signature
        // folder is left out. A folder of that name deeper down, in a nested bundle for example,
        // is listed like everything else.
        if (path == signaturePath)
            continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW describes the link itself. Without it a link would be listed as the
        // file or folder it points to.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return VerifyFailure::unreadable;
        // Has to come before the mode is masked with 0777 below, which drops exactly these three
        // bits: 04755 would be recorded as a plain 0755.
        if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
            return VerifyFailure::forbiddenEntry;
        // Whoever else may write an entry could change it once it has been checked. A link's own
        // mode means nothing.
        if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)))
            return VerifyFailure::forbiddenEntry;
        Found found;
        found.entry.path = path;
        found.entry.mode = st.st_mode & 0777;
        found.device = st.st_dev;
        found.inode = st.st_ino;
        if (S_ISDIR(st.st_mode)) {
            found.entry.kind = ManifestEntry::Kind::directory;
            out.push_back(found);
            // The name may have changed since fstatat. O_DIRECTORY and O_NOFOLLOW make the open
            // fail if a link or a file has taken the folder's place, so the walk cannot be led
            // elsewhere.
            const Fd child(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.valid())
                return VerifyFailure::unreadable;
            if (auto failed = walkFolder(child.get(), path, out))
                return failed;
        } else if (S_ISREG(st.st_mode)) {
            found.entry.kind = ManifestEntry::Kind::file;
            out.push_back(found);
        } else if (S_ISLNK(st.st_mode)) {
            // One byte more than the reported length, because readlinkat cuts off silently.
            // "Resources/Sub" has 13 bytes and gets a buffer of 14; a result of 13 is complete,
            // while 14 would mean the target may have been truncated.
            std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
            const ssize_t length = ::readlinkat(dirfd, name.c_str(), target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size())
                return VerifyFailure::unreadable;
            target.resize(static_cast<std::size_t>(length));
            if (!FileTree::linkStaysInside(path, target))
                return VerifyFailure::forbiddenEntry;
            found.entry.kind = ManifestEntry::Kind::link;
            // The manifest has no mode for links and decoding leaves it at 0, so the disk side
            // must be 0 too or every link would compare as changed.
            found.entry.mode = 0;
            found.entry.target = target;
            out.push_back(found);
        } else {
            // What is neither folder, regular file nor link, such as a FIFO, socket or device, has
            // no line type in the manifest.
            return VerifyFailure::forbiddenEntry;
        }
    }
    return std::nullopt;
}

// Every entry below the bundle, sorted by path, links checked against where they really lead.
std::optional<VerifyFailure> walkBundle(const QString& bundlePath, std::vector<Found>& out)
{
    const QByteArray native = QFile::encodeName(bundlePath);
    // O_NOFOLLOW applies to the last component, so a link in the bundle's place is refused, while
    // links among its parent folders are followed.
    const Fd root(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return VerifyFailure::notABundle;
    if (auto failed = walkFolder(root.get(), {}, out))
        return failed;
    // The recursive order is not byte order. A walk can give "a", "a/b", "a-b", but "-" (0x2D)
    // sorts before "/" (0x2F), so the manifest needs "a", "a-b", "a/b". std::string compares bytes
    // as unsigned, the same order Manifest::decode demands.
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) { return a.entry.path < b.entry.path; });

    // A link that passes through another link ("a" -> ".", "b" -> "a/..") can leave while every
    // target reads as inside; the file system's own resolution settles it.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(native.constData(), nullptr), &std::free);
    if (!real)
        return VerifyFailure::unreadable;
    // The trailing slash keeps a sibling from passing as a prefix: with root "/x/A.app/", the
    // resolved "/x/A.app2/" does not match. The slash added to the resolved path below lets a link
    // to the bundle folder itself pass.
    const std::string rootPath = std::string(real.get()) + '/';
    for (const Found& found : out) {
        if (found.entry.kind != ManifestEntry::Kind::link)
            continue;
        const std::string full = rootPath + found.entry.path;
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(full.c_str(), nullptr), &std::free);
        // realpath gives null when the target does not exist, so a dangling link is refused as
        // well, even if its text stays inside the bundle.
        if (!resolved || (std::string(resolved.get()) + '/').compare(0, rootPath.size(), rootPath) != 0)
            return VerifyFailure::forbiddenEntry;
    }
    return std::nullopt;
}

// SHA-256 of one listed file as lower-case hexadecimal, the spelling the manifest requires. None
// when the file cannot be read or is no longer the one the walk recorded.
std::optional<std::string> hashFile(const QString& bundlePath, const Found& found)
{
    const QByteArray path = QFile::encodeName(bundlePath) + '/' + QByteArray::fromStdString(found.entry.path);
    const Fd file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The path is resolved anew here, after the walk. A file swapped in since then has another
    // inode and is refused instead of being hashed under the old entry's name.
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != found.device
        || st.st_ino != found.inode)
        return std::nullopt;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    while (true) {
        const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
            // A signal can interrupt a read before any byte arrives; that is no failure of the
            // file, so the read is repeated.
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(digest), length).toHex().toStdString();
}

// Hashes the listed files on a few threads; false as soon as one cannot be read or (with `expected`)
// differs.
bool hashAll(const QString& bundlePath, std::vector<Found>& found, const std::vector<const ManifestEntry*>* expected)
{
    std::vector<std::size_t> files;
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i].entry.kind == ManifestEntry::Kind::file)
            files.push_back(i);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        while (ok) {
            // The atomic increment hands each index to one thread only. So each writes to a
            // different element of found, and the vector needs no lock as long as nothing resizes
            // it here.
            const std::size_t n = next++;
            if (n >= files.size())
                return;
            Found& item = found[files[n]];
            const auto digest = hashFile(bundlePath, item);
            if (!digest || (expected && (*expected)[files[n]]->sha256 != *digest)) {
                // The other threads see this before they take their next file, so they finish at
                // most the one they are hashing.
                ok = false;
                return;
            }
            item.entry.sha256 = *digest;
        }
    };
    // hardware_concurrency may return 0 when the number is unknown; the clamp turns that into 1.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too. With 3 files and 4 threads the loop adds
    // two, making three workers; with one file or none it adds no thread.
    for (unsigned i = 1; i < threads && i < files.size(); ++i)
        pool.emplace_back(work);
    work();
    // The threads hold references to locals of this function, so all must have ended before it
    // returns, also after a failure.
    for (std::thread& t : pool)
        t.join();
    return ok;
}

// Reads a whole file of at most maxSize bytes. present separates the two kinds of failure: it
// stays false when no plain file could be opened, and is true when one is there but is too large,
// shrinks or grows during the read, or fails to read.
std::optional<QByteArray> readSmallFile(int dirfd, const char* name, qint64 maxSize, bool& present)
{
    present = false;
    const Fd file(::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    present = true;
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size > maxSize)
        return std::nullopt;
    QByteArray data;
    data.resize(st.st_size);
    qint64 done = 0;
    while (done < st.st_size) {
        const ssize_t n = ::read(file.get(), data.data() + done, static_cast<std::size_t>(st.st_size - done));
        // An early end counts as a failure too: the file became shorter than fstat said, and the
        // rest of the buffer would hold no file data.
        if (n <= 0)
            return std::nullopt;
        done += n;
    }
    char extra = 0;
    if (::read(file.get(), &extra, 1) != 0)
        return std::nullopt; // it grew while read
    return data;
}

// True only when publicKey verifies signature over exactly these message bytes. A key that OpenSSL
// does not accept gives false like a wrong signature does, so verify tests the key's length
// beforehand to report it separately.
bool signatureMatches(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                         static_cast<std::size_t>(publicKey.size())));
    MdCtx ctx(EVP_MD_CTX_new());
    // Ed25519 hashes the message internally, so no digest is named, and the whole message goes
    // into one EVP_DigestVerify call.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result is 1 for a match, 0 for a mismatch and possibly negative for other errors.
    // Comparing with 1 matters, since a negative value would count as true in a plain condition.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<std::size_t>(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            static_cast<std::size_t>(message.size()))
        == 1;
}

Pkey privateKeyFrom(const QByteArray& pem)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())),
                                                  &BIO_free);
    if (!bio)
        return Pkey();
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold other key types, such as RSA, which parse without error; they are turned down
    // here so that callers only ever see an Ed25519 key or null.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        return Pkey();
    return key;
}

} // namespace

std::optional<VerifyFailure> verify(const QString& bundlePath, const QByteArray& publicKey, const QString& identifier)
{
    struct stat st {};
    // lstat does not follow a link at the path itself, so a link to a valid bundle ends here.
    if (::lstat(QFile::encodeName(bundlePath).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return VerifyFailure::notABundle;

    const QByteArray folder = QFile::encodeName(bundlePath) + '/' + signatureFolder;
    const QByteArray contents = QFile::encodeName(bundlePath) + "/Contents";
    // O_NOFOLLOW guards only the last component of a path. Opening Contents first and
    // _CodeSignature relative to it applies the test to both; one open of the joined path would
    // follow a link in place of Contents.
    const Fd contentsFd(::open(contents.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd signatures(contentsFd.valid() ? ::openat(contentsFd.get(), "_CodeSignature",
                                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                           : -1);
    if (!signatures.valid())
        return VerifyFailure::missingSignature;
    // The walk skips this folder, so its contents are checked here. Hidden and System bring in dot
    // files and special files, which a plain listing would leave out.
    const QStringList inside = QDir(QFile::decodeName(folder))
                                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : inside)
        if (name != QLatin1String(manifestFileName) && name != QLatin1String(signatureFileName))
            return VerifyFailure::extraSignatureFile;

    bool present = false;
    const auto signature = readSmallFile(signatures.get(), signatureFileName, signatureBytes, present);
    if (!present)
        return VerifyFailure::missingSignature;
    // Both wrong lengths end here: 65 bytes exceed the limit and give none, 63 bytes are read but
    // fail the size test.
    if (!signature || signature->size() != signatureBytes)
        return VerifyFailure::badSignature;
    const auto manifestBytes = readSmallFile(signatures.get(), manifestFileName, maxManifestBytes, present);
    if (!present)
        return VerifyFailure::missingSignature;
    if (!manifestBytes)
        return VerifyFailure::unreadable;

    if (publicKey.size() != publicKeyBytes)
        return VerifyFailure::badKey;
    if (!signatureMatches(*manifestBytes, *signature, publicKey))
        return VerifyFailure::badSignature;
    // The parser only sees bytes whose signature has already matched.
    const auto manifest = Manifest::decode(*manifestBytes);
    if (!manifest)
        return VerifyFailure::malformedManifest;
    if (manifest->identifier != identifier.toStdString())
        return VerifyFailure::wrongIdentifier;

    std::vector<Found> found;
    if (auto failed = walkBundle(bundlePath, found))
        return failed;
    // Becomes the parallel list hashAll expects. The pointers lead into manifest->entries, which
    // must not change until the hashing is done.
    std::vector<const ManifestEntry*> expected(found.size(), nullptr);
    std::size_t listed = 0;
    // With a, b, c listed and a, c on disk, the second round compares b with c: b is smaller, so
    // it is missing. With a, c listed and a, b, c on disk it compares c with b, so b is extra.
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Both lists are sorted by path: whichever is behind names an entry the other lacks.
        if (listed < manifest->entries.size() && manifest->entries[listed].path < found[i].entry.path)
            return VerifyFailure::missingEntry;
        if (listed >= manifest->entries.size() || manifest->entries[listed].path != found[i].entry.path)
            return VerifyFailure::extraEntry;
        const ManifestEntry& want = manifest->entries[listed++];
        const ManifestEntry& have = found[i].entry;
        // Digests are left for later, so that differences visible without reading any file are
        // reported first.
        if (want.kind != have.kind || want.mode != have.mode || want.target != have.target)
            return VerifyFailure::changedEntry;
        expected[i] = &want;
    }
    // The loop ends with the disk's entries, so listed ones that sort after the last of them are
    // noticed only here.
    if (listed != manifest->entries.size())
        return VerifyFailure::missingEntry;
    // A file that cannot be read or was replaced since the walk is also reported as changedEntry,
    // because hashAll does not tell the reasons apart.
    if (!hashAll(bundlePath, found, &expected))
        return VerifyFailure::changedEntry;
    return std::nullopt;
}

std::optional<QByteArray> manifestFor(const QString& bundlePath, const QString& identifier, QString* error)
{
    auto fail = [error](const QString& message) -> std::optional<QByteArray> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    // An empty value would be encoded as an empty field, which decoding refuses.
    if (identifier.isEmpty())
        return fail(QStringLiteral("the identifier is empty"));
    std::vector<Found> found;
    if (auto failed = walkBundle(bundlePath, found))
        return fail(failed == VerifyFailure::forbiddenEntry
                        ? QStringLiteral("the bundle holds a set-id or sticky bit, an entry others may write, "
                                         "a special file or a link leading out of it")
                        : QStringLiteral("the bundle cannot be read"));
    if (!hashAll(bundlePath, found, nullptr))
        return fail(QStringLiteral("a file of the bundle cannot be read"));
    Manifest manifest;
    manifest.identifier = identifier.toStdString();
    // walkBundle's sorting carries over unchanged; encode does not sort, and decode refuses a list
    // out of order.
    for (const Found& item : found)
        manifest.entries.push_back(item.entry);
    return manifest.encode();
}

bool sign(const QString& bundlePath, const QByteArray& privateKeyPem, const QString& identifier, QString* error)
{
    auto fail = [error](const QString& message) {
        if (error)
            *error = message;
        return false;
    };
    // Parsed before anything on disk is touched, so an unusable key leaves an existing signature
    // in place.
    const Pkey key = privateKeyFrom(privateKeyPem);
    if (!key)
        return fail(QStringLiteral("the key is no Ed25519 private key in PEM form"));
    const QString folder = bundlePath + u'/' + QLatin1String(signatureFolder);
    // From here on the old signature is gone, also when a later step fails: a refused bundle ends
    // up unsigned, not with a signature of an earlier state.
    if (!FileTree::removeTree(folder))
        return fail(QStringLiteral("the old signature cannot be removed"));
    const auto manifest = manifestFor(bundlePath, identifier, error);
    // manifestFor has already stored its message in error.
    if (!manifest)
        return false;

    MdCtx ctx(EVP_MD_CTX_new());
    QByteArray signature(signatureBytes, '\0');
    // Passed in as the room available and set to the number of bytes written, which must again be
    // 64.
    std::size_t length = static_cast<std::size_t>(signature.size());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(manifest->constData()),
                          static_cast<std::size_t>(manifest->size()))
               != 1
        || length != signatureBytes)
        return fail(QStringLiteral("signing failed"));

    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create ") + folder);
    // The manifest goes first. If writing stops between the two, Signature is absent and verify
    // reports missingSignature.
    for (const auto& [name, bytes] : {std::pair{manifestFileName, *manifest}, std::pair{signatureFileName, signature}}) {
        // QSaveFile writes to a temporary file and renames it on commit, so neither name ever
        // holds half-written bytes.
        QSaveFile file(folder + u'/' + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            return fail(QStringLiteral("cannot write ") + file.fileName());
        // Sets 0644: writable by the owner, readable by everyone, so other users can verify the
        // bundle.
        QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                                   | QFileDevice::ReadOther);
    }
    return true;
}

QByteArray publicKeyOf(const QByteArray& privateKeyPem)
{
    const Pkey key = privateKeyFrom(privateKeyPem);
    QByteArray raw(publicKeyBytes, '\0');
    std::size_t length = static_cast<std::size_t>(raw.size());
    // The null test comes first and keeps a bad key from reaching OpenSSL. The empty result that
    // follows fails verify's length test as badKey.
    if (!key
        || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1
        || length != publicKeyBytes)
        return {};
    return raw;
}

} // namespace Platform::CodeSign
