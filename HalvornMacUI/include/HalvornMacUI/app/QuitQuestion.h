#pragma once

#include <QDialog>

#include <vector>

class QAbstractButton;

namespace Halvorn {

namespace UI {
class StyledButton;
}

// The question asked before a user's quit, in the application's own look: its window colour in the
// light and dark schemes, its typeface at the user's text size, its buttons. "Cancel" comes first and
// is the default (Return and Escape both give it); "Quit" follows.
class QuitQuestion final : public QDialog {
    Q_OBJECT

public:
    explicit QuitQuestion(QWidget* parent = nullptr);

    QString text() const;
    QString informativeText() const;
    // Cancel, then Quit.
    std::vector<QAbstractButton*> buttons() const;
    QAbstractButton* defaultButton() const;
    // The button that answered, or none when the question was closed otherwise.
    QAbstractButton* clickedButton() const { return m_clicked; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void answer(QAbstractButton* button);

    QString m_text;
    QString m_informative;
    UI::StyledButton* m_cancel;
    UI::StyledButton* m_quit;
    QAbstractButton* m_clicked = nullptr;
};

} // namespace Halvorn
