/*
 * Checks when quitting has to ask the user, and the dialog that asks. The first tests call the
 * decision functions directly. The later ones open the real dialog, which blocks the caller until
 * it is answered, so a zero-delay timer is set beforehand and its callback runs in the dialog's
 * own event loop. The callback inspects the dialog and then answers or closes it; its findings go
 * into locals of the test, which are compared once the blocking call has returned.
 */
#include "HalvornMacUI/app/QuitGuard.h"
#include "HalvornMacUI/app/QuitQuestion.h"

#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/Styles.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace Halvorn;
using QuitGuard::fourCharCode;
using Platform::Desktop::SystemQuit;

namespace {

// One call of needsConfirmation: its three arguments and the result it must give.
struct ConfirmationCase {
    const char* name;
    // False stands for setup still going on; then nothing is asked, whatever the reason.
    bool ask;
    // When true it suppresses the question even though ask is true.
    bool flag;
    // Empty when the quit carries no reason code. That counts as a user's quit and is asked about.
    std::optional<QuitGuard::QuitReason> reason;
    bool expected;
};

class NeedsConfirmation : public ::testing::TestWithParam<ConfirmationCase> {};

TEST_P(NeedsConfirmation, AsksOnlyAUserAfterSetup)
{
    const auto& c = GetParam();
    EXPECT_EQ(QuitGuard::needsConfirmation(c.ask, c.flag, c.reason), c.expected);
}

// With ask true and flag false, the reason alone decides: "logo" is a system reason and gives
// false, while "quit" is a code outside the set and gives true, as no reason does. With ask false,
// "quit" gives false as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, NeedsConfirmation,
    ::testing::Values(ConfirmationCase{"duringSetup", false, false, std::nullopt, false},
                      ConfirmationCase{"flagSet", true, true, std::nullopt, false},
                      ConfirmationCase{"noReason", true, false, std::nullopt, true},
                      ConfirmationCase{"logOut", true, false, fourCharCode("logo"), false},
                      ConfirmationCase{"reallyLogOut", true, false, fourCharCode("rlgo"), false},
                      ConfirmationCase{"restartDialog", true, false, fourCharCode("rrst"), false},
                      ConfirmationCase{"shutdownDialog", true, false, fourCharCode("rsdn"), false},
                      ConfirmationCase{"restart", true, false, fourCharCode("rest"), false},
                      ConfirmationCase{"shutDown", true, false, fourCharCode("shut"), false},
                      ConfirmationCase{"anotherCode", true, false, fourCharCode("quit"), true},
                      ConfirmationCase{"anotherCodeDuringSetup", false, false, fourCharCode("quit"), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuitGuard, FourCharacterCodesAreBigEndian)
{
    // The first character lands in the highest byte: l is 6C, o is 6F, g is 67 and o is 6F again.
    EXPECT_EQ(fourCharCode("logo"), 0x6C6F676Fu);
    // The six are the codes that the table above expects to pass without a question: logo, rlgo,
    // rrst, rsdn, rest and shut.
    EXPECT_EQ(QuitGuard::systemQuitReasons().size(), 6u);
    // Each SystemQuit value must map into that set; one that did not would be taken for a user's
    // quit and bring up the question.
    for (SystemQuit quit : {SystemQuit::sessionEnd, SystemQuit::terminateSignal, SystemQuit::hangupSignal,
                            SystemQuit::interruptSignal})
        EXPECT_TRUE(QuitGuard::systemQuitReasons().contains(QuitGuard::reasonCode(quit)));
}

TEST(QuitGuard, SystemQuitsAndSetupNeverCallTheQuestion)
{
    int asked = 0;
    // Counts the call and then answers no, so a true result below cannot have come from the
    // question.
    const auto confirm = [&] { return ++asked, false; };
    EXPECT_TRUE(QuitGuard::shouldTerminate(true, SystemQuit::terminateSignal, confirm));
    EXPECT_TRUE(QuitGuard::shouldTerminate(true, SystemQuit::sessionEnd, confirm));
    EXPECT_TRUE(QuitGuard::shouldTerminate(false, std::nullopt, confirm));
    EXPECT_EQ(asked, 0);
    // A user's quit after setup does ask, and the refusal is passed through as the result.
    EXPECT_FALSE(QuitGuard::shouldTerminate(true, std::nullopt, confirm));
    EXPECT_EQ(asked, 1);
}

// The question on screen; any other modal window is closed, so that a failure cannot hold the test.
QuitQuestion* questionShown()
{
    QWidget* modal = QApplication::activeModalWidget();
    auto* question = qobject_cast<QuitQuestion*>(modal);
    // ADD_FAILURE records the failure without leaving the function, so the foreign window can
    // still be closed. The caller gets null and must return at once.
    if (!question) {
        ADD_FAILURE() << "the modal window is " << (modal ? modal->metaObject()->className() : "none");
        if (modal)
            modal->close();
    }
    return question;
}

// Copies of what the dialog showed, so that they can be compared after it has gone.
struct AlertSeen {
    QString text;
    QString informative;
    QStringList buttons;
    QString defaultButton;
};

class RealAlert : public ::testing::TestWithParam<const char*> {};

TEST_P(RealAlert, ShowsTheQuestionAndQuitsOnlyOnQuit)
{
    const QString answer = QString::fromLatin1(GetParam());
    AlertSeen seen;
    bool quits = false;
    {
        // Filled by the callback through its reference capture while shouldTerminate blocks, and
        // copied to the outer variable once that has returned.
        AlertSeen inside;
        // Runs inside the alert's own event loop, once it is up.
        QTimer::singleShot(0, [&] {
            auto* box = questionShown();
            if (!box)
                return;
            inside.text = box->text();
            inside.informative = box->informativeText();
            for (QAbstractButton* button : box->buttons())
                inside.buttons.append(button->text());
            inside.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            // The button is found by its text, so the test parameter must match a label exactly.
            // The click ends the dialog and lets shouldTerminate return.
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer)
                    button->click();
            }
        });
        // Without a confirm argument the real dialog comes up, and this call does not return until
        // the callback has answered it.
        quits = QuitGuard::shouldTerminate(true, std::nullopt);
        seen = inside;
    }
    EXPECT_EQ(seen.text, QStringLiteral("Quit Halvorn?"));
    EXPECT_EQ(seen.informative, QStringLiteral("While it's off, Halvorn won't find new tasks in your messages. It "
                                               "starts again the next time you log in or open it."));
    // List comparison is ordered, so Cancel has to come before Quit.
    EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Quit")}));
    EXPECT_EQ(seen.defaultButton, QStringLiteral("Cancel"));
    // The parameter "Quit" must give true and "Cancel" false.
    EXPECT_EQ(quits, answer == u"Quit");
}

