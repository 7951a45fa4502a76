// Feeds arbitrary bytes to the reader of message bodies kept as a typedstream. A text it gives is
// never empty.
#include <HalvornReaders/TypedStreamText.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = Halvorn::typedStreamText(QByteArrayView(data, static_cast<qsizetype>(size)));
    if (text && text->isEmpty())
        std::abort();
    return 0;
}
