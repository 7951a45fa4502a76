#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <optional>

namespace Platform::Store {
class Context;
class StoreError;
}

namespace Halvorn {

class PendingAction;
class TaskItem;
class TaskQuestion;

// Every change the user makes to tasks and questions. The screens call these and never write the
// fields themselves; reporting to analytics, undo and moving on are the callers' work.
//
// Each operation refuses to write when the store holds data of a newer format: a refused call is a
// complete no-op (no field, no time stamp, no save). For a record the check is made on the context
// the record belongs to (a record in no context is changed without it); for an operation that takes
// a context, on that context. After changing a record that belongs to a context, the context is saved
// when it has changes: the save is handed to the store's writer thread, and the call returns with the
// change in the context, where every reader of that context sees it; the store and its other contexts
// see it once the save has landed (an in-memory store saves at once). A failed save is not rolled back
// and nothing is thrown: the change stays in the context for a later save, and the installed
// save-failure reporter hears of it, on the context's thread once the save has ended.
//
// Operations that take `now` use it for every time they write; the others stamp updatedAt with the
// system time, read once per call. All run on the thread of the records' context.
namespace TaskActions {

void markDone(TaskItem& task, Platform::Date now);
void reopen(TaskItem& task);
void dismiss(TaskItem& task);
// Makes a suggested task active; any other status stays, but updatedAt is stamped all the same.
void acceptSuggestion(TaskItem& task);
// Closes a task that looks done.
void closeLooksDone(TaskItem& task, Platform::Date now);
// Keeps open a task that only looked done.
void keepOpen(TaskItem& task);
// Puts the task off until the start of the next day in the user's time zone (or `zone`); bucket,
// status and due date stay. When the next day cannot be formed nothing happens, not even the check.
void deferToTomorrow(TaskItem& task, Platform::Date now);
void deferToTomorrow(TaskItem& task, Platform::Date now, const QTimeZone& zone);
// Sets the title, trimmed and clipped to Caps::title.
void rename(TaskItem& task, const QString& text);

// A new active manual task for today, inserted into `context` and saved when the store allows it.
// Always returns the task; when refused it belongs to no context.
std::shared_ptr<TaskItem> addTask(const QString& title, std::optional<Platform::Date> dueAt,
                                  Platform::Store::Context& context, Platform::Date now);

// Records the answer (trimmed and clipped to Caps::answer) on the question and inserts an answer
// request for the Mac into `context`. Does not save: the caller records the request and saves.
// Null when refused.
std::shared_ptr<PendingAction> answerQuestion(TaskQuestion& question, const QString& text,
                                              Platform::Store::Context& context, Platform::Date now);
// Saves what `context` holds unsaved as the operations here do: handed to the store's writer, the call
// returning at once; a failure goes to the save-failure reporter and the changes stay for a later save.
// Nothing happens without unsaved changes. For the requests answerQuestion and requestReplan insert.
void save(Platform::Store::Context& context);
// Closes the question without an answer.
void skipQuestion(TaskQuestion& question);
// Inserts a re-plan request into `context`. Does not save. Null when refused.
std::shared_ptr<PendingAction> requestReplan(Platform::Store::Context& context, Platform::Date now);

// Told of every failed save of a user action, after the failure, on the thread that saved. Installed
// once for the process (the telemetry layer logs and reports the failure); an empty function removes
// it. Safe to install from any thread.
using SaveFailureReporter = std::function<void(const Platform::Store::StoreError& error)>;
void setSaveFailureReporter(SaveFailureReporter reporter);

} // namespace TaskActions

} // namespace Halvorn
