// Feeds arbitrary bytes to the zip extractor as an archive on disk. Beyond the sanitizers it checks
// the extractor's promises: a refused archive leaves no destination behind, and nothing ever appears
// beside the destination, whatever names or links the archive holds.
#include <PlatformArchive/FileTree.h>
#include <PlatformArchive/ZipExtraction.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The destination lies two folders down, so that an entry climbing out would land where the check
// below sees it.
struct FuzzZipPlace {
    QTemporaryDir root;
    QString parent = root.filePath(QStringLiteral("a/b"));
    QString archive = root.filePath(QStringLiteral("in.zip"));
    QString destination = parent + QStringLiteral("/out");
    FuzzZipPlace() { QDir().mkpath(parent); }
};

QStringList allBelow(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FuzzZipPlace place;
    {
        QFile file(place.archive);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Platform::Archive::ZipLimits limits;
    limits.maxEntries = 1000;
    limits.maxBytes = 16 << 20;
    const auto failure = Platform::Archive::extractZip(place.archive, place.destination, limits);
    if (failure && QFile::exists(place.destination))
        std::abort();
    const QStringList beside = allBelow(place.parent);
    if (beside.size() > (failure ? 0 : 1))
        std::abort();
    if (allBelow(place.root.filePath(QStringLiteral("a"))) != QStringList{QStringLiteral("b")})
        std::abort();
    if (allBelow(place.root.path()) != QStringList{QStringLiteral("a"), QStringLiteral("in.zip")})
        std::abort();
    if (!Platform::FileTree::removeTree(place.destination))
        std::abort();
    return 0;
}
