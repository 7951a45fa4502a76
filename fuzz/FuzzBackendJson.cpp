// Feeds arbitrary bytes to every decoder of a backend or version-check reply. A decoded reply must
// encode and decode to the same bytes again.
#include <HalvornJobs/AccountWire.h>
#include <HalvornJobs/PlanWire.h>
#include <HalvornJobs/TriageWire.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornModel/VersionCheck.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <class T>
void roundTrip(const QByteArray& input)
{
    using namespace Halvorn;
    try {
        const T decoded = WireCoding::decode<T>(input);
        const QByteArray encoded = WireCoding::encode(decoded);
        if (WireCoding::encode(WireCoding::decode<T>(encoded)) != encoded)
            std::abort();
    } catch (const WireCoding::DecodingError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Halvorn;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    roundTrip<TriageResponse>(input);
    roundTrip<PlanResponse>(input);
    roundTrip<ErrorResponse>(input);
    roundTrip<MeResponse>(input);
    VersionResponse::decode(input);
    return 0;
}
