#pragma once

#include "HalvornUI/components/Screen.h"

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>
#include <PlatformView/Binding.h>

#include <QLocale>
#include <QPointer>
#include <QTimeZone>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QAction;
class QLineEdit;
class QMenu;

namespace Platform::View {
class KeyedList;
class TextView;
} // namespace Platform::View

namespace Halvorn {
class PendingAction;
class PlanSlot;
class TaskItem;
class TaskQuestion;
} // namespace Halvorn

namespace Halvorn::UI {

class Card;
class Divider;
class SecondaryButton;
class StyledButton;
class UndoPillHost;

// The page of one task: where it came from and when it is due, its quote, why it is a task, when it is
// planned, its notes and the questions asked about it. Finishing, moving to tomorrow, renaming and
// ignoring go through the model's task actions. The page keeps no copy of the task: it follows its
// live queries and moves on at the start of every minute.
class TaskDetailView final : public Screen {
    Q_OBJECT

public:
    explicit TaskDetailView(const QUuid& taskID, QWidget* parent = nullptr);
    ~TaskDetailView() override;

    // The status line under a question: the first matching state wins. An answer of the user's is
    // "used in the next run" while an answer request for the question is still open.
    static QString questionStatus(const TaskQuestion& question, const std::vector<std::shared_ptr<PendingAction>>& openActions);
    // Whole minutes of a slot, truncated; a slot shorter than a minute or ending before it starts is 0.
    static int slotMinutes(const PlanSlot& slot);
    // The task's first slot on today's day key, walking the planSlots in the order given (start order).
    static std::shared_ptr<PlanSlot> todaySlot(const std::vector<std::shared_ptr<PlanSlot>>& planSlots, const QUuid& taskID,
                                               Platform::Date now, const QTimeZone& zone);
    // The name of a list: "Now", "Today", "This week", "Later".
    static QString bucketName(Bucket bucket);
    struct WhenRow {
        QString label;
        QString value;
        friend bool operator==(const WhenRow&, const WhenRow&) = default;
    };
    // The rows of the When card: the list, the due date, and the time planned today when there is a slot.
    static std::vector<WhenRow> whenRows(const TaskItem& task, const PlanSlot* slot, Platform::Date now, const QTimeZone& zone,
                                         const QLocale& locale);

    // The user's actions.
    void markDone();
    void undoDone();
    void notToday();
    void startEditing();
    void saveTitle();
    void cancelEditing();
    void ignore();

    const QUuid& taskID() const { return m_taskID; }
    bool isEditing() const { return m_editing; }
    // Draws the page again from the queries and the present.
    void redraw() override;

protected:
    void makeQueries(Platform::Store::Context* context) override;

private:
    std::shared_ptr<TaskItem> task() const;
    void goBack();

    QUuid m_taskID;
    bool m_editing = false;
    QString m_draftTitle;
    Platform::View::State<std::shared_ptr<TaskItem>> m_lastDone;

    Platform::View::LiveQuery<TaskItem>* m_matches = nullptr;
    Platform::View::LiveQuery<TaskQuestion>* m_questions = nullptr;
    Platform::View::LiveQuery<PlanSlot>* m_slots = nullptr;
    Platform::View::LiveQuery<PendingAction>* m_openActions = nullptr;

    UndoPillHost* m_pillHost = nullptr;
    QWidget* m_missing = nullptr;
    QWidget* m_page = nullptr;
    Platform::View::TextView* m_title = nullptr;
    QWidget* m_editor = nullptr;
    QLineEdit* m_titleField = nullptr;
    QAbstractButton* m_saveButton = nullptr;
    Platform::View::TextView* m_source = nullptr;
    Platform::View::TextView* m_dueLead = nullptr;
    Platform::View::TextView* m_dueText = nullptr;
    StyledButton* m_doneButton = nullptr;
    StyledButton* m_undoButton = nullptr;
    StyledButton* m_dayButton = nullptr;
    QAbstractButton* m_moreButton = nullptr;
    QMenu* m_moreMenu = nullptr;
    QWidget* m_quoteSlot = nullptr;
    QPointer<QWidget> m_quote;
    Platform::View::TextView* m_reason = nullptr;
    QWidget* m_whenRows = nullptr;
    QWidget* m_notesBlock = nullptr;
    Platform::View::TextView* m_notes = nullptr;
    QWidget* m_questionsBlock = nullptr;
    Platform::View::KeyedList* m_questionRows = nullptr;
};

} // namespace Halvorn::UI
