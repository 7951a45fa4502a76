#pragma once

#include <PlatformFoundation/Scheduler.h>
#include <PlatformView/Binding.h>

#include <QUuid>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QAbstractButton;
class QVBoxLayout;

namespace Platform::View {
class ShadowLayer;
class TextView;
}

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

// The small floating capsule that says what was just done, with an Undo button.
class UndoPill final : public QWidget {
    Q_OBJECT

public:
    static constexpr int maximumWidth = 420;

    UndoPill(const QString& text, const QString& buttonID, std::function<void()> onUndo, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QAbstractButton* undoButton() const { return m_button; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void attachShadow();

    Platform::View::TextView* m_text;
    QAbstractButton* m_button;
    Platform::View::ShadowLayer* m_shadow = nullptr;
};

// Shows the pill for the task the owner just completed: floating at the bottom-leading corner of the
// content (screen) or standing above it (popover). The owner puts the task into `done` after a
// successful tick; the host clears it again after 5 s (restarted only when a different task comes in)
// or when Undo reopened the task. A refused undo (a store of a newer format) leaves the pill until its
// wait ends, so it never looks done.
class UndoPillHost final : public QWidget {
public:
    enum class Placement { screen, popover };
    static constexpr double visibleSeconds = 5;

    UndoPillHost(QWidget* content, Platform::View::State<std::shared_ptr<TaskItem>> done, bool cleared, QString buttonID,
                 Placement placement, QWidget* parent = nullptr);
    ~UndoPillHost() override;

    // Whether the next pill reads "Day cleared"; a screen whose ticks may or may not clear the day sets
    // it before it hands over the task.
    void setCleared(bool cleared) { m_cleared = cleared; }
    // Where the owner's ticks are, when not in the content the pill stands by (the panel's pill stands
    // by its actions, its ticks are in the rows above): a keyboard tick there moves the focus to Undo,
    // and it comes back there. None: the content.
    void setTickArea(QWidget* area) { m_tickArea = area; }

    // The pill on show; null when there is none or it is leaving.
    UndoPill* pill() const { return m_pill; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void taskChanged(const std::shared_ptr<TaskItem>& task);
    void undo();
    void placeFloatingPill();
    QString pillText(const TaskItem& task) const;
    // A tick made from the keyboard moves the focus to Undo; when the pill goes with the focus still on
    // it, the focus goes back into the content where the ticked row was.
    void takeFocusFromTick();
    void giveFocusBack();
    QWidget* tickArea() const;


    QWidget* m_content;
    Platform::View::State<std::shared_ptr<TaskItem>> m_done;
    bool m_cleared;
    QString m_buttonID;
    Placement m_placement;
    QVBoxLayout* m_stack = nullptr;
    QPointer<UndoPill> m_pill;
    QUuid m_shownID;
    std::shared_ptr<Platform::Scheduler> m_scheduler;
    Platform::Scheduler::Token m_wait = 0;
    QPointer<QWidget> m_tickArea;
    QPointer<QWidget> m_focusBack;
    int m_focusBackTop = 0;
};

} // namespace Halvorn::UI