INSTANTIATE_TEST_SUITE_P(Answers, RealAlert, ::testing::Values("Cancel", "Quit"));

// The question reads as the other windows do: their typeface at the body size, following the type size
// the desktop gives its window.
class AlertLook : public ::testing::TestWithParam<Platform::View::TypeSize> {};

TEST_P(AlertLook, SpeaksInTheInterfaceFontAtTheTypeSize)
{
    const Platform::View::TypeSize size = GetParam();
    // QFontInfo describes the font really used after matching, not the one requested, so both
    // sides are compared as drawn.
    const QFontInfo expected(Platform::View::font(Platform::View::TextStyle::body, size));
    QStringList faults;
    int texts = 0;
    QTimer::singleShot(0, [&] {
        auto* box = questionShown();
        if (!box)
            return;
        // The size is set on a dialog already showing; the events are then processed so that the
        // change takes effect before any font is read.
        Platform::View::Environment::set(box, Platform::View::typeSize, size);
        QCoreApplication::processEvents();
        std::vector<std::pair<QString, QFont>> shown;
        for (auto* text : box->findChildren<Platform::View::TextView*>())
            if (!text->text().isEmpty() && text->isVisible())
                shown.emplace_back(text->text(), text->currentFont());
        // The cast relies on the buttons being StyledButtons, which the QuestionLook test
        // verifies.
        for (QAbstractButton* button : box->buttons())
            shown.emplace_back(button->text(), static_cast<UI::StyledButton*>(button)->labelFont());
        for (const auto& [text, font] : shown) {
            ++texts;
            // Point sizes are fractional, so they may differ by up to 0.01 before it counts as a
            // fault.
            const QFontInfo drawn(font);
            if (drawn.family() != expected.family() || std::abs(drawn.pointSizeF() - expected.pointSizeF()) > 0.01)
                faults << QStringLiteral("%1: %2 %3 pt").arg(text, drawn.family()).arg(drawn.pointSizeF());
        }
        // Ends the dialog's event loop; confirmWithAlert below would otherwise never return.
        box->reject();
    });
    QuitGuard::confirmWithAlert();
    // Without this count, a search that found no texts would leave the fault list empty and pass.
    EXPECT_EQ(texts, 4) << "the question, its explanation and the two buttons";
    EXPECT_EQ(faults.join(QLatin1Char('\n')).toStdString(), "")
        << "expected " << expected.family().toStdString() << " " << expected.pointSizeF() << " pt";
}

INSTANTIATE_TEST_SUITE_P(TypeSizes, AlertLook,
                         ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3),
                         [](const auto& info) { return info.param == Platform::View::TypeSize::large ? std::string("Default") : std::string("Largest"); });

// The question is the application's own dialog, not the desktop's stock message box: its window
// colour light and dark, its buttons (the default one in the accent), names a screen reader says.
class QuestionLook : public ::testing::TestWithParam<Platform::View::ColorScheme> {};

