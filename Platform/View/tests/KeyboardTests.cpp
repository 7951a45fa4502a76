/*
 * Sends synthetic key presses to real widgets to check how Return, Enter, Space and Escape act on
 * the control that has the focus. Each test starts from a KeyWindow, which turns on the focus
 * rings and the Return handling before any control is created, then focuses a control as Tab would
 * and sends it a key. The expected counts are exact, so a key handled twice fails as clearly as
 * one not handled. The last test goes on to a Navigator, where Return pushes a page, Escape pops
 * it, and the focus has to follow both ways.
 */
#include <PlatformView/Colors.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Keyboard.h>
#include <PlatformView/Navigation.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace Platform::View;

namespace {

// A shown, active window whose controls take keys.
struct KeyWindow {
    // Neither of the first two calls is given a window, and both run again for each test in the
    // same process. Repeating them must not make one key press count twice.
    KeyWindow()
    {
        showFocusRings(DynamicColor{QColor(Qt::blue), QColor(Qt::blue)});
        pressButtonsWithReturn();
        window->resize(300, 200);
        window->show();
        // Qt gives the keyboard focus only to widgets of the active window; setFocus in an
        // inactive one is merely remembered, and QApplication::focusWidget() would not report the
        // control.
        QApplication::setActiveWindow(window.get());
    }
    // Owns the window and, through Qt's parent links, the controls the tests create with plain
    // new. Those must not be deleted by hand.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
};

struct ReturnCase {
    // Becomes the last part of the test's name, so it has to be unique in the suite and use only
    // characters gtest accepts there.
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
};

class ReturnOnAButton : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(ReturnOnAButton, PressesItAsSpaceDoes)
{
    const ReturnCase& c = GetParam();
    KeyWindow w;
    auto* button = new QToolButton(w.window.get());
    button->setFocusPolicy(Qt::StrongFocus);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    button->setFocus(Qt::TabFocusReason);
    // keyClick sends both press and release. A button clicks for Space on the release, so the
    // count is final only after both.
    QTest::keyClick(button, c.key, c.modifiers);
    EXPECT_EQ(clicks, c.clicks);
}

// Enter carries KeypadModifier because Qt reports the number pad's key that way, and it still has
// to press. Shift is a real modifier, so Shift+Return expects 0 clicks.
INSTANTIATE_TEST_SUITE_P(Keys, ReturnOnAButton,
                         ::testing::Values(ReturnCase{"Return", Qt::Key_Return, Qt::NoModifier, 1},
                                           ReturnCase{"Enter", Qt::Key_Enter, Qt::KeypadModifier, 1},
                                           ReturnCase{"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, 0},
                                           ReturnCase{"Space", Qt::Key_Space, Qt::NoModifier, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReturnOnOtherControls, FieldsAndADialogsDefaultButtonKeepTheirOwnReturn)
{
    KeyWindow w;
    auto* field = new QLineEdit(w.window.get());
    field->show();
    int returns = 0;
    QObject::connect(field, &QLineEdit::returnPressed, [&returns] { ++returns; });
    field->setFocus(Qt::TabFocusReason);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(returns, 1);

    auto* check = new QCheckBox(QStringLiteral("Sound"), w.window.get());
    check->show();
    check->setFocus(Qt::TabFocusReason);
    // The box starts unchecked, so this also shows a single toggle: two would leave it unchecked
    // again.
    QTest::keyClick(check, Qt::Key_Return);
    EXPECT_TRUE(check->isChecked()) << "a check box toggles as with Space";

    // A push button that is a dialog's default handles Return itself, once.
    auto* fallback = new QPushButton(QStringLiteral("OK"), w.window.get());
    fallback->setDefault(true);
    fallback->show();
    int presses = 0;
    QObject::connect(fallback, &QAbstractButton::clicked, [&presses] { ++presses; });
    fallback->setFocus(Qt::TabFocusReason);
    QTest::keyClick(fallback, Qt::Key_Return);
    // 2 here would mean that the button's own handling and the added Return handling both pressed
    // it.
    EXPECT_EQ(presses, 1);
}

// A page opened from the keyboard takes the focus on its first control; Escape leaves it and the focus
// goes back to the control that opened it.
TEST(NavigationKeys, EscapeLeavesAPushedPageAndTheFocusReturns)
{
    KeyWindow w;
    auto* layout = new QVBoxLayout(w.window.get());
    auto* root = new QWidget;
    auto* rootColumn = new QVBoxLayout(root);
    auto* first = new QToolButton(root);
    auto* opener = new QToolButton(root);
    for (QToolButton* button : {first, opener}) {
        button->setFocusPolicy(Qt::StrongFocus);
        rootColumn->addWidget(button);
    }
    // Builds the page for a pushed path element. The object name lets the test recognise the
    // button by focus alone, since it keeps no pointer to it.
    Navigator<int> navigator(root, [](const int&) {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* back = new QToolButton(page);
        back->setObjectName(QStringLiteral("back"));
        back->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(back);
        return page;
    });
    layout->addWidget(navigator.widget());
    QObject::connect(opener, &QAbstractButton::clicked, [&navigator] { navigator.push(1); });
    // A layout shows widgets added to an already visible window through a queued call. Without
    // this turn the opener would still be hidden and could not take the focus.
    QApplication::processEvents();

    opener->setFocus(Qt::TabFocusReason);
    // The click, the push and the move of the focus all have to happen inside this call, as no
    // events are processed before the checks.
    QTest::keyClick(opener, Qt::Key_Return);
    ASSERT_EQ(navigator.path().size(), 1u);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("back")) << "the page's first control";

    // Escape goes to the focused button on the page, not to the navigator, so it has to take
    // effect from wherever the focus is.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(navigator.path().empty());
    EXPECT_EQ(QApplication::focusWidget(), opener);
    ASSERT_NE(currentFocusRing(), nullptr);
    EXPECT_EQ(currentFocusRing()->control(), opener) << "the keyboard's ring comes back with it";

    QTest::keyClick(opener, Qt::Key_Escape);
    EXPECT_TRUE(navigator.path().empty()) << "Escape on the root leaves nothing";
}

} // namespace
