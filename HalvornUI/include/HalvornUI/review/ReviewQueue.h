#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QtGlobal>
#include <QUuid>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {
class Context;
}

namespace Halvorn {
class TaskItem;
class TaskQuestion;
}

namespace Halvorn::UI {

// One thing that waits for the user's decision. It holds the live record, not a copy, so its fields
// always read what the store holds now.
class ReviewItem {
public:
    enum class Kind { question, looksDone, suggestion };

    static ReviewItem question(std::shared_ptr<TaskQuestion> question);
    static ReviewItem looksDone(std::shared_ptr<TaskItem> task);
    static ReviewItem suggestion(std::shared_ptr<TaskItem> task);

    Kind kind() const { return m_kind; }
    // The record's own id: the question's for a question, the task's otherwise.
    QUuid id() const;
    // The question of a question item; null for the two task kinds.
    const std::shared_ptr<TaskQuestion>& questionRecord() const { return m_question; }
    // The task of a looks-done or suggestion item; null for a question.
    const std::shared_ptr<TaskItem>& task() const { return m_task; }

    // The same kind over the same record.
    friend bool operator==(const ReviewItem&, const ReviewItem&) = default;

private:
    ReviewItem(Kind kind, std::shared_ptr<TaskQuestion> question, std::shared_ptr<TaskItem> task);

    Kind m_kind;
    std::shared_ptr<TaskQuestion> m_question;
    std::shared_ptr<TaskItem> m_task;
};

namespace ReviewQueue {

// The queue in order: open questions (oldest first), then active tasks that look done, then
// suggestions (each oldest first); equal instants by text, ties keep the input order. Deferred tasks,
// and questions of done, dismissed or deferred tasks, wait outside. Pure.
std::vector<ReviewItem> items(const std::vector<std::shared_ptr<TaskQuestion>>& questions,
                              const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now);

// The queue over every task and question of the context. A fetch that fails counts as an empty list
// of its own type, each on its own.
std::vector<ReviewItem> load(Platform::Store::Context& context, Platform::Date now);

// How many items the queue of a context's records holds at `now`, worked out once for every count on
// show: the sidebar's badge, Now's link and the panel each pass the lists of their own queries (every
// question and every task of the context) and share one computation. The queue is computed again only
// when something in the context has changed since, the lists hold other records, or a deferral ends
// between the moment it was computed for and `now`.
std::size_t sharedCount(Platform::Store::Context& context, const std::vector<std::shared_ptr<TaskQuestion>>& questions,
                        const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now);

// How many queues this process has computed (items, load and sharedCount when it computes): this
// shows what a store change costs the windows that show counts from the queue.
quint64 computations();

} // namespace ReviewQueue

// What the review screen's progress strip shows: the items decided on this visit plus those waiting,
// with the decided ones and the current one lit.
struct ReviewProgress {
    int segments = 0;
    int lit = 0;
    QString label;

    // None when nothing remains; a negative decided count counts as none decided.
    static std::optional<ReviewProgress> make(int decided, int remaining);

    friend bool operator==(const ReviewProgress&, const ReviewProgress&) = default;
};

} // namespace Halvorn::UI
