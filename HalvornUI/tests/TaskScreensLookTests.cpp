/*
 * Fills a fresh store with sample tasks, shows the list or a task page in a harness whose clock
 * starts at the shared `now`, and takes pictures in light and dark. Data is saved before the view
 * that shows it is built; the test then steps the clock or settles the layout and calls shoot,
 * which rejects a nearly blank picture. Two tests also check text fit, and with it focus order or
 * row heights, at the largest text. Environment values stay set until changed, so whether one is
 * set before or after setContent is part of what a test proves.
 */
#include <HalvornModel/TaskActions.h>
#include <PlatformView/FocusRing.h>
#include <QApplication>
#include <QTest>
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/tasks/TaskDetailView.h"
#include "HalvornUI/tasks/TasksView.h"
#include "HalvornUI/components/UIEnvironment.h"

#include "TaskScreenTesting.h"
#include "TextFit.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QImage>
#include <QPointer>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::ColorScheme;
using Platform::View::Testing::Harness;

namespace {

using Testing::marchWall;
using Testing::now;
using Testing::zone;

// Renders the root in both schemes and checks that each picture holds more than a blank screen.
class TaskScreensLook : public testing::Test {
protected:
    // Harness clock and environment start at the same moment, so views that read either agree on
    // the time. The QPointer doesn't own the context; the fixture does.
    TaskScreensLook()
        : harness(now, QSize(520, 860))
    {
        harness.setEnvironment(halvornNow, std::optional(now));
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
    }

    // Inserts an active task without saving; the test saves once its data is complete. Creation
    // times begin two hours before now and rise by a second for each task: the first gets now -
    // 7199 s, the second now - 7198 s, so none tie.
    std::shared_ptr<TaskItem> add(const QString& title, Bucket bucket, std::optional<Date> due = std::nullopt,
                                  TaskSource source = TaskSource::manual, const QString& label = {})
    {
        auto task = TaskItem::make(title, TaskStatus::active, bucket, source, due, now.addingSeconds(-7200 + ++created));
        task->setSourceLabel(label);
        context.insert(task);
        return task;
    }

    // Each scheme costs 0.1 s of clock, so one call uses 0.2 s of any hold that is running. The
    // environment is left on dark. A failed ASSERT ends this method alone, not the calling test.
    void shoot(const QString& name)
    {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            harness.setEnvironment(Platform::View::colorScheme, scheme);
            // Past the first frame of any insertion, well inside a row's hold.
            harness.advance(0.1);
            const QString path = harness.render(name + (scheme == ColorScheme::light ? "-light" : "-dark"), scheme);
            const QImage image(path);
            ASSERT_FALSE(image.isNull()) << path.toStdString();
            QSet<QRgb> colours;
            // Every seventh pixel is enough: a 520 by 860 picture gives 75 by 123 samples. A flat
            // fill leaves one colour in the set and fails.
            for (int y = 0; y < image.height(); y += 7) {
                for (int x = 0; x < image.width(); x += 7)
                    colours.insert(image.pixel(x, y));
            }
            EXPECT_GT(colours.size(), 20) << "a screen with text and cards, not a blank fill: " << path.toStdString();
        }
    }

    // The order matters: context refers into container, which must therefore come first, and as
    // members are destroyed in reverse, harness goes before the store its views read.
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    Harness harness;
    int created = 0;
};

TEST_F(TaskScreensLook, ListWithSectionsLaterOpenAHeldRowAndThePill)
{
    add(QStringLiteral("Reply to Lena about the lease"), Bucket::now, marchWall(25, 11, 30), TaskSource::messages, QStringLiteral("Lena"));
    auto pay = add(QStringLiteral("Pay the March invoice"), Bucket::today, marchWall(25, 17));
    add(QStringLiteral("Book the dentist"), Bucket::today, std::nullopt, TaskSource::mail, QStringLiteral("Dr. Weber"));
    add(QStringLiteral("Send the photos from the weekend to everyone who asked for them"), Bucket::today);
    add(QStringLiteral("Renew the passport"), Bucket::week, marchWall(27, 9));
    for (const char* title : {"Clear out the garage", "Learn the chords", "Plan the summer trip"})
        add(QString::fromLatin1(title), Bucket::later);
    context.save();
    auto* view = new TasksView;
    harness.setContent(view);
    harness.click(AXID::tasksLaterToggle);
    harness.advance(0.5);
    // Ticked a moment ago: held in its done look, with the pill.
    view->tick(pay);
    // 0.3 s here and 0.1 s before each of the two pictures make 0.5 s since the tick. The row has
    // to be held through both, so lengthening a step here or in shoot can lose the done look.
    harness.advance(0.3);
    ASSERT_TRUE(view->pending().closing().contains(pay->id()));
    shoot(QStringLiteral("tasks-list"));
}

