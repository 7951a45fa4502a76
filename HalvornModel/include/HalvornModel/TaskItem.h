/*
 * Declares the stored form of a task: one field list that the record class expands, with typed
 * access on top for status, bucket and source. Those three are kept as text in statusRaw,
 * bucketRaw and sourceRaw, so the raw values of the enums are part of the stored data and changing
 * one affects records already saved. A record that sets none of them is an active, manual task for
 * today. User changes go through TaskActions, which checks the store's format before writing.
 */
#pragma once

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <memory>
#include <optional>

namespace Halvorn {

// The persistent record of one task.
#define HALVORN_TASK_ITEM_FIELDS(F)                                                            \
    F(id, Id, uuid, {}, identity)                                                              \
    F(title, Title, string, {}, plain)                                                         \
    F(notes, Notes, string, {}, plain)                                                         \
    F(sourceRaw, SourceRaw, string, {Platform::rawValue(TaskSource::manual)}, plain)           \
    F(sourceLabel, SourceLabel, string, {}, plain)                                             \
    F(quoteFrom, QuoteFrom, optionalString, {}, plain)                                         \
    F(quoteText, QuoteText, optionalString, {}, plain)                                         \
    F(quoteAt, QuoteAt, optionalDate, {}, plain)                                               \
    F(statusRaw, StatusRaw, string, {Platform::rawValue(TaskStatus::active)}, plain)           \
    F(bucketRaw, BucketRaw, string, {Platform::rawValue(Bucket::today)}, plain)                \
    F(dueAt, DueAt, optionalDate, {}, plain)                                                   \
    F(durationMin, DurationMin, optionalInteger, {}, plain)                                    \
    F(reason, Reason, string, {}, plain)                                                       \
    F(looksDone, LooksDone, boolean, {}, plain)                                                \
    F(notBefore, NotBefore, optionalDate, {}, plain)                                           \
    F(doneAt, DoneAt, optionalDate, {}, plain)                                                 \
    F(createdAt, CreatedAt, date, {}, plain)                                                   \
    F(updatedAt, UpdatedAt, date, {}, plain)

class TaskItem final : public Platform::Store::Record {
    // The rows of the list supply the stored fields, so a new one is added as a row there, not as
    // a member here.
    PLATFORM_STORE_RECORD(TaskItem, HALVORN_TASK_ITEM_FIELDS)

public:
    // A new task, in no context yet: the title trimmed and clipped to Caps::title, created and
    // updated at `now`. Every other field keeps its default.
    static std::shared_ptr<TaskItem> make(const QString& title, TaskStatus status, Bucket bucket, TaskSource source,
                                          std::optional<Platform::Date> dueAt, Platform::Date now);

    // Being put off is not a status: deferToTomorrow leaves status and bucket alone, so code that
    // wants only the tasks to show now must ask isDeferred as well. isDueSoon does depend on the
    // status: with now at 09:00, an active task due at 11:59 counts and one due at 12:00 does not.
    TaskStatus status() const;
    void setStatus(TaskStatus status);
    Bucket bucket() const;
    void setBucket(Bucket bucket);
    TaskSource source() const;
    void setSource(TaskSource source);

    // Put off: notBefore lies strictly after `now`.
    bool isDeferred(Platform::Date now) const;
    // Active with a due date strictly before `now` plus three hours (overdue included).
    bool isDueSoon(Platform::Date now) const;
};

} // namespace Halvorn
