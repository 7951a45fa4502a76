// Feeds arbitrary bytes to the reader of a record's archived system fields, which the sync keeps per
// record and hands back to the cloud layer. What is read must be written and read back the same.
#include <PlatformCloud/Record.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Platform::Cloud::Record;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto record = Record::fromSystemFields(input);
    if (!record)
        return 0;
    const auto again = Record::fromSystemFields(record->encodeSystemFields());
    if (!again || again->recordType() != record->recordType() || !(again->recordID() == record->recordID())
        || again->recordChangeTag() != record->recordChangeTag())
        std::abort();
    return 0;
}
