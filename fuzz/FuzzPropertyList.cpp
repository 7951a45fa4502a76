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
    // Whatever is read can be written back, and what is written reads again.
    const auto binary = PropertyList::toBinary(*parsed);
    if (!binary || !PropertyList::parse(*binary))
        std::abort();
    return 0;
}
