// Feeds arbitrary bytes to the bundle manifest reader. The format gives every value one spelling, so
// whatever is read must be written back byte for byte; a difference means the reader let through a
// second spelling, which would let two manifests describe one bundle.
#include <PlatformCodeSign/Manifest.h>

#include <PlatformArchive/FileTree.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Platform::CodeSign::Manifest;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto manifest = Manifest::decode(input);
    if (!manifest)
        return 0;
    if (manifest->encode() != input)
        std::abort();
    for (std::size_t i = 0; i < manifest->entries.size(); ++i) {
        const auto& entry = manifest->entries[i];
        if (!Platform::FileTree::isPlainRelativePath(entry.path) || entry.mode > 0777)
            std::abort();
        if (i > 0 && !(manifest->entries[i - 1].path < entry.path))
            std::abort();
    }
    return 0;
}
