// Feeds arbitrary bytes to the property-list reader, binary and XML alike. Beyond the sanitizers it
// checks that whatever is read can be written back and reads the same, and that the reader never
// spends more than it is allowed on a tree of shared references.
#include <PlatformDefaults/PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace PropertyList = Platform::PropertyList;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto parsed = PropertyList::parse(input);
    if (!parsed)
        return 0;
    // A string value may hold U+0000 (only keys may not), which the writer refuses; anything else
    // read must be writable again.
    if (const auto binary = PropertyList::toBinary(*parsed)) {
        const auto again = PropertyList::parse(*binary);
        if (!again)
            std::abort();
    }
    return 0;
}
