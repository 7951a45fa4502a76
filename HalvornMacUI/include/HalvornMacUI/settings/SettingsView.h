#pragma once

#include "HalvornMacUI/model/Connection.h"
#include "HalvornMacUI/guides/GuideOpener.h"

#include <HalvornEngine/EngineSettings.h>
#include <HalvornLocalStore/ConversationLabel.h>
#include <HalvornSystem/CalendarInfo.h>

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QTimeEdit>
#include <QUrl>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPlainTextEdit;
class QVBoxLayout;

namespace Platform::View {
class TextView;
}

namespace Halvorn {

class AppModel;
class MoveToApplicationsLine;
class UpdateAvailableLine;

// An on-off switch with its title at the leading edge and, when given, a symbol before it; the switch
// itself sits at the trailing edge, in the accent while on.
class SettingsSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(const QString& title, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    // A line under the title in the secondary style, cut short with "…" to its room; also what a
    // screen reader says after the title. Empty for none.
    void setDetail(const QString& detail);
    const QString& detail() const { return m_detail; }
    // Makes the switch a row of a card's list by itself, as a row holding it would be: 8 above and
    // below it, and a hairline above all that unless it is the list's first row. Long lists of
    // switches lay out and come up in a fraction of the time a row of three widgets each takes.
    void setListRow(bool first);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    // A long title wraps onto further lines rather than being cut.
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Only the switch and its title take clicks, not the room around them in a list row.
    bool hitButton(const QPoint& position) const override;

private:
    QSizeF track() const;
    double textWidth(double width) const;
    int contentHeightForWidth(int width) const;
    double titleHeight(double room) const;
    QFont detailFont() const;
    double detailHeight() const;
    // How far the title advances on one line, and the height of that line when it is known without
    // laying the title out.
    double titleAdvance() const;
    std::optional<double> oneLineHeight() const;
    void pointAt(QPoint position);
    void forgetSizesIfRetitled() const;
    const QFont& titleFont() const;

    QString m_symbol;
    QString m_detail;
    bool m_hairline = false;
    // The size hints and the last few heights asked for (width, height), for the title and font they
    // were worked out for.
    struct HeightCache {
        QString text;
        std::array<std::pair<int, int>, 4> heights{{{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}};
        std::size_t next = 0;
        std::optional<QSize> hint;
        std::optional<QSize> minimumHint;
        std::optional<QFont> font;
        // The title laid out with no limit on its width.
        std::optional<QSizeF> unwrapped;
        std::optional<double> advance;
        // Negative when the title's line height is not simply the font's.
        std::optional<double> lineHeight;
    };
    mutable HeightCache m_heightCache;
};

// A time field that hands on a time only once it is meant: while a section's digits could still go on
// (a "1" that may become "17"), the value waits until the next digit, another section or the end of
// the edit, or the field's window closing (what it shows is what the user leaves). Arrow keys and the
// mouse wheel hand on every step.
class WorkingTimeEdit final : public QTimeEdit {
    Q_OBJECT

public:
    explicit WorkingTimeEdit(QWidget* parent = nullptr);
    // Shows a time without handing it on.
    void showTime(QTime time);

    // As tall as the other fields at the text size, as wide as the widest time it can show.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void committed(QTime time);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void stepBy(int steps) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool sectionMayGoOn() const;
    void commitPending();

    bool m_typing = false;
    bool m_pending = false;
};

// One weekday of the working hours: a switch with the day's full name in the user's language, then
// either "Start" "to" "End" time fields or "Not working". Weekday numbers run 1 (Sunday) to 7.
class WorkingDayRow final : public QWidget {
    Q_OBJECT

public:
    WorkingDayRow(int weekday, AppModel& model, QWidget* parent = nullptr);

    int weekday() const { return m_weekday; }
    SettingsSwitch* daySwitch() const { return m_switch; }
    WorkingTimeEdit* startEdit() const { return m_start; }
    WorkingTimeEdit* endEdit() const { return m_end; }
    Platform::View::TextView* notWorking() const { return m_off; }

    // Shows what the model's settings hold for the day.
    void showStored();

private:
    // The day's hours in the model's settings; none while it is not a working day.
    std::optional<DayHours> storedHours() const;
    void setWorking(bool working);
    void setTime(bool start, QTime time);
    void write(const EngineSettings& settings);

    int m_weekday;
    QPointer<AppModel> m_model;
    SettingsSwitch* m_switch = nullptr;
    QWidget* m_times = nullptr;
    WorkingTimeEdit* m_start = nullptr;
    WorkingTimeEdit* m_end = nullptr;
    Platform::View::TextView* m_off = nullptr;
    // The hours the row was last set to show.
    std::optional<DayHours> m_shown;
};

// The "About me" editor with its hint and character counter. The text comes from the settings once, at
// the first show; from then on the editor shows what was typed, and every edit that differs from the
// stored text is stored.
class AboutMeField final : public QWidget {
    Q_OBJECT

public:
    explicit AboutMeField(AppModel& model, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return m_editor; }
    // "n/300".
    QString counterText() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void textChanged();

    QPointer<AppModel> m_model;
    QPlainTextEdit* m_editor = nullptr;
    QWidget* m_counter = nullptr;
    bool m_loaded = false;
    bool m_cutting = false;
};

// One connection line: the state's dot, the source's title over its status line (and a progress bar
// while Mail downloads), then "How to" when there is a help page and the fix's button when there is a fix.
class ConnectionRow final : public QWidget {
    Q_OBJECT

public:
    ConnectionRow(const Connection& connection, std::optional<QUrl> helpURL, std::function<void()> onFix,
                  QWidget* parent = nullptr);

    const Connection& connection() const { return m_connection; }

private:
    Connection m_connection;
};

// The settings screen: connections, about me, working hours, sound, hidden conversations, calendars and
// the links to the site, one column at most 720 wide. The two lists are read anew each time the screen
// is shown by the program (coming back from a minimised window reads nothing).
class SettingsView final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsView(AppModel& model, QWidget* parent = nullptr);
    ~SettingsView() override;

    const std::vector<ConversationLabel>& conversations() const { return m_conversations; }
    const QList<CalendarInfo>& calendars() const { return m_calendars; }
    void loadLists();
    // Sends a connection's fix to the guides of the environment (a guide window of our own when none).
    void openFix(ConnectionFix fix);

    static constexpr int columnWidth = 720;

protected:
    void showEvent(QShowEvent* event) override;
    // Tab and Shift-Tab go through the controls in reading order (rows remade later, the connection
    // lines among them, would otherwise come last); past the first or last, on to the rest of the
    // window.
    bool focusNextPrevChild(bool next) override;

private:
    void write(const EngineSettings& settings);
    void showNotices();
    void showConnections();
    void showConversations();
    void showCalendars();
    void showChoices();
    GuideOpener& guides();

    QPointer<AppModel> m_model;
    std::vector<ConversationLabel> m_conversations;
    QList<CalendarInfo> m_calendars;
    std::shared_ptr<GuideOpener> m_ownGuides;

    QWidget* m_updateSection = nullptr;
    UpdateAvailableLine* m_updateLine = nullptr;
    QWidget* m_moveSection = nullptr;
    MoveToApplicationsLine* m_moveLine = nullptr;
    QVBoxLayout* m_connectionRows = nullptr;
    QVBoxLayout* m_conversationRows = nullptr;
    QVBoxLayout* m_calendarRows = nullptr;
    std::vector<WorkingDayRow*> m_days;
    SettingsSwitch* m_sound = nullptr;
    std::vector<std::pair<QString, SettingsSwitch*>> m_conversationSwitches;
    std::vector<std::pair<QString, SettingsSwitch*>> m_calendarSwitches;
};

} // namespace Halvorn
