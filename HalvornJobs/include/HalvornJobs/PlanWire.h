/*
 * Plain values that WireCoding turns into JSON and back by walking the list each type returns from
 * wireFields(). A PlanRequest is encoded from the top down through its window, busy intervals and
 * tasks; a PlanResponse is decoded the same way, and one bad field at any depth fails the whole
 * answer. A member left out of its type's list still compiles and still counts in ==, but does not
 * travel. The triage header is needed for Usage, which both answers share.
 */
#pragma once

#include "HalvornJobs/TriageWire.h"
#include "HalvornJobs/WireCoding.h"
#include "HalvornJobs/WireEnums.h"

#include <PlatformFoundation/Date.h>

#include <QString>
#include <optional>
#include <tuple>
#include <vector>

// The body of POST "v1/plan" and its answer. `ref` and `taskRef` number the request's tasks from 1 and
// live only within one request and its answer. Nothing here checks the order of times: reversed
// intervals and slots outside the window travel as they are.
namespace Halvorn {

struct WireInterval {
    Platform::Date start;
    Platform::Date end;

    friend bool operator==(const WireInterval&, const WireInterval&) = default;
    // The order here does not reach the output, since QJsonObject keeps its keys sorted: this pair
    // is written as end, then start. It does set the order in which decoding checks the fields.
    static constexpr auto wireFields()
    {
        using T = WireInterval;
        return std::tuple{WireField{"start", &T::start}, WireField{"end", &T::end}};
    }
};

struct PlanTaskInput {
    qint64 ref = 0;
    QString title;
    // Optional here but required in PlanTaskResult: a task without a bucket leaves the key out,
    // while an answer must name one for each task it returns.
    std::optional<Jobs::Bucket> bucket;
    std::optional<Platform::Date> dueAt;
    // Absent and zero differ: an empty value writes no key, a 0 writes "durationMin":0.
    std::optional<qint64> durationMin;
    QString reason;
    QString notes;
    std::vector<QString> answers;
    bool placeable = false;
    bool refine = false;

    friend bool operator==(const PlanTaskInput&, const PlanTaskInput&) = default;
    static constexpr auto wireFields()
    {
        using T = PlanTaskInput;
        return std::tuple{WireField{"ref", &T::ref},           WireField{"title", &T::title},
                          WireField{"bucket", &T::bucket},     WireField{"dueAt", &T::dueAt},
                          WireField{"durationMin", &T::durationMin}, WireField{"reason", &T::reason},
                          WireField{"notes", &T::notes},       WireField{"answers", &T::answers},
                          WireField{"placeable", &T::placeable}, WireField{"refine", &T::refine}};
    }
};

struct PlanRequest {
    // Sent as 0 unless the caller sets it; encoding does not treat a default as absent.
    qint64 formatVersion = 0;
    Platform::Date now;
    QString timeZone;
    std::optional<QString> aboutMe;
    PlanMode mode = PlanMode::morning;
    WireInterval window;
    // An empty list is written as [], because a key is left out just for a std::optional without
    // value.
    std::vector<WireInterval> busy;
    std::vector<PlanTaskInput> tasks;

    friend bool operator==(const PlanRequest&, const PlanRequest&) = default;
    static constexpr auto wireFields()
    {
        using T = PlanRequest;
        return std::tuple{WireField{"formatVersion", &T::formatVersion}, WireField{"now", &T::now},
                          WireField{"timeZone", &T::timeZone},           WireField{"aboutMe", &T::aboutMe},
                          WireField{"mode", &T::mode},                   WireField{"window", &T::window},
                          WireField{"busy", &T::busy},                   WireField{"tasks", &T::tasks}};
    }
};

struct PlanTaskResult {
    // Ties the result back to PlanTaskInput::ref. The type does not tell whether the request held
    // such a task or whether the number appears twice, so a caller has to check before using it as
    // an index.
    qint64 ref = 0;
    // The initial value does not survive decoding: a missing or null bucket throws instead of
    // leaving now in place.
    Jobs::Bucket bucket = Jobs::Bucket::now;
    std::optional<Platform::Date> dueAt;
    std::optional<qint64> durationMin;
    QString reason;

    friend bool operator==(const PlanTaskResult&, const PlanTaskResult&) = default;
    static constexpr auto wireFields()
    {
        using T = PlanTaskResult;
        return std::tuple{WireField{"ref", &T::ref}, WireField{"bucket", &T::bucket}, WireField{"dueAt", &T::dueAt},
                          WireField{"durationMin", &T::durationMin}, WireField{"reason", &T::reason}};
    }
};

namespace Jobs {
// A proposed work slot; not the model's stored PlanSlot.
struct PlanSlot {
    qint64 taskRef = 0;
    Platform::Date start;
    Platform::Date end;

    friend bool operator==(const PlanSlot&, const PlanSlot&) = default;
    static constexpr auto wireFields()
    {
        using T = PlanSlot;
        return std::tuple{WireField{"taskRef", &T::taskRef}, WireField{"start", &T::start}, WireField{"end", &T::end}};
    }
};
} // namespace Jobs

// Unlike a slot it has no taskRef, so the label is the one hint at what the travel belongs to.
struct PlanTravel {
    QString label;
    Platform::Date start;
    Platform::Date end;

    friend bool operator==(const PlanTravel&, const PlanTravel&) = default;
    static constexpr auto wireFields()
    {
        using T = PlanTravel;
        return std::tuple{WireField{"label", &T::label}, WireField{"start", &T::start}, WireField{"end", &T::end}};
    }
};

struct PlanResponse {
    std::vector<PlanTaskResult> tasks;
    // On the wire "slots"; Qt reserves that word as a macro.
    std::vector<Jobs::PlanSlot> planSlots;
    std::vector<PlanTravel> travel;
    // Required: an answer without this object fails to decode even when its plan is complete.
    Usage usage;

    friend bool operator==(const PlanResponse&, const PlanResponse&) = default;
    static constexpr auto wireFields()
    {
        using T = PlanResponse;
        return std::tuple{WireField{"tasks", &T::tasks}, WireField{"slots", &T::planSlots},
                          WireField{"travel", &T::travel}, WireField{"usage", &T::usage}};
    }
};

} // namespace Halvorn
