#pragma once

#include "HalvornUI/components/Completion.h"
#include "HalvornUI/review/ReviewQueue.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformFoundation/Date.h>
#include <PlatformView/Colors.h>

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QLineEdit;
class QVBoxLayout;

namespace Platform::View {
class TextView;
}

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

class StyledButton;
class QuoteBox;

// What a review card hands to its screen: a close on a card that looks done, with what the close did,
// or any other decision that took effect.
class ReviewDecision {
public:
    enum class Kind { closed, decided };

    static ReviewDecision closed(std::shared_ptr<TaskItem> task, DoneOutcome outcome) { return {Kind::closed, std::move(task), outcome}; }
    static ReviewDecision decided() { return {Kind::decided, nullptr, DoneOutcome::ticked()}; }

    Kind kind() const { return m_kind; }
    // The closed task; null for decided.
    const std::shared_ptr<TaskItem>& task() const { return m_task; }
    // The close's outcome; meaningless for decided.
    DoneOutcome outcome() const { return m_outcome; }

private:
    ReviewDecision(Kind kind, std::shared_ptr<TaskItem> task, DoneOutcome outcome)
        : m_kind(kind), m_task(std::move(task)), m_outcome(outcome)
    {
    }

    Kind m_kind;
    std::shared_ptr<TaskItem> m_task;
    DoneOutcome m_outcome;
};

// The front card of the review: one item with the two decisions of its kind. A decision changes the
// record first, reports the user action (also when the store refused the change), and only then,
// when it took effect, tells the screen. The store context, analytics sink and new-request callback
// come from the environment at the moment of the decision.
class ReviewCard final : public QWidget {
    Q_OBJECT

public:
    using OnDecision = std::function<void(const ReviewDecision&)>;

    // `task` is the item's own task, or for a question the task it belongs to when the store has it.
    ReviewCard(ReviewItem item, std::shared_ptr<TaskItem> task, Platform::Date now, Clock clock, OnDecision onDecision,
               QWidget* parent = nullptr);

    // The kind's name as the up-next tags show it; the card header upper-cases it.
    static QString kindName(ReviewItem::Kind kind);
    static Platform::View::DynamicColor kindColor(ReviewItem::Kind kind);

    const ReviewItem& item() const { return m_item; }
    QString answer() const;
    // Whether a question card names the task it belongs to.
    bool showsTaskLine() const;

    // Sends the trimmed answer of a question card; an answer of only white space does nothing.
    void send();
    // Skip, Keep, Add or Ignore: the mutation on its record, the report, then the decision when the
    // store accepts writes.
    void decide(const std::function<void()>& mutation, UserAction action);
    // Close on a card that looks done; always hands the outcome on, a refused close as blocked.
    void close();

    // Takes the screen's latest moment, the item's task and the decision handler, and reads the
    // item's live fields again; the typed answer stays.
    void refresh(std::shared_ptr<TaskItem> task, Platform::Date now, Clock clock, OnDecision onDecision);

private:
    void build();
    void fillTaskBody(QVBoxLayout* layout);
    void updateSendEnabled();

    ReviewItem m_item;
    std::shared_ptr<TaskItem> m_task;
    Platform::Date m_now;
    Clock m_clock;
    OnDecision m_onDecision;

    Platform::View::TextView* m_title = nullptr;
    Platform::View::TextView* m_taskLabel = nullptr;
    QWidget* m_taskLine = nullptr;
    QLineEdit* m_answer = nullptr;
    StyledButton* m_send = nullptr;
    QuoteBox* m_quote = nullptr;
    Platform::View::TextView* m_source = nullptr;
    Platform::View::TextView* m_reason = nullptr;
};

} // namespace Halvorn::UI
