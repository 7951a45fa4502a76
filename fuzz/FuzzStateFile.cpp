// Feeds arbitrary bytes to the sync state file's reader, binary and XML alike. Beyond the sanitizers it
// checks that a state read can be written and reads back the same.
#include <HalvornSync/SyncState.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto state = Halvorn::SyncState::decode(input);
    if (!state)
        return 0;
    const auto again = Halvorn::SyncState::decode(state->encode());
    if (!again || !(*again == *state))
        std::abort();
    return 0;
}
