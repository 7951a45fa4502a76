/*
 * Drives the activity screen through a test harness and checks what its rows say, how their
 * symbols are drawn, and how it follows the store. The fixture pins the time to a fixed noon and
 * gives the view a store context through the environment; tests insert entries, save, open the
 * view and read the rows back as accessible names. Tests that save while the view is already open
 * advance the harness instead of opening it again. Expected strings depend on the order of
 * entries, newest first, so each entry's offset from noon matters.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/history/ActivityView.h"
#include "HalvornUI/history/ActivityKinds.h"
#include "HalvornUI/components/UIEnvironment.h"
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Motion.h>

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformText/LocaleDates.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAccessible>
#include <QImage>

#include <QPointer>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// Noon on a Wednesday in the user's zone, so the day before and the one before that are plain days.
Date noon()
{
    return *CalendarDay::wallTime(QDate(2026, 3, 25), 12, 0, CalendarDay::userTimeZone());
}

// Shared set-up for the tests below. The clock and the store context go into the environment in
// the constructor, before open() builds a view that reads them.
class ActivityFlow : public testing::Test {
protected:
    explicit ActivityFlow(QSize size = QSize(420, 640))
        : harness(noon(), size)
    {
        harness.setEnvironment(halvornNow, std::optional(noon()));
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
    }

    void open()
    {
        harness.setContent(new ActivityView);
        harness.settle();
    }

    // Inserts without saving, so callers can add several entries, or alter the returned one,
    // before a single context.save().
    std::shared_ptr<ActivityEntry> add(Date at, ActivityKind kind, std::optional<QUuid> task = {}, const QString& detail = {})
    {
        auto entry = ActivityEntry::make(at, kind, task, detail);
        context.insert(entry);
        return entry;
    }

    // Keeps the order in which findAll returns the rows; the tests compare it with newest first.
    QStringList rows() const
    {
        QStringList spoken;
        for (QWidget* row : harness.findAll(AXID::activityRow))
            spoken << row->accessibleName();
        return spoken;
    }

    // Formats with the same locale and zone calls on any machine, so expected strings need no
    // hard-coded time format.
    static QString time(Date at)
    {
        return Platform::LocaleDates::shortTime(at, QLocale(), CalendarDay::userTimeZone());
    }

    // The order of these members matters: context refers into container, so container must be
    // built first, and harness comes last so that it is destroyed while the store still exists.
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    Harness harness;
};

TEST_F(ActivityFlow, SixtyEntriesShowTheFiftyNewest)
{
    // Entries step back one minute at a time: entry 0 is at 12:00, entry 49 at 11:11 and entry 59
    // at 11:01, so entries 50 to 59 are the ones that must be missing.
    for (int i = 0; i < 60; ++i)
        add(noon().addingSeconds(-60.0 * i), ActivityKind::seenAgain, std::nullopt, QStringLiteral("entry %1").arg(i));
    context.save();
    open();
    const QStringList spoken = rows();
    ASSERT_EQ(spoken.size(), 50);
    // The comma after the number keeps "entry 4," from matching "entry 40,".
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(spoken[i].contains(QStringLiteral("entry %1,").arg(i))) << spoken[i].toStdString();
}

TEST_F(ActivityFlow, RowsSayKindTitleDetailAndTime)
{
    auto task = TaskItem::make(QStringLiteral("Send the invoice"), TaskStatus::active, Bucket::today, TaskSource::mail,
                               std::nullopt, noon());
    context.insert(task);
    const Date first = noon().addingSeconds(-600);
    auto unknown = add(first, ActivityKind::taskAdded, task->id());
    // Stores a raw kind that is not a known one; the row is still expected to read "Task added".
    unknown->setKindRaw(QStringLiteral("somethingNew"));
    // A fresh id matches no task, so there is no title to show and the detail stands alone.
    add(first.addingSeconds(-60), ActivityKind::looksDone, QUuid::createUuid(), QStringLiteral("Paid on Monday"));
    // This detail repeats the kind's own title in capitals, and the expected row leaves it out.
    add(first.addingSeconds(-120), ActivityKind::seenAgain, task->id(), QStringLiteral("SEEN AGAIN"));
    context.save();
    open();
    EXPECT_EQ(rows(), (QStringList{
                          QStringLiteral("Task added, Send the invoice, ") + time(first),
                          QStringLiteral("Looks done, Paid on Monday, ") + time(first.addingSeconds(-60)),
                          QStringLiteral("Seen again, Send the invoice, ") + time(first.addingSeconds(-120)),
                      }));
    EXPECT_FALSE(harness.findAll(AXID::activityRow).front()->isHidden());
    for (QWidget* row : harness.findAll(AXID::activityRow)) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->childCount(), 0) << "the row's texts are read as one";
        EXPECT_EQ(element->text(QAccessible::Name), row->accessibleName());
    }
}

// A kind's symbol keeps room round it inside its disc at every text size: the disc grows with the
// symbol, which grows with the text.
class ActivityKindDisc : public ActivityFlow, public testing::WithParamInterface<Platform::View::TypeSize> {};

// Grabs each row's icon as an image, finds the box around the pixels in the symbol's colour, and
// requires that box to stay clear of the image's edges.
TEST_P(ActivityKindDisc, TheSymbolStaysInsideItsDisc)
{
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    add(noon().addingSeconds(-600), ActivityKind::taskAdded, std::nullopt, QStringLiteral("2 new"));
    add(noon().addingSeconds(-1200), ActivityKind::planMade, std::nullopt, QStringLiteral("4 slots today"));
    context.save();
    open();
    int icons = 0;
    for (QWidget* row : harness.findAll(AXID::activityRow)) {
        for (QWidget* icon : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Of a row's direct children, the visible decorative one is its icon; the others are
            // skipped.
            if (!Platform::View::isDecorative(icon) || !icon->isVisible())
                continue;
            ++icons;
            const QImage image = icon->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Rows come newest first, so the first icon belongs to the entry ten minutes old
            // (taskAdded) and the second to the one twenty minutes old (planMade).
            const ActivityKind kind = icons == 1 ? ActivityKind::taskAdded : ActivityKind::planMade;
            const QColor symbol = activityKindLook(kind).color.resolved(icon);
            QRect ink;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // Sums the differences of the three channels, so slightly blended pixels still
                    // count: 20, 20 and 19 make 59 and match, while 20 each make 60 and do not.
                    // Uniting with the initially null rectangle simply gives the first matching
                    // pixel.
                    if (std::abs(c.red() - symbol.red()) + std::abs(c.green() - symbol.green()) + std::abs(c.blue() - symbol.blue()) < 60)
                        ink |= QRect(x, y, 1, 1);
                }
            ASSERT_FALSE(ink.isEmpty());
            // Clear of the disc's edge by most of the 7.5 points it keeps at the default size.
            const int room = static_cast<int>(5 * image.devicePixelRatio());
            // The image is in device pixels, so the margin is scaled: at a ratio of 2 it is 10,
            // and in an image 100 wide the ink must lie within columns 10 to 89.
            EXPECT_TRUE(image.rect().adjusted(room, room, -room, -room).contains(ink))
                << "the symbol " << ink.width() << "x" << ink.height() << " in a disc " << image.width() << " wide";
        }
    }
    // Without this count the test would pass when no icon was found and the loop body never ran.
    EXPECT_EQ(icons, 2);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ActivityKindDisc,
                         testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3,
                                         Platform::View::TypeSize::accessibility5),
                         [](const auto& info) {
                             // These strings become part of the test names, where GoogleTest
                             // accepts only letters, digits and underscores.
                             return info.param == Platform::View::TypeSize::large            ? std::string("default")
                                    : info.param == Platform::View::TypeSize::accessibility3 ? std::string("accessibility3")
                                                                                            : std::string("accessibility5");
                         });

TEST_F(ActivityFlow, AnEntrySavedElsewhereAppearsAfterTheStoreTells)
{
    open();
    EXPECT_TRUE(rows().isEmpty());
    // A second context on the same container stands for another writer; the view has to learn of
    // its save through the store, as nothing here touches the view's own context.
    auto other = container->makeContext(QStringLiteral("engine"));
    other->insert(ActivityEntry::make(noon(), ActivityKind::planMade, std::nullopt, QStringLiteral("3 slots")));
    other->save();
    harness.advance(1);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("Plan made, 3 slots, ") + time(noon())});
}

// A screen that opens over saved entries shows them at once: it is built before it reaches its store,
// and what it had then (nothing) is not a first showing that the real entries would fade in after.
TEST_F(ActivityFlow, OpeningOverSavedEntriesShowsThemWithoutFadingThemIn)
{
    add(noon().addingSeconds(-600), ActivityKind::planMade, std::nullopt, QStringLiteral("3 slots"));
    context.save();
    open();
    const auto found = harness.findAll(AXID::activityRow);
    ASSERT_EQ(found.size(), 1u);
    // Walks up from the row because a fade on an ancestor would dim the row as well. A widget with
    // no graphics effect passes, since qobject_cast of null gives null.
    for (QWidget* widget = found.front(); widget && widget != harness.root(); widget = widget->parentWidget())
        EXPECT_EQ(qobject_cast<Platform::View::TransitionEffect*>(widget->graphicsEffect()), nullptr)
            << widget->metaObject()->className() << " is still fading in";
}

class ActivityLook : public ActivityFlow {
protected:
    ActivityLook() : ActivityFlow(QSize(560, 900)) {}
    // Renders the current screen once per colour scheme, settling after each switch so the picture
    // is taken with the new colours. It checks only that an image came out, not what it shows, and
    // leaves the scheme dark.
    void renderBoth(const QString& name)
    {
        for (auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
            harness.setEnvironment(Platform::View::colorScheme, scheme);
            harness.settle();
            EXPECT_FALSE(harness.render(name + (scheme == Platform::View::ColorScheme::light ? "-light" : "-dark"), scheme).isEmpty());
        }
    }
};

TEST_F(ActivityLook, Screenshots)
{
    open();
    renderBoth(QStringLiteral("activity-empty"));

    auto task = TaskItem::make(QStringLiteral("Reply to Jonas about the flat viewing on Saturday"), TaskStatus::active,
                               Bucket::today, TaskSource::messages, std::nullopt, noon());
    context.insert(task);
    // Offsets are in hours before Wednesday noon, chosen to span three days: 0.5, 1 and 2 fall on
    // Wednesday, 20 and 22 on Tuesday at 16:00 and 14:00, and 50 on Monday at 10:00.
    const double hour = 3600;
    add(noon().addingSeconds(-0.5 * hour), ActivityKind::taskAdded, task->id());
    add(noon().addingSeconds(-1 * hour), ActivityKind::suggestionAdded, std::nullopt, QStringLiteral("2 new"));
    add(noon().addingSeconds(-2 * hour), ActivityKind::seenAgain, task->id(), QStringLiteral("Jonas asked again"));
    add(noon().addingSeconds(-20 * hour), ActivityKind::looksDone, task->id(), QStringLiteral("Looks done"));
    add(noon().addingSeconds(-22 * hour), ActivityKind::answeredFromMessage, task->id(),
        QStringLiteral("Saturday at 11 works for him"));
    add(noon().addingSeconds(-50 * hour), ActivityKind::planMade, std::nullopt, QStringLiteral("4 slots today"));
    context.save();
    // The view has been open since the empty screenshot, so it needs time to pick up the saved
    // entries before the rows are counted.
    harness.advance(1);
    EXPECT_EQ(rows().size(), 6);
    renderBoth(QStringLiteral("activity-days"));

    // The text size changes under the same open view, so this also exercises relayout of existing
    // rows; renderBoth settles before rendering.
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    renderBoth(QStringLiteral("activity-accessibilitySize"));
}

} // namespace
