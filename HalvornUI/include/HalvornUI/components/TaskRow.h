#pragma once

#include "HalvornUI/components/TickButton.h"

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

// The rules of a task row: how its tick looks, what it says and which day text it shows.
namespace TaskRow {

// done, then urgent while the task is due within three hours of now (overdue included), else open.
TickButton::Appearance tickAppearance(const TaskItem& task, Platform::Date now);
// "Done" or "Mark done".
QString tickLabel(const TaskItem& task);

struct DayText {
    QString text;
    // Drawn in the urgent colour and semibold.
    bool urgent = false;
    friend bool operator==(const DayText&, const DayText&) = default;
};
// "Tomorrow" for a deferred task whatever its due date, else the due day, else none. Urgent only
// for a task that is not done.
std::optional<DayText> dayText(const TaskItem& task, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

} // namespace TaskRow

} // namespace Halvorn::UI

#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/effects/RewardFeedback.h"

#include <PlatformStore/Observation.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Motion.h>
#include <PlatformView/WrappedText.h>

#include <QAbstractButton>
#include <functional>
#include <memory>
#include <variant>

class QBoxLayout;
class QSpacerItem;

namespace Platform::View {
class TextView;
}

namespace Halvorn::UI {

// Pushes a route on the navigation stack that encloses a widget; unset outside one. The same value as
// openRoute, so that the window sets one value for every link of its screens.
inline const auto& pushRoute = openRoute;

// A task's title, greyed and struck through once done; the strike grows from the leading edge with
// the row's motion mode.
class StruckTitle final : public QWidget {
public:
    StruckTitle(const QString& title, bool struck, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    // Animates by the motion mode read from the environment when animated is true.
    void setStruck(bool struck, bool animated = true);
    bool isStruck() const { return m_struck; }
    // How far the strike reaches across, 0 to 1.
    double strikeProgress() const { return m_strike.value(); }
    // Each laid-out line from its leading end (the interface's leading edge) to its trailing end, at the
    // height of the strike, in widget coordinates.
    std::vector<QLineF> lineSpans() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QFont titleFont() const;
    // The title shaped in its font, kept until either changes.
    const Platform::View::WrappedText& wrapped() const;
    void forgetLayout();

    QString m_title;
    bool m_struck;
    Platform::View::AnimatedValue m_strike; // 0 none, 1 whole width
    Platform::View::AnimatedValue m_grey;   // 0 primary, 1 secondary
    mutable std::optional<std::pair<int, int>> m_heightCache; // width, height
    mutable std::optional<QFont> m_font;
    mutable std::optional<Platform::View::WrappedText> m_wrapped;
};

// One task in a list: its tick, its title and its source and day. Ticking only calls onTick; the
// text area opens the task by the owner's action or by pushing its route. The row follows its task's
// record, so a task done elsewhere turns this same row done.
class TaskRowView final : public QWidget {
    Q_OBJECT

public:
    struct OpenAction {
        std::function<void()> action;
    };
    struct OpenLink {};
    using Open = std::variant<OpenAction, OpenLink>;

    TaskRowView(std::shared_ptr<TaskItem> task, Platform::Date now, const QString& tickID, const QString& rowID, Open open,
                std::function<void()> onTick, QWidget* parent = nullptr);

    void setNow(Platform::Date now);
    void refresh();
    // Room kept clear at the trailing end of the source and day line, for a control laid over the row's
    // end; the title keeps its width.
    void setTrailingRoom(int room);

    TickButton* tick() const { return m_tick; }
    QAbstractButton* openControl() const { return m_open; }
    StruckTitle* title() const { return m_title; }
    Platform::View::TextView* sourceText() const { return m_source; }
    Platform::View::TextView* dayTextView() const { return m_day; }
    const std::shared_ptr<TaskItem>& task() const { return m_task; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyTypeSize();

    std::shared_ptr<TaskItem> m_task;
    Platform::Date m_now;
    Open m_openKind;
    std::function<void()> m_onTick;
    TickButton* m_tick;
    QAbstractButton* m_open;
    StruckTitle* m_title;
    QBoxLayout* m_detail;
    QWidget* m_spacer;
    QSpacerItem* m_trailingRoom;
    Platform::View::TextView* m_source;
    Platform::View::TextView* m_day;
    Platform::Store::Observation m_observation;
};

} // namespace Halvorn::UI
