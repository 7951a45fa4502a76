#include "TextFit.h"

#include <PlatformView/Typography.h>
#include <QApplication>
#include <QFontInfo>
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Controls.h"
#include "HalvornUI/tasks/AddTaskSheet.h"
#include "HalvornUI/components/UIEnvironment.h"
#include <PlatformView/LiveQuery.h>

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformViewTesting/Harness.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QAccessible>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// A fixed now with seconds and a fraction, so a picker that rounded to minutes would show.
const Date fixedNow = Date(1'774'000'000.0 + 37.25);

class AddTaskSheetFlow : public testing::Test {
protected:
    AddTaskSheetFlow()
    {
        harness.setEnvironment(halvornNow, std::optional(fixedNow));
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
        harness.setEnvironment<std::shared_ptr<AnalyticsSink>>(halvornAnalytics, sink);
        harness.setContent(new QWidget);
        sheet = AddTaskSheet::present(harness.root());
        harness.settle();
    }

    std::vector<std::shared_ptr<TaskItem>> tasks() { return context.fetch<TaskItem>(); }
    QLineEdit* titleField() { return qobject_cast<QLineEdit*>(harness.find(AXID::addTaskTitleField)); }
    QDateTimeEdit* picker() { return qobject_cast<QDateTimeEdit*>(harness.find(AXID::addTaskDuePicker)); }
    bool open() const { return sheet && sheet->isVisible(); }
    void expectNothingAdded()
    {
        EXPECT_TRUE(tasks().empty());
        EXPECT_TRUE(sink->events().empty());
    }

    Harness harness{fixedNow};
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    QPointer<QDialog> sheet;
};

// A screen reader names the dialog it moves into, as a dialog.
TEST_F(AddTaskSheetFlow, TheSheetIsANamedDialog)
{
    ASSERT_TRUE(open());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(sheet.data());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Dialog);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("New task"));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("New task"));
}

TEST_F(AddTaskSheetFlow, BlankTitleKeepsAddDisabledAndReturnAddsNothing)
{
    EXPECT_FALSE(harness.find(AXID::addTaskAddButton)->isEnabled());
    harness.type(AXID::addTaskTitleField, QStringLiteral("  \t  "));
    titleField()->setText(titleField()->text() + QChar(0x2028) + QChar(0x85));
    harness.settle();
    EXPECT_FALSE(harness.find(AXID::addTaskAddButton)->isEnabled());
    harness.pressReturn(AXID::addTaskTitleField);
    expectNothingAdded();
    EXPECT_TRUE(open());
    EXPECT_FALSE(harness.exists(AXID::addTaskDuePicker)) << "the picker shows only while Due is on";
}

TEST_F(AddTaskSheetFlow, ReturnInTheTitleFieldAddsOneTaskAndSendsOneEvent)
{
    harness.type(AXID::addTaskTitleField, QStringLiteral("  Call the plumber "));
    ASSERT_TRUE(harness.find(AXID::addTaskAddButton)->isEnabled());
    harness.pressReturn(AXID::addTaskTitleField);
    const auto added = tasks();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->title(), QStringLiteral("Call the plumber"));
    EXPECT_EQ(added[0]->createdAt(), fixedNow);
    EXPECT_EQ(added[0]->status(), TaskStatus::active);
    EXPECT_EQ(added[0]->bucket(), Bucket::today);
    EXPECT_EQ(added[0]->source(), TaskSource::manual);
    EXPECT_FALSE(added[0]->dueAt().has_value());
    EXPECT_EQ(sink->events(), (std::vector<AnalyticsEvent>{AnalyticsEvent::UserAction{UserAction::taskAdded}}));
    EXPECT_FALSE(open());
}

TEST_F(AddTaskSheetFlow, EmojiTitleIsCutTo120Graphemes)
{
    QString title;
    for (int i = 0; i < 130; ++i)
        title += QStringLiteral("👩‍👩‍👧‍👦");
    titleField()->setText(title);
    harness.click(AXID::addTaskAddButton);
    const auto added = tasks();
    ASSERT_EQ(added.size(), 1u);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, added[0]->title());
    int count = 0;
    while (graphemes.toNextBoundary() != -1)
        ++count;
    EXPECT_EQ(count, 120);
    EXPECT_TRUE(title.startsWith(added[0]->title()));
}

TEST_F(AddTaskSheetFlow, UntouchedPickerPassesNowPlusOneHourExactly)
{
    harness.type(AXID::addTaskTitleField, QStringLiteral("Pay rent"));
    harness.click(AXID::addTaskDueToggle);
    ASSERT_TRUE(harness.exists(AXID::addTaskDuePicker));
    EXPECT_EQ(picker()->dateTime().toSecsSinceEpoch() / 60, static_cast<qint64>(fixedNow.secondsSince1970() + 3600) / 60);
    harness.click(AXID::addTaskAddButton);
    const auto added = tasks();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->dueAt(), std::optional(fixedNow.addingSeconds(3600)));
    EXPECT_EQ(added[0]->createdAt(), fixedNow);
}

TEST_F(AddTaskSheetFlow, DueSwitchedOnThenOffGivesNoDueDate)
{
    harness.type(AXID::addTaskTitleField, QStringLiteral("Pay rent"));
    harness.click(AXID::addTaskDueToggle);
    picker()->setDateTime(picker()->dateTime().addDays(2));
    harness.click(AXID::addTaskDueToggle);
    harness.click(AXID::addTaskAddButton);
    const auto added = tasks();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_FALSE(added[0]->dueAt().has_value());
}

