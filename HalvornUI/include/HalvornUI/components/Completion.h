#pragma once

#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformFoundation/Date.h>

#include <functional>
#include <memory>

namespace Halvorn {
class TaskItem;
class AnalyticsSink;
}

namespace Halvorn::UI {

// What finishing a task did: emptied the day (with the number done today after it), changed nothing,
// or completed the task without clearing the day.
class DoneOutcome {
public:
    enum class Kind { clearedDay, blocked, ticked };

    static DoneOutcome clearedDay(int done) { return DoneOutcome(Kind::clearedDay, done); }
    static DoneOutcome blocked() { return DoneOutcome(Kind::blocked, 0); }
    static DoneOutcome ticked() { return DoneOutcome(Kind::ticked, 0); }

    Kind kind() const { return m_kind; }
    // The count of a clearedDay outcome; 0 otherwise.
    int done() const { return m_done; }
    bool completed() const { return m_kind != Kind::blocked; }

    friend bool operator==(const DoneOutcome&, const DoneOutcome&) = default;

private:
    DoneOutcome(Kind kind, int done) : m_kind(kind), m_done(done) {}
    Kind m_kind;
    int m_done;
};

using TaskMutation = std::function<void(TaskItem&, Platform::Date)>;

// The one road by which every screen finishes a task: applies the mutation at one moment of the clock,
// compares the day's numbers before and after, reports the user action (and a cleared day) to the sink
// when there is one, and says what happened. An already done task is blocked before the clock is read.
DoneOutcome completeTask(TaskItem& task, const Clock& clock, const std::shared_ptr<AnalyticsSink>& sink, UserAction action,
                         const TaskMutation& mutation);
// A tick: the task is marked done.
DoneOutcome tickTask(TaskItem& task, const Clock& clock, const std::shared_ptr<AnalyticsSink>& sink, UserAction action);
// Close on a card that looks done: marked done and the hint cleared.
DoneOutcome closeTask(TaskItem& task, const Clock& clock, const std::shared_ptr<AnalyticsSink>& sink, UserAction action);

} // namespace Halvorn::UI