TEST_P(QuestionLook, IsTheApplicationsOwnDialogInEitherScheme)
{
    const Platform::View::ColorScheme scheme = GetParam();
    const QString name = scheme == Platform::View::ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
    QStringList faults;
    QTimer::singleShot(0, [&] {
        // Taken directly rather than through questionShown, so that a picture is saved even when
        // some other window came up.
        QWidget* modal = QApplication::activeModalWidget();
        // Inside the lambda this leaves only the callback; the failure is still recorded against
        // the test.
        ASSERT_NE(modal, nullptr);
        QDir().mkpath(Platform::View::Testing::Harness::screenshotDirectory());
        const QImage picture = Platform::View::renderWidget(modal, modal->size(), scheme, 2.0);
        picture.save(Platform::View::Testing::Harness::screenshotDirectory() + QStringLiteral("/quit-question-%1.png").arg(name));
        auto* question = qobject_cast<QuitQuestion*>(modal);
        if (!question) {
            faults << QStringLiteral("the question is a %1").arg(QString::fromLatin1(modal->metaObject()->className()));
            // A window of another class is closed here as well, since the test is blocked until it
            // goes.
            modal->close();
            return;
        }
        // Four pixels in from the left edge at half height, where only the bare window background
        // should show.
        const QColor background = picture.pixelColor(4, picture.height() / 2);
        if (background != UI::Palette::windowBackground().resolved(scheme))
            faults << QStringLiteral("background %1").arg(background.name());
        // Gathered in the order of the buttons and compared as a list, so both the spoken names
        // and their order count.
        QStringList names;
        for (QAbstractButton* button : question->buttons()) {
            if (!qobject_cast<UI::StyledButton*>(button))
                faults << QStringLiteral("%1 is a %2").arg(button->text(), QString::fromLatin1(button->metaObject()->className()));
            names << QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
        }
        if (names != QStringList{QStringLiteral("Cancel"), QStringLiteral("Quit")})
            faults << QStringLiteral("buttons named %1").arg(names.join(u", "));
        // A missing default button, one of another class and one of another kind all end in the
        // same fault, because qobject_cast passes null through.
        auto* primary = qobject_cast<UI::StyledButton*>(question->defaultButton());
        if (!primary || primary->kind() != UI::StyledButton::Kind::primary)
            faults << QStringLiteral("the default button is not drawn in the accent");
        if (QAccessible::queryAccessibleInterface(question)->text(QAccessible::Name) != u"Quit Halvorn?")
            faults << QStringLiteral("the window is named \"%1\"").arg(QAccessible::queryAccessibleInterface(question)->text(QAccessible::Name));
        question->reject();
    });
    QuitGuard::confirmWithAlert();
    EXPECT_EQ(faults.join(QLatin1Char('\n')).toStdString(), "");
}

INSTANTIATE_TEST_SUITE_P(Schemes, QuestionLook,
                         ::testing::Values(Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark),
                         [](const auto& info) { return info.param == Platform::View::ColorScheme::dark ? std::string("Dark") : std::string("Light"); });

// Keys alone answer the question: Return takes the default (Cancel), Escape cancels, and Tab then Return
// or Space presses Quit.
struct KeyAnswer {
    const char* name;
    // Pressed one after another, each sent to the widget that has the focus at that moment.
    std::vector<Qt::Key> keys;
    // The result confirmWithAlert must return after the last key.
    bool quits;
};

class QuestionKeys : public ::testing::TestWithParam<KeyAnswer> {};

TEST_P(QuestionKeys, AnswerTheQuestion)
{
    bool stillOpen = false;
    QString focusedFirst;
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        // Keyboard focus belongs to the active window, so the dialog is made active before the
        // focus is read.
        QApplication::setActiveWindow(modal);
        if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
            focusedFirst = focused->text();
        for (const Qt::Key key : GetParam().keys) {
            // Looked up anew for each key because Tab moves the focus: in Tab, Return the first
            // key goes to Cancel and the second to Quit. With no focused widget the dialog itself
            // gets the key.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : modal;
            QTest::keyClick(target, key, Qt::NoModifier);
        }
        // A question still open after its answer would hold the test: it is closed and counted.
        QTimer::singleShot(0, [&stillOpen] {
            // No modal window is left when the keys have done their work, and then the flag stays
            // false.
            if (QWidget* open = QApplication::activeModalWidget()) {
                stillOpen = true;
                open->close();
            }
        });
    });
    const bool quits = QuitGuard::confirmWithAlert();
    // When the keys close the dialog at once, the inner timer may still be pending. It holds a
    // reference to stillOpen, so it has to run before the check and before this function ends.
    QCoreApplication::processEvents();
    EXPECT_EQ(focusedFirst, QStringLiteral("Cancel")) << "the default button has the focus";
    EXPECT_FALSE(stillOpen) << "the keys left the question open";
    EXPECT_EQ(quits, GetParam().quits);
}

// Return and the keypad's Enter are different key codes, so each has its own case.
INSTANTIATE_TEST_SUITE_P(
    Keys, QuestionKeys,
    ::testing::Values(KeyAnswer{"ReturnCancels", {Qt::Key_Return}, false}, KeyAnswer{"EnterCancels", {Qt::Key_Enter}, false},
                      KeyAnswer{"EscapeCancels", {Qt::Key_Escape}, false},
                      KeyAnswer{"TabReturnQuits", {Qt::Key_Tab, Qt::Key_Return}, true},
                      KeyAnswer{"TabSpaceQuits", {Qt::Key_Tab, Qt::Key_Space}, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
