#pragma once

#include <PlatformFoundation/RawEnum.h>

namespace Halvorn {

// Where a stored item came from.
enum class SourceKind { messages, mail };

// What the triage runner recorded for an item. The store only tells an item without an outcome from
// one with an outcome; it gives the values no meaning of its own.
enum class TriageOutcome { applied, filtered, dropped, skippedBadOutput };

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::SourceKind> {
    using E = Halvorn::SourceKind;
    static constexpr std::array cases{E::messages, E::mail};
    static constexpr std::array<std::string_view, 2> names{"messages", "mail"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::TriageOutcome> {
    using E = Halvorn::TriageOutcome;
    static constexpr std::array cases{E::applied, E::filtered, E::dropped, E::skippedBadOutput};
    static constexpr std::array<std::string_view, 4> names{"applied", "filtered", "dropped", "skippedBadOutput"};
};
