/*
 * Checks which events set the idle time back to zero. Each table row runs one action on a line
 * edit in a shown window, and a single test body measures `idleSeconds()` before and after it.
 * Time comes from a variable that the test advances by hand, so the expected seconds are exact and
 * nothing has to sleep.
 */
#include "PlatformDesktop/IdleSource.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <functional>
#include <string>

using Platform::Desktop::IdleSource;

namespace {

// `isInput` says whether the action must count as the user's doing; `name` also becomes part of
// the test's name.
struct IdleCase {
    const char* name;
    std::function<void(QLineEdit&)> happen;
    bool isInput;
};

class IdleAfter : public ::testing::TestWithParam<IdleCase> {
protected:
    void SetUp() override
    {
        window.resize(300, 200);
        auto* layout = new QVBoxLayout(&window);
        field = new QLineEdit(&window);
        layout->addWidget(field);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Whatever showing the window sent is behind us before the clock starts.
        QCoreApplication::processEvents();
    }

    // The clock in seconds, read by the `IdleSource` through a callback; it moves only when the
    // test adds to it.
    double now = 1000;
    QWidget window;
    // Owned by `window`, its parent.
    QLineEdit* field = nullptr;
};

TEST_P(IdleAfter, InputStartsTheIdleTimeAgainAndNothingElseDoes)
{
    const IdleCase& row = GetParam();
    // Created after SetUp has shown the window and drained the queue, so those events are not
    // among the ones it sees.
    IdleSource idle([this] { return now; });
    // A first move puts the pointer somewhere, so that the rows can tell a move from a rest.
    QTest::mouseMove(field, QPoint(5, 5));
    EXPECT_EQ(idle.idleSeconds(), 0);
    now += 75;
    EXPECT_EQ(idle.idleSeconds(), 75);

    row.happen(*field);
    QCoreApplication::processEvents();
    // The action happens at 1075. Input gives 0 here and 5 after the next step; anything else
    // leaves the count from 1000 running, so 75 and then 80. The second reading shows that the
    // time goes on from the right start.
    EXPECT_EQ(idle.idleSeconds(), row.isInput ? 0 : 75);
    now += 5;
    EXPECT_EQ(idle.idleSeconds(), row.isInput ? 5 : 80);
}

void sendWheel(QLineEdit& field)
{
    const QPointF at(10, 10);
    // The angle delta of 120 is one notch of an ordinary wheel; the pixel delta stays empty.
    QWheelEvent wheel(at, field.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&field, &wheel);
}

void touch(QLineEdit& field)
{
    // Static, so that the device is registered once and serves later calls in the same process.
    static QPointingDevice* const screen = QTest::createTouchDevice();
    // The temporary sends its touch points when it is destroyed at the end of the statement, so
    // the press is delivered before the release begins.
    QTest::touchEvent(&field, screen).press(0, QPoint(10, 10));
    QTest::touchEvent(&field, screen).release(0, QPoint(10, 10));
}

void tabletPress(QLineEdit& field)
{
    const QPointF at(12, 8);
    QTabletEvent pen(QEvent::TabletPress, QPointingDevice::primaryPointingDevice(), at, field.mapToGlobal(at), 0.6,
                     0, 0, 0, 0, 0, Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
    QApplication::sendEvent(&field, &pen);
}

void typeThroughAnInputMethod(QLineEdit& field)
{
    // Committed text arrives with no key event at all, so watching keys alone would miss it.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("é"));
    QApplication::sendEvent(&field, &composed);
}

// What Qt itself sends when a widget appears under a pointer that does not move.
void moveToWhereThePointerRests(QLineEdit& field)
{
    // Must stay the position of the test's first move, (5, 5). The "mouseMove" row goes to (40,
    // 12) instead and so counts as input.
    const QPointF at(5, 5);
    QMouseEvent rest(QEvent::MouseMove, at, field.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&field, &rest);
}

void fireATimer(QLineEdit& field)
{
    bool fired = false;
    // `fired` is captured by reference, so the function must not return before the shot has run;
    // the loop sees to that and sleeps between events.
    QTimer::singleShot(0, &field, [&] { fired = true; });
    while (!fired)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// GoogleTest needs row names that are unique and made of letters, digits or underscores. The
// resize row must ask for a size other than the 300 by 200 of SetUp, or nothing would change.
INSTANTIATE_TEST_SUITE_P(
    Events, IdleAfter,
    ::testing::Values(
        IdleCase{"keyClick", [](QLineEdit& field) { QTest::keyClick(&field, Qt::Key_A); }, true},
        IdleCase{"keyRelease", [](QLineEdit& field) { QTest::keyRelease(&field, Qt::Key_Shift); }, true},
        IdleCase{"mouseClick", [](QLineEdit& field) { QTest::mouseClick(&field, Qt::LeftButton); }, true},
        IdleCase{"mouseDoubleClick", [](QLineEdit& field) { QTest::mouseDClick(&field, Qt::LeftButton); }, true},
        IdleCase{"mouseMove", [](QLineEdit& field) { QTest::mouseMove(&field, QPoint(40, 12)); }, true},
        IdleCase{"wheel", sendWheel, true},
        IdleCase{"touch", touch, true},
        IdleCase{"tabletPress", tabletPress, true},
        IdleCase{"inputMethodText", typeThroughAnInputMethod, true},
        IdleCase{"timer", fireATimer, false},
        IdleCase{"repaint", [](QLineEdit& field) { field.window()->repaint(); }, false},
        IdleCase{"update", [](QLineEdit& field) { field.window()->update(); }, false},
        IdleCase{"textSetByTheProgram", [](QLineEdit& field) { field.setText(QStringLiteral("typed by code")); }, false},
        IdleCase{"resize", [](QLineEdit& field) { field.window()->resize(320, 240); }, false},
        IdleCase{"moveToWhereThePointerRests", moveToWhereThePointerRests, false}),
    [](const ::testing::TestParamInfo<IdleCase>& info) { return std::string(info.param.name); });

} // namespace
