/*
 * Turns stored text into enum values for the entities' typed accessors. Required values fall back
 * to a fixed default when the text is unknown, while optional ones become empty, so reading a
 * record doesn't fail on a name this version lacks.
 */
#include "HalvornModel/ModelEnums.h"

namespace Halvorn {

using Platform::fromRaw;

// Unknown text counts as active, so such a task stays visible as open work and isn't taken for
// done.
TaskStatus taskStatusFromStored(const QString& raw)
{
    return fromRaw<TaskStatus>(raw).value_or(TaskStatus::active);
}

Bucket bucketFromStored(const QString& raw)
{
    return fromRaw<Bucket>(raw).value_or(Bucket::later);
}

TaskSource taskSourceFromStored(const QString& raw)
{
    return fromRaw<TaskSource>(raw).value_or(TaskSource::manual);
}

ReaderHealth readerHealthFromStored(const QString& raw)
{
    return fromRaw<ReaderHealth>(raw).value_or(ReaderHealth::notSetUp);
}

ActivityKind activityKindFromStored(const QString& raw)
{
    return fromRaw<ActivityKind>(raw).value_or(ActivityKind::taskAdded);
}

PendingKind pendingKindFromStored(const QString& raw)
{
    return fromRaw<PendingKind>(raw).value_or(PendingKind::answer);
}

// No stored text and unknown text both give an empty result; callers can't tell them apart.
std::optional<Blocker> blockerFromStored(const std::optional<QString>& raw)
{
    return raw ? fromRaw<Blocker>(*raw) : std::nullopt;
}

std::optional<RequestOutcome> requestOutcomeFromStored(const std::optional<QString>& raw)
{
    return raw ? fromRaw<RequestOutcome>(*raw) : std::nullopt;
}

} // namespace Halvorn
