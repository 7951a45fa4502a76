#pragma once

#include <PlatformFoundation/Date.h>

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QDialog;
class QLineEdit;

namespace Halvorn::UI {

class StyledButton;

// The sheet in which the user types a task of their own: a title and, when switched on, a due date
// and time. Add puts it among today's tasks as a manual task and closes the sheet; Cancel and Escape
// close it without a trace. The model context, now and the analytics sink come from the environment.
class AddTaskSheet final : public QWidget {
    Q_OBJECT

public:
    explicit AddTaskSheet(QWidget* parent = nullptr);

    // Shows a fresh sheet, window-modal over `parent`'s window, which provides its environment.
    static QDialog* present(QWidget* parent);

    // Adds the task when the trimmed title is not blank, reports it and closes; at most once.
    void add();

    // The date the picker holds, exactly, seconds included.
    Platform::Date due() const { return m_due; }

    // At least 320 wide, and wider where the controls need it (large text).
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool titleIsBlank() const;
    void updateControls();
    void showDueInPicker();
    void applyScheme();
    void close();

    QLineEdit* m_title;
    QCheckBox* m_hasDue;
    QDateTimeEdit* m_picker;
    StyledButton* m_cancel;
    StyledButton* m_add;
    Platform::Date m_due = Platform::Date::wallNow();
    bool m_shown = false;
    bool m_finished = false;
};

} // namespace Halvorn::UI
