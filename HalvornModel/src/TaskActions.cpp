#include "HalvornModel/TaskActions.h"

#include "HalvornModel/CalendarDay.h"
#include "HalvornModel/Caps.h"
#include "HalvornModel/PendingAction.h"
#include "HalvornModel/StoreFormat.h"
#include "HalvornModel/TaskItem.h"
#include "HalvornModel/TaskQuestion.h"

#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

#include <QCoro/QCoroTask>
#include <mutex>

namespace Halvorn::TaskActions {

using Platform::Date;
using Platform::rawValue;
using Platform::Store::Context;
using Platform::Store::Record;
using Platform::Store::StoreError;

namespace {

struct FailureReporting {
    std::mutex lock;
    SaveFailureReporter reporter;
};

FailureReporting& failureReporting()
{
    // Never destroyed: a late save on another thread may still report while the process ends.
    static FailureReporting* const instance = new FailureReporting;
    return *instance;
}

void reportSaveFailure(const StoreError& error)
{
    SaveFailureReporter reporter;
    {
        FailureReporting& reporting = failureReporting();
        const std::lock_guard guard(reporting.lock);
        reporter = reporting.reporter;
    }
    // Outside the lock, so that a reporter may install another one or save again.
    if (reporter)
        reporter(error);
}

// A newer writer's data must not be changed by this version.
bool isRefused(const Record& record)
{
    Context* context = record.context();
    return context && !StoreFormat::isCompatible(*context);
}

// The synced commit waits for the disk on the store's writer thread; the context holds the change
// meanwhile, so every screen shows it at once. The change stays in the context either way: a failed
// save is neither rolled back nor thrown, so a later save may still write it.
QCoro::Task<void> saveReporting(Context& context)
{
    try {
        co_await context.saveInBackground();
    } catch (const StoreError& error) {
        reportSaveFailure(error);
    }
}

// The pattern of every change to a record: refused on a newer store, else written and saved.
template <class Change>
void change(Record& record, Change&& write)
{
    if (isRefused(record))
        return;
    write();
    if (Context* context = record.context())
        save(*context);
}

} // namespace

void markDone(TaskItem& task, Date now)
{
    change(task, [&] {
        task.setStatusRaw(rawValue(TaskStatus::done));
        task.setDoneAt(now);
        task.setUpdatedAt(now);
    });
}

void reopen(TaskItem& task)
{
    const Date now = Date::wallNow();
    change(task, [&] {
        task.setStatusRaw(rawValue(TaskStatus::active));
        task.setDoneAt(std::nullopt);
        task.setUpdatedAt(now);
    });
}

void dismiss(TaskItem& task)
{
    const Date now = Date::wallNow();
    change(task, [&] {
        task.setStatusRaw(rawValue(TaskStatus::dismissed));
        task.setUpdatedAt(now);
    });
}

void acceptSuggestion(TaskItem& task)
{
    const Date now = Date::wallNow();
    change(task, [&] {
        if (task.status() == TaskStatus::suggested)
            task.setStatusRaw(rawValue(TaskStatus::active));
        task.setUpdatedAt(now);
    });
}

void closeLooksDone(TaskItem& task, Date now)
{
    change(task, [&] {
        task.setStatusRaw(rawValue(TaskStatus::done));
        task.setDoneAt(now);
        task.setLooksDone(false);
        task.setUpdatedAt(now);
    });
}

void keepOpen(TaskItem& task)
{
    const Date now = Date::wallNow();
    change(task, [&] {
        task.setLooksDone(false);
        task.setUpdatedAt(now);
    });
}

void deferToTomorrow(TaskItem& task, Date now)
{
    deferToTomorrow(task, now, CalendarDay::userTimeZone());
}

void deferToTomorrow(TaskItem& task, Date now, const QTimeZone& zone)
{
    const auto tomorrow = CalendarDay::addingDays(now, 1, zone);
    const auto start = tomorrow ? CalendarDay::startOfDay(*tomorrow, zone) : std::nullopt;
    if (!start)
        return;
    change(task, [&] {
        task.setNotBefore(*start);
        task.setUpdatedAt(now);
    });
}

void rename(TaskItem& task, const QString& text)
{
    const Date now = Date::wallNow();
    change(task, [&] {
        task.setTitle(Caps::clip(text, Caps::title));
        task.setUpdatedAt(now);
    });
}

std::shared_ptr<TaskItem> addTask(const QString& title, std::optional<Date> dueAt, Context& context, Date now)
{
    auto task = TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual, dueAt, now);
    if (!StoreFormat::isCompatible(context))
        return task;
    context.insert(task);
    save(context);
    return task;
}

std::shared_ptr<PendingAction> answerQuestion(TaskQuestion& question, const QString& text, Context& context, Date now)
{
    if (!StoreFormat::isCompatible(context))
        return nullptr;
    question.setAnswer(Caps::clip(text, Caps::answer));
    question.setAnsweredAt(now);
    question.setAnswerFromMessage(false);
    auto request = PendingAction::make(PendingKind::answer, question.id(), now);
    context.insert(request);
    return request;
}

void skipQuestion(TaskQuestion& question)
{
    change(question, [&] { question.setClosed(true); });
}

std::shared_ptr<PendingAction> requestReplan(Context& context, Date now)
{
    if (!StoreFormat::isCompatible(context))
        return nullptr;
    auto request = PendingAction::make(PendingKind::replan, std::nullopt, now);
    context.insert(request);
    return request;
}

void save(Context& context)
{
    if (!context.hasChanges())
        return;
    // Runs on by itself once this call returns.
    saveReporting(context);
}

void setSaveFailureReporter(SaveFailureReporter reporter)
{
    FailureReporting& reporting = failureReporting();
    const std::lock_guard guard(reporting.lock);
    reporting.reporter = std::move(reporter);
}

} // namespace Halvorn::TaskActions