TEST_F(TaskScreensLook, DoneModeAndEmpty)
{
    harness.setContent(new TasksView);
    shoot(QStringLiteral("tasks-empty"));
    // add makes active tasks, so status and done time are set afterwards. Wednesday the 25th is
    // the clock's today and Monday the 23rd lies in the same week, which gives the list two days.
    auto done = add(QStringLiteral("Water the plants"), Bucket::today);
    done->setStatus(TaskStatus::done);
    done->setDoneAt(marchWall(25, 9));
    auto monday = add(QStringLiteral("Call the bank"), Bucket::today);
    monday->setStatus(TaskStatus::done);
    monday->setDoneAt(marchWall(23, 16));
    context.save();
    harness.setContent(new TasksView(TasksView::Mode::done));
    shoot(QStringLiteral("tasks-done"));
}

TEST_F(TaskScreensLook, DetailWithEveryItemEditingAndMissing)
{
    auto task = add(QStringLiteral("Confirm the table for Friday"), Bucket::today, marchWall(25, 12, 30), TaskSource::messages, QStringLiteral("Lena"));
    task->setQuoteText(QStringLiteral("Could you confirm the table for Friday? They need it by noon."));
    task->setQuoteFrom(QStringLiteral("Lena"));
    task->setQuoteAt(marchWall(25, 8, 40));
    task->setReason(QStringLiteral("Lena asked you to confirm by noon."));
    task->setNotes(QStringLiteral("Restaurant number is in the mail from Tuesday."));
    context.insert(PlanSlot::make(QStringLiteral("2026-03-25"), task->id(), QStringLiteral("Call"), marchWall(25, 11), marchWall(25, 11, 45), false));
    // Five questions for five states: answered from a message, answered with an action pending,
    // answered, closed without an answer, and open. Their times run from 8:00 to 8:04, so none
    // tie.
    auto fromMessage = TaskQuestion::make(task->id(), QStringLiteral("Which restaurant?"), marchWall(25, 8));
    fromMessage->setAnswer(QStringLiteral("Lucca"));
    fromMessage->setAnswerFromMessage(true);
    auto pending = TaskQuestion::make(task->id(), QStringLiteral("How many people?"), marchWall(25, 8, 1));
    pending->setAnswer(QStringLiteral("Four"));
    auto answered = TaskQuestion::make(task->id(), QStringLiteral("Inside or outside?"), marchWall(25, 8, 2));
    answered->setAnswer(QStringLiteral("Inside"));
    auto skipped = TaskQuestion::make(task->id(), QStringLiteral("Should I ask Tom too?"), marchWall(25, 8, 3));
    skipped->setClosed(true);
    auto waiting = TaskQuestion::make(task->id(), QStringLiteral("What time?"), marchWall(25, 8, 4));
    for (const auto& question : {fromMessage, pending, answered, skipped, waiting})
        context.insert(question);
    // Refers to the question by id. Apart from its text and time, this is all that sets `pending`
    // apart from `answered`.
    context.insert(PendingAction::make(PendingKind::answer, pending->id(), now));
    context.save();

    // Tall enough to show the page to its end in one picture; the scroll bar check below fails if
    // the page outgrows it.
    harness.root()->resize(560, 1360);
    auto* list = new QWidget;
    Platform::View::Navigator<HalvornRoute> navigator(list, [](const HalvornRoute& route) { return new TaskDetailView(route.taskID()); });
    harness.setContent(navigator.widget());
    navigator.push(HalvornRoute::task(task->id()));
    harness.settle();
    ASSERT_EQ(harness.findAll(AXID::taskDetailQuestionRow).size(), 5u);
    auto* scroll = harness.root()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisibleTo(scroll)) << "the page fits the window";
    shoot(QStringLiteral("task-detail"));

    harness.trigger(AXID::taskDetailEditTitleButton);
    shoot(QStringLiteral("task-detail-editing"));

    // The first page is popped so that the next stands directly on the root. A fresh UUID matches
    // no task in the store, which brings the missing state.
    navigator.pop();
    navigator.push(HalvornRoute::task(QUuid::createUuid()));
    harness.settle();
    shoot(QStringLiteral("task-detail-missing"));
}

