/*
 * Asks whether to quit, in a fixed-size dialog that favours Cancel. Both buttons lead to answer,
 * which records the button and then ends the dialog as accepted or rejected. The Return key takes
 * the same path by clicking a button, so mouse and keyboard give the same result.
 */
#include "HalvornMacUI/app/QuitQuestion.h"

#include <HalvornUI/components/AppIconView.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/Styles.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace Halvorn {

namespace {

// As wide as a desktop alert: the explanation takes a few lines, not one long one.
constexpr int questionTextWidth = 300;

} // namespace

QuitQuestion::QuitQuestion(QWidget* parent)
    : QDialog(parent)
    , m_text(QStringLiteral("Quit Halvorn?"))
    , m_informative(QStringLiteral("While it's off, Halvorn won't find new tasks in your messages. It starts again the next time "
                                   "you log in or open it."))
{
    using Platform::View::TextStyle;
    using Platform::View::TextView;
    Platform::View::showFocusRings(UI::Palette::accent());
    setObjectName(QStringLiteral("quitGuard.alert"));
    setWindowTitle(QStringLiteral("Halvorn"));
    // A question of fixed size: the frame offers closing (which cancels), not minimising or a larger size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The dialog draws its words in child views, so assistive technology gets the question as the
    // name and the explanation as the description.
    setAccessibleName(m_text);
    setAccessibleDescription(m_informative);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(16);
    auto* icon = new UI::AppIconView(48, this);
    Platform::View::markDecorative(icon);
    row->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    auto* heading = new TextView(m_text, TextStyle::body, this);
    heading->setTextStyle(TextStyle::body, QFont::Bold);
    heading->setHeading(true);
    // The heading and the explanation share one fixed width, so both wrap at the same edge and
    // their heights follow from it.
    heading->setFixedWidth(questionTextWidth);
    column->addWidget(heading);
    auto* explanation = new TextView(m_informative, TextStyle::body, this);
    explanation->setFixedWidth(questionTextWidth);
    column->addWidget(explanation);
    column->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // The default answer keeps Halvorn running, so it is the one drawn in the accent.
    m_cancel = new UI::PrimaryButton(QStringLiteral("Cancel"), this);
    Platform::View::identify(m_cancel, QStringLiteral("quitGuard.cancelButton"), QStringLiteral("Cancel"));
    m_quit = new UI::SecondaryButton(QStringLiteral("Quit"), this);
    Platform::View::identify(m_quit, QStringLiteral("quitGuard.quitButton"), QStringLiteral("Quit"));
    for (UI::StyledButton* button : {m_cancel, m_quit}) {
        // Strong focus lets Tab reach both buttons, which keyPressEvent depends on when it looks
        // up the focused one.
        button->setFocusPolicy(Qt::StrongFocus);
        buttons->addWidget(button, 0, Qt::AlignVCenter);
        connect(button, &QAbstractButton::clicked, this, [this, button] { answer(button); });
    }
    setTabOrder(m_cancel, m_quit);
    column->addLayout(buttons);
    row->addLayout(column, 1);
    // The dialog keeps to its layout's size hint: the user can't resize it, and it follows when
    // the contents need more room.
    row->setSizeConstraint(QLayout::SetFixedSize);

    // paintEvent resolves the background colour each time it runs, so a change of scheme needs
    // only a repaint.
    Platform::View::Environment::observe<Platform::View::ColorScheme>(
        this, Platform::View::colorScheme, [this](const Platform::View::ColorScheme&) { update(); });
}

QString QuitQuestion::text() const
{
    return m_text;
}

QString QuitQuestion::informativeText() const
{
    return m_informative;
}

std::vector<QAbstractButton*> QuitQuestion::buttons() const
{
    // The order is a rule: QuitGuard::confirmWithAlert takes the last button as Quit.
    return {m_cancel, m_quit};
}

QAbstractButton* QuitQuestion::defaultButton() const
{
    return m_cancel;
}

void QuitQuestion::answer(QAbstractButton* button)
{
    // Recorded before the dialog ends, because the caller reads it as soon as exec() returns. A
    // button other than Quit rejects.
    m_clicked = button;
    if (button == m_quit)
        accept();
    else
        reject();
}

void QuitQuestion::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), UI::Palette::windowBackground().resolved(this));
}

void QuitQuestion::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each show puts the focus on Cancel, so pressing Return straight away keeps Halvorn running.
    m_cancel->setFocus(Qt::ActiveWindowFocusReason);
}

void QuitQuestion::keyPressEvent(QKeyEvent* event)
{
    // Return presses the button that has the focus, as Space does, and the default one otherwise.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Only a focused Quit is clicked as Quit. With the focus on Cancel, on another widget or
        // nowhere, the comparison fails and Cancel is clicked.
        auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
        (focused == m_quit ? m_quit : m_cancel)->click();
        // Returning here keeps QDialog's own handling of Return from running as well.
        event->accept();
        return;
    }
    // Escape rejects, as for any dialog.
    QDialog::keyPressEvent(event);
}

} // namespace Halvorn
