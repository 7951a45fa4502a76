// Feeds arbitrary text to the XML side of the property-list reader, up to a few megabytes so that
// nesting deep enough to exhaust a recursive reader is within reach. Whatever is read must be written
// back and read again.
#include <PlatformDefaults/PropertyList.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace PropertyList = Platform::PropertyList;
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // The binary reader has its own target.
    if (input.startsWith("bplist"))
        return 0;
    const auto parsed = PropertyList::parse(input);
    if (!parsed)
        return 0;
    // Whatever is read can be written back, and what is written reads again.
    const auto binary = PropertyList::toBinary(*parsed);
    if (!binary || !PropertyList::parse(*binary))
        std::abort();
    return 0;
}