TEST_F(AddTaskSheetFlow, DueInThreeWeeksStillLandsInToday)
{
    harness.type(AXID::addTaskTitleField, QStringLiteral("Renew passport"));
    harness.click(AXID::addTaskDueToggle);
    picker()->setDateTime(picker()->dateTime().addDays(21));
    const Date picked = Date::fromQDateTime(picker()->dateTime());
    harness.click(AXID::addTaskAddButton);
    const auto added = tasks();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->bucket(), Bucket::today);
    EXPECT_EQ(added[0]->dueAt(), std::optional(picked));
}

TEST_F(AddTaskSheetFlow, CancelAndEscapeAddAndSendNothing)
{
    harness.type(AXID::addTaskTitleField, QStringLiteral("Never mind"));
    harness.click(AXID::addTaskCancelButton);
    expectNothingAdded();
    EXPECT_FALSE(open());

    sheet = AddTaskSheet::present(harness.root());
    harness.settle();
    harness.type(AXID::addTaskTitleField, QStringLiteral("Never mind"));
    QTest::keyClick(titleField(), Qt::Key_Escape);
    harness.settle();
    expectNothingAdded();
    EXPECT_FALSE(open());
}

TEST_F(AddTaskSheetFlow, NewerStoreStillClosesAndReports)
{
    context.insert(StoreMeta::make(3));
    context.save();
    harness.type(AXID::addTaskTitleField, QStringLiteral("Kept out"));
    harness.click(AXID::addTaskAddButton);
    EXPECT_TRUE(tasks().empty());
    EXPECT_EQ(sink->events().size(), 1u);
    EXPECT_FALSE(open());
}

// The text size chosen after the sheet was built: the date and time show whole, clear of the
// calendar, which grows with the text; the sheet widens for them.
TEST(AddTaskSheetLook, AtTheLargestTextTheDueDateShowsWholeBesideItsCalendar)
{
    Harness harness(fixedNow, QSize(440, 460));
    harness.setEnvironment(halvornNow, std::optional(fixedNow));
    harness.setContent(new AddTaskSheet);
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    harness.click(AXID::addTaskDueToggle);
    auto* picker = dynamic_cast<DatePicker*>(harness.find(AXID::addTaskDuePicker));
    ASSERT_NE(picker, nullptr);
    auto* edit = picker->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    const QFontMetricsF metrics(edit->font());
    EXPECT_NEAR(edit->font().pointSizeF(), Platform::View::font(Platform::View::TextStyle::body, Platform::View::TypeSize::accessibility3).pointSizeF(), 0.01);
    // The room the text is laid out in: the field less its text margins and the two points a line
    // edit keeps on each side.
    const QRect room = edit->contentsRect().marginsRemoved(edit->textMargins()).adjusted(2, 0, -2, 0);
    EXPECT_GE(room.width(), metrics.horizontalAdvance(edit->text())) << edit->text().toStdString();
    EXPECT_GE(room.height(), std::floor(metrics.height()));
    const QRectF calendar = picker->calendarSymbolRect();
    EXPECT_LE(edit->mapTo(picker, room.topRight()).x(), calendar.left()) << "the text runs under the calendar";
    EXPECT_GE(calendar.width(), metrics.ascent() - 0.5);
    EXPECT_LE(picker->mapTo(harness.root(), QPoint(picker->width(), 0)).x(), harness.root()->width()) << "the field is cut";
}

// The sheet is a window of its own, so it is drawn on its own, at the size a sheet takes.
TEST(AddTaskSheetLook, Screenshots)
{
    using Platform::View::ColorScheme;
    Harness harness(fixedNow, QSize(360, 250));
    harness.setEnvironment(halvornNow, std::optional(fixedNow));
    harness.setContent(new AddTaskSheet);
    harness.settle();
    const auto renderBoth = [&](const QString& name) {
        for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
            harness.setEnvironment(Platform::View::colorScheme, scheme);
            harness.settle();
            EXPECT_FALSE(harness.render(name + (scheme == ColorScheme::light ? "-light" : "-dark"), scheme).isEmpty());
        }
    };
    renderBoth(QStringLiteral("addTask-blank"));
    harness.type(AXID::addTaskTitleField, QStringLiteral("Book the dentist"));
    harness.click(AXID::addTaskDueToggle);
    EXPECT_TRUE(harness.find(AXID::addTaskAddButton)->isEnabled());
    renderBoth(QStringLiteral("addTask-due"));

    // One typeface in every control, the app's own; at the largest text nothing is cut, and the
    // focused check box shows its ring.
    harness.root()->resize(440, 460);
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    harness.settle();
    const QString family = QFontInfo(Platform::View::font(harness.root(), Platform::View::TextStyle::body)).family();
    for (const char* id : {AXID::addTaskTitleField, AXID::addTaskDueToggle, AXID::addTaskDuePicker}) {
        QWidget* control = harness.find(QString::fromLatin1(id));
        EXPECT_EQ(QFontInfo(control->font()).family(), family) << id;
        EXPECT_EQ(control->font().pointSizeF(), Platform::View::font(control, Platform::View::TextStyle::body).pointSizeF()) << id;
    }
    QApplication::setActiveWindow(harness.root());
    harness.find(QString::fromLatin1(AXID::addTaskDueToggle))->setFocus(Qt::TabFocusReason);
    for (const std::string& fault : Platform::View::Testing::textFaults(harness.root(), Halvorn::UI::Testing::screenCuts()))
        ADD_FAILURE() << fault;
    renderBoth(QStringLiteral("addTask-due-focus-ax3"));
}

} // namespace
