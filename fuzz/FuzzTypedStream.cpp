// Feeds arbitrary bytes to the reader of message bodies kept as a typedstream.
#include <HalvornReaders/TypedStreamText.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Halvorn::typedStreamText(QByteArrayView(data, static_cast<qsizetype>(size)));
    return 0;
}
