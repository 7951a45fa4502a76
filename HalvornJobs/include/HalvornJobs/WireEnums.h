#pragma once

#include <PlatformFoundation/RawEnum.h>

// The wire's enumerations. Unlike the model's stored enumerations they have no fallback: a word that is
// not one of the raw values fails the decoding of the whole answer.
namespace Halvorn {

enum class Confidence { low, medium, high };
enum class PlanMode { morning, replan, refine };

namespace Jobs {
// Same cases and raw values as the model's Bucket, but a type of the wire; convert by raw value.
enum class Bucket { now, today, week, later };
} // namespace Jobs

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::Confidence> {
    using E = Halvorn::Confidence;
    static constexpr std::array cases{E::low, E::medium, E::high};
    static constexpr std::array<std::string_view, 3> names{"low", "medium", "high"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::PlanMode> {
    using E = Halvorn::PlanMode;
    static constexpr std::array cases{E::morning, E::replan, E::refine};
    static constexpr std::array<std::string_view, 3> names{"morning", "replan", "refine"};
};
template <>
struct Platform::RawEnumTraits<Halvorn::Jobs::Bucket> {
    using E = Halvorn::Jobs::Bucket;
    static constexpr std::array cases{E::now, E::today, E::week, E::later};
    static constexpr std::array<std::string_view, 4> names{"now", "today", "week", "later"};
};