// At the largest text the pages keep their texts whole and inside their widgets; Tab walks the task
// page in reading order and rings every control it reaches but the fields, which show it themselves.
TEST_F(TaskScreensLook, PagesAtTheLargestTextWithTheKeyboardFocus)
{
    // Set before any page is built, so these pages are laid out at this size from the start.
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    harness.root()->resize(560, 2600);
    auto task = add(QStringLiteral("Confirm the table for Friday"), Bucket::today, marchWall(25, 12, 30), TaskSource::messages, QStringLiteral("Lena"));
    task->setQuoteText(QStringLiteral("Could you confirm the table for Friday? They need it by noon."));
    task->setQuoteFrom(QStringLiteral("Lena"));
    task->setQuoteAt(marchWall(25, 8, 40));
    task->setReason(QStringLiteral("Lena asked you to confirm by noon."));
    auto done = add(QStringLiteral("Water the plants"), Bucket::today);
    done->setStatus(TaskStatus::done);
    done->setDoneAt(marchWall(25, 9));
    auto deferred = add(QStringLiteral("Renew the passport before the summer trip"), Bucket::today, marchWall(27, 9));
    TaskActions::deferToTomorrow(*deferred, now);
    for (const char* title : {"Clear out the garage", "Learn the chords"})
        add(QString::fromLatin1(title), Bucket::later);
    context.save();

    harness.setContent(new TasksView);
    harness.settle();
    for (const std::string& fault : Platform::View::Testing::textFaults(harness.root(), Halvorn::UI::Testing::screenCuts()))
        ADD_FAILURE() << "list: " << fault;
    shoot(QStringLiteral("tasks-list-later-folded-ax3"));

    for (const auto& shown : {done, deferred}) {
        harness.setContent(new TaskDetailView(shown->id()));
        harness.settle();
        for (const std::string& fault : Platform::View::Testing::textFaults(harness.root(), Halvorn::UI::Testing::screenCuts()))
            ADD_FAILURE() << "detail: " << fault;
        shoot(shown == done ? QStringLiteral("task-detail-done-ax3") : QStringLiteral("task-detail-deferred-ax3"));
    }

    auto* page = new TaskDetailView(task->id());
    harness.setContent(page);
    harness.settle();
    // Qt gives keyboard focus to a widget in the active window; without this, focusWidget() could
    // be null and the Tab keys would have no target.
    QApplication::setActiveWindow(harness.root());
    page->setFocus();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    std::vector<QWidget*> reached;
    // Each Tab goes to whichever widget has the focus by then, so the walk follows the page's real
    // focus chain. The ring must have moved to the new control after every step.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        reached.push_back(focused);
        const auto* ring = Platform::View::currentFocusRing();
        ASSERT_NE(ring, nullptr) << i;
        EXPECT_EQ(ring->control(), focused) << i;
        EXPECT_TRUE(ring->isVisible()) << i;
    }
    EXPECT_EQ(reached[0]->objectName(), QString::fromLatin1(AXID::taskDetailBackButton));
    EXPECT_EQ(reached[1]->objectName(), QString::fromLatin1(AXID::taskDetailDoneButton));
    // From the third stop on, position decides, in page coordinates: more than half the previous
    // control's height below its top, or about level with it and further right. After a control at
    // y 100 that is 40 high, y 121 counts as below, while another 40 high control at y 110 needs a
    // greater x.
    for (std::size_t i = 2; i < reached.size(); ++i) {
        const QPoint before = reached[i - 1]->mapTo(page, QPoint(0, 0));
        const QPoint at = reached[i]->mapTo(page, QPoint(0, 0));
        EXPECT_TRUE(at.y() > before.y() + reached[i - 1]->height() / 2 || (std::abs(at.y() - before.y()) <= reached[i]->height() / 2 && at.x() > before.x()))
            << "reading order at " << i;
    }
    shoot(QStringLiteral("task-detail-focus-ax3"));
}

// Rows and section heads already on screen when the user picks the largest text grow with it: no due
// date or heading keeps the height it had at the default size, whatever widths the list was shown at.
TEST_F(TaskScreensLook, RowsShownBeforeTheTextGrowsGrowWithIt)
{
    // The rows are laid out at 640 and then at 380 wide before the text grows, so a height kept
    // from either width would show up as a fault.
    harness.root()->resize(640, 500);
    add(QStringLiteral("Send the signed contract to Marco"), Bucket::now, marchWall(25, 17), TaskSource::messages, QStringLiteral("Marco"));
    add(QStringLiteral("Send the revised quote to Elena"), Bucket::now, marchWall(27, 9), TaskSource::messages, QStringLiteral("Elena"));
    add(QStringLiteral("Pick up milk on the way home"), Bucket::today, std::nullopt, TaskSource::messages, QStringLiteral("Family"));
    add(QStringLiteral("Renew the passport"), Bucket::week, marchWall(27, 9));
    add(QStringLiteral("Send the site photos to Felix"), Bucket::week, std::nullopt, TaskSource::mail, QStringLiteral("Felix"));
    context.save();
    harness.setContent(new TasksView);
    harness.settle();
    // Narrowed until the longer titles take two lines.
    harness.root()->resize(380, 500);
    harness.settle();
    // Stops here if the default size already has faults, since those found later could then not be
    // put down to the growth.
    ASSERT_EQ(Platform::View::Testing::textFaults(harness.root(), Testing::screenCuts()), std::vector<std::string>{});

    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    harness.settle();
    for (const std::string& fault : Platform::View::Testing::textFaults(harness.root(), Testing::screenCuts()))
        ADD_FAILURE() << fault;
    for (const char* id : {AXID::tasksRow, AXID::tasksTick}) {
        for (QWidget* part : harness.findAll(id)) {
            // A visible part whose height depends on its width must have at least the height it
            // asks for at its present width: 60 asked and 44 given fails. Parts without such a
            // rule are passed over.
            if (part->isVisibleTo(harness.root()) && part->hasHeightForWidth()) {
                EXPECT_GE(part->height(), part->heightForWidth(part->width())) << part->accessibleName().toStdString();
            }
        }
    }
    shoot(QStringLiteral("tasks-list-grown-ax3"));
}

} // namespace
