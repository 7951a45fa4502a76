#include "HalvornMacUI/app/QuitGuard.h"

#include <PlatformView/Environment.h>
#include <PlatformView/Typography.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Halvorn;
using QuitGuard::fourCharCode;
using Platform::Desktop::SystemQuit;

namespace {

struct ConfirmationCase {
    const char* name;
    bool ask;
    bool flag;
    std::optional<QuitGuard::QuitReason> reason;
    bool expected;
};

class NeedsConfirmation : public ::testing::TestWithParam<ConfirmationCase> {};

TEST_P(NeedsConfirmation, AsksOnlyAUserAfterSetup)
{
    const auto& c = GetParam();
    EXPECT_EQ(QuitGuard::needsConfirmation(c.ask, c.flag, c.reason), c.expected);
}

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
    EXPECT_EQ(fourCharCode("logo"), 0x6C6F676Fu);
    EXPECT_EQ(QuitGuard::systemQuitReasons().size(), 6u);
    for (SystemQuit quit : {SystemQuit::sessionEnd, SystemQuit::terminateSignal, SystemQuit::hangupSignal,
                            SystemQuit::interruptSignal})
        EXPECT_TRUE(QuitGuard::systemQuitReasons().contains(QuitGuard::reasonCode(quit)));
}

TEST(QuitGuard, SystemQuitsAndSetupNeverCallTheQuestion)
{
    int asked = 0;
    const auto confirm = [&] { return ++asked, false; };
    EXPECT_TRUE(QuitGuard::shouldTerminate(true, SystemQuit::terminateSignal, confirm));
    EXPECT_TRUE(QuitGuard::shouldTerminate(true, SystemQuit::sessionEnd, confirm));
    EXPECT_TRUE(QuitGuard::shouldTerminate(false, std::nullopt, confirm));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(QuitGuard::shouldTerminate(true, std::nullopt, confirm));
    EXPECT_EQ(asked, 1);
}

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
        AlertSeen inside;
        // Runs inside the alert's own event loop, once it is up.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            inside.text = box->text();
            inside.informative = box->informativeText();
            for (QAbstractButton* button : box->buttons())
                inside.buttons.append(button->text());
            inside.defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer)
                    button->click();
            }
        });
        quits = QuitGuard::shouldTerminate(true, std::nullopt);
        seen = inside;
    }
    EXPECT_EQ(seen.text, QStringLiteral("Quit Halvorn?"));
    EXPECT_EQ(seen.informative, QStringLiteral("While it's off, Halvorn won't find new tasks in your messages. It "
                                               "starts again the next time you log in or open it."));
    EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Quit")}));
    EXPECT_EQ(seen.defaultButton, QStringLiteral("Cancel"));
    EXPECT_EQ(quits, answer == u"Quit");
}

INSTANTIATE_TEST_SUITE_P(Answers, RealAlert, ::testing::Values("Cancel", "Quit"));

// The question reads as the other windows do: their typeface at the body size, following the type size
// the desktop gives its window.
class AlertLook : public ::testing::TestWithParam<Platform::View::TypeSize> {};

TEST_P(AlertLook, SpeaksInTheInterfaceFontAtTheTypeSize)
{
    const Platform::View::TypeSize size = GetParam();
    const QFontInfo expected(Platform::View::font(Platform::View::TextStyle::body, size));
    QStringList faults;
    int texts = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        Platform::View::Environment::set(box, Platform::View::typeSize, size);
        QCoreApplication::processEvents();
        std::vector<QWidget*> shown;
        for (QLabel* label : box->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                shown.push_back(label);
        for (QAbstractButton* button : box->buttons())
            shown.push_back(button);
        for (QWidget* widget : shown) {
            ++texts;
            const QFontInfo drawn(widget->font());
            if (drawn.family() != expected.family() || std::abs(drawn.pointSizeF() - expected.pointSizeF()) > 0.01)
                faults << QStringLiteral("%1: %2 %3 pt").arg(widget->metaObject()->className(), drawn.family()).arg(drawn.pointSizeF());
        }
        box->reject();
    });
    QuitGuard::confirmWithAlert();
    EXPECT_EQ(texts, 4) << "the question, its explanation and the two buttons";
    EXPECT_EQ(faults.join(QLatin1Char('\n')).toStdString(), "")
        << "expected " << expected.family().toStdString() << " " << expected.pointSizeF() << " pt";
}

INSTANTIATE_TEST_SUITE_P(TypeSizes, AlertLook,
                         ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3),
                         [](const auto& info) { return info.param == Platform::View::TypeSize::large ? std::string("Default") : std::string("Largest"); });

} // namespace
