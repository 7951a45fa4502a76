/*
 * Shows the status banner, the waiting line and the problem rows in a test harness and checks what
 * appears, how it is laid out and which colours are drawn. StoreScreen joins a store, a harness
 * clock and the environment values the views read; a test changes the store, calls settle() and
 * then looks at the widgets. The problem rows need no store and are built directly from a problem
 * and a fix callback. Where layout alone cannot prove the look, the rendered image is read pixel
 * by pixel.
 */
#include "BerlinLocale.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/components/ProblemBanner.h"
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/WaitingLine.h"
#include "PixelProbes.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DemoData.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <PlatformView/Identity.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QFontMetricsF>
#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <time.h>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::ColorScheme;

namespace {


// Members are built in the order they are declared. The context is a reference into the container,
// so container has to stay above it; the locale comes first, before the harness and the views made
// later.
struct StoreScreen {
    BerlinLocale locale;
    Platform::View::Testing::Harness harness{marchAt(9, 50)};
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();

    // A seeded store holds demo data with a Mac status, an unseeded one holds nothing. The
    // environment is set here, before show() puts a view on the page. halvornNow and the harness
    // clock both start at 09:50 but are separate: advance() is called on the harness, while
    // halvornNow stays fixed until a test sets it.
    explicit StoreScreen(bool seeded)
    {
        if (seeded) {
            DemoData::seed(context, marchAt(9, 50), QTimeZone("Europe/Berlin"));
            context.save();
        }
        harness.setEnvironment(UI::modelContext, QPointer<Platform::Store::Context>(&context));
        harness.setEnvironment(halvornNow, std::optional<Date>(marchAt(9, 50)));
    }

    // The stretch below the view takes up the spare height, so the view keeps the height it asks
    // for. Without it the layout could hand the view the whole page, and the checks for a height
    // of 0 would mean nothing.
    void show(QWidget* view)
    {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(view);
        layout->addStretch(1);
        harness.setContent(page);
        harness.settle();
    }

    // Accessible names are read instead of labels, so this checks what a screen reader gets. The
    // rows come in the order findAll returns them.
    QStringList rowNames() const
    {
        QStringList names;
        for (QWidget* row : harness.findAll(AXID::bannerProblemRow))
            names << row->accessibleName();
        return names;
    }

    std::shared_ptr<MacStatus> newestStatus() { return MacStatus::newest(context); }
};

TEST(StatusBannerView, FollowsTheNewestStatusAndCarriesTheFix)
{
    StoreScreen s(true);
    int mailFixes = 0;
    // The factory decides for each problem whether it gets a Fix button: an empty function means
    // no button. Only "mail" has a fix here, so the messages and backend problems later in the
    // test must appear without one.
    auto* banner = new StatusBannerView(true, [&mailFixes](const StatusBanner::Problem& p) -> std::function<void()> {
        if (p.id == "mail")
            return [&mailFixes] { ++mailFixes; };
        return {};
    });
    s.show(banner);
    EXPECT_TRUE(s.rowNames().isEmpty());
    EXPECT_EQ(static_cast<Platform::View::TextView*>(s.harness.find(AXID::bannerLastUpdated))->text(), "Last updated today 09:50");
    s.harness.render("statusBanner-clear");

    // The change is left unsaved on purpose: the banner has to follow the main context itself, not
    // just what was saved.
    s.newestStatus()->setMailHealth(ReaderHealth::noAccess); // unsaved
    s.harness.settle();
    ASSERT_EQ(s.rowNames().size(), 1);
    EXPECT_TRUE(s.rowNames()[0].startsWith("Halvorn can't read Mail."));
    ASSERT_EQ(s.harness.findAll(AXID::bannerFixButton).size(), 1u);
    s.harness.click(AXID::bannerFixButton);
    EXPECT_EQ(mailFixes, 1);
    s.harness.render("statusBanner-mail-light");
    s.harness.render("statusBanner-mail-dark", ColorScheme::dark);

    // The older status with its mail problem stays in the store. Its row must still disappear,
    // because the banner reads only the newest status and does not merge them.
    auto newer = MacStatus::make("b", marchAt(9, 55));
    newer->setMessagesHealth(ReaderHealth::nothingFound);
    newer->setMailHealth(ReaderHealth::ok);
    newer->setBlocker(Blocker::backendUnreachable);
    s.context.insert(newer);
    s.harness.settle();
    const QStringList names = s.rowNames();
    ASSERT_EQ(names.size(), 2) << names.join(" | ").toStdString();
    // The new status never got a last run date, so the backend sentence ends in "Not updated
    // yet.". As that sentence already tells the time of the last run, the separate last-updated
    // line is gone.
    EXPECT_TRUE(names[0].endsWith("Not updated yet.")) << names[0].toStdString();
    EXPECT_TRUE(names[1].startsWith("No recent messages found."));
    EXPECT_FALSE(s.harness.exists(AXID::bannerLastUpdated));
    EXPECT_FALSE(s.harness.exists(AXID::bannerFixButton));
    s.harness.render("statusBanner-backend-light");
    s.harness.render("statusBanner-backend-dark", ColorScheme::dark);
}

// With no status in the store the banner shows the "not running" hint as its single row, and the
// last-updated line stays and says that nothing has come in yet. An empty fix factory is allowed
// and gives no buttons.
TEST(StatusBannerView, AnEmptyStoreSaysTheMacHasNotReported)
{
    StoreScreen s(false);
    s.show(new StatusBannerView(true, {}));
    EXPECT_EQ(s.rowNames(), QStringList{PlatformWords::replaced(u"Halvorn isn't running on your Mac yet. Open Halvorn on your Mac to start.")});
    EXPECT_EQ(static_cast<Platform::View::TextView*>(s.harness.find(AXID::bannerLastUpdated))->text(), "Not updated yet");
    EXPECT_FALSE(s.harness.exists(AXID::bannerFixButton));
}

// The first argument turns the last-updated line on. With false and a seeded status that has no
// problems, nothing is left to draw, and the banner must not leave a gap on the page.
TEST(StatusBannerView, TakesNoHeightWithNothingToShow)
{
    StoreScreen s(true);
    auto* banner = new StatusBannerView(false, {});
    s.show(banner);
    EXPECT_TRUE(banner->shownProblems().empty());
    EXPECT_EQ(banner->height(), 0);
}

// Walks one line through its states: hidden with no requests, one answer, an answer with a
// re-plan, a planned time, and back to plain waiting once that time has passed. Each step builds
// on the requests inserted before it, so their order matters.
TEST(WaitingLineView, TellsWhatWaitsAndWhenTheMacReplans)
{
    StoreScreen s(true);
    auto* line = new WaitingLineView;
    s.show(line);
    EXPECT_FALSE(s.harness.exists(AXID::waitingLine));
    EXPECT_EQ(line->height(), 0);

    s.context.insert(PendingAction::make(PendingKind::answer, std::nullopt, marchAt(9, 50))); // unsaved
    s.harness.settle();
    EXPECT_EQ(s.harness.find(AXID::waitingLine)->accessibleName(), "1 answer is waiting for the next run");
    s.context.insert(PendingAction::make(PendingKind::replan, std::nullopt, marchAt(9, 50)));
    s.harness.settle();
    EXPECT_EQ(line->shownText(), "1 answer and a re-plan are waiting for the next run");
    s.harness.render("waitingLine-waiting-light");
    s.harness.render("waitingLine-waiting-dark", ColorScheme::dark);

    s.newestStatus()->setReplanAt(marchAt(10, 0));
    s.harness.settle();
    EXPECT_EQ(line->shownText(), "Re-planning at 10:00 · at most one re-plan every 15 minutes");
    s.harness.render("waitingLine-replan-light");
    s.harness.render("waitingLine-replan-dark", ColorScheme::dark);

    // A fixed interface date on another day does not move the line's clock.
    s.harness.setEnvironment(halvornNow, std::optional<Date>(marchAt(9, 0, 3)));
    s.harness.settle();
    EXPECT_EQ(line->shownText(), "Re-planning at 10:00 · at most one re-plan every 15 minutes");

    // The harness clock started at 09:50, so 11 minutes bring it to 10:01, past the planned 10:00.
    // A time that has gone by is dropped, and the text falls back to the waiting wording.
    s.harness.advance(11 * 60);
    EXPECT_EQ(line->shownText(), "1 answer and a re-plan are waiting for the next run");
}

// Covers the line's timer: a wake-up must be scheduled while the line is visible and none while it
// is hidden, or a screen nobody sees would keep waking the program. secondsUntilNext() gives -1
// when nothing is scheduled, so 0 or more proves a pending tick.
TEST(WaitingLineView, TicksOnlyWhileShownAndCatchesUpWhenShownAgain)
{
    StoreScreen s(true);
    auto* line = new WaitingLineView;
    s.show(line);
    s.context.insert(PendingAction::make(PendingKind::answer, std::nullopt, marchAt(9, 50)));
    s.context.insert(PendingAction::make(PendingKind::replan, std::nullopt, marchAt(9, 50)));
    s.newestStatus()->setReplanAt(marchAt(10, 0));
    s.harness.settle();
    EXPECT_EQ(line->shownText(), "Re-planning at 10:00 · at most one re-plan every 15 minutes");
    EXPECT_GE(s.harness.scheduler().secondsUntilNext(), 0);

    // Taken off the screen, nothing of it wakes the program.
    line->hide();
    s.harness.settle();
    EXPECT_EQ(s.harness.scheduler().secondsUntilNext(), -1);

    // The planned 10:00 passes while the line is hidden and has no timer. On show() it must work
    // out its text anew, not bring back the old "Re-planning at 10:00", and start ticking again.
    s.harness.advance(11 * 60);
    line->show();
    s.harness.settle();
    EXPECT_EQ(line->shownText(), "1 answer and a re-plan are waiting for the next run");
    EXPECT_GE(s.harness.scheduler().secondsUntilNext(), 0);
}

TEST(ProblemBanner, LongTextWrapsWhileFixKeepsItsWidthAndIconsFollowSeverity)
{
    BerlinLocale locale;
    // The narrow window of 360 forces the long text onto several lines; at a generous width the
    // height comparison below would fail.
    Platform::View::Testing::Harness harness(marchAt(9, 50), QSize(360, 400));
    const QString longText = "Halvorn can't read Messages. Open System Settings → Privacy & Security → Full Disk Access and "
                             "turn on Halvorn. This sentence goes on so that it needs several lines.";
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* severe = new ProblemBanner({"messages", longText, true}, [] {});
    auto* hint = new ProblemBanner({"mail", "No recent email found.", false}, [] {});
    auto* plain = new ProblemBanner({"failedRuns", "Short.", true}, {});
    layout->addWidget(severe);
    layout->addWidget(hint);
    layout->addWidget(plain);
    layout->addStretch(1);
    harness.setContent(page);
    harness.settle();

    // The long text must not squeeze the button: its width equals both its own size hint and that
    // of the row with the short text. The row made with an empty callback has no button at all,
    // hence 3 rows but 2 buttons.
    EXPECT_EQ(severe->fixButton()->width(), hint->fixButton()->width());
    EXPECT_EQ(severe->fixButton()->width(), severe->fixButton()->sizeHint().width());
    EXPECT_GT(severe->problemLine()->height(), 2 * hint->problemLine()->height());
    const QRect fix = severe->fixButton()->geometry();
    const QRect line = severe->problemLine()->geometry();
    EXPECT_NEAR(fix.center().y(), line.center().y(), 1);
    EXPECT_EQ(plain->fixButton(), nullptr);
    EXPECT_EQ(harness.findAll(AXID::bannerProblemRow).size(), 3u);
    EXPECT_EQ(harness.findAll(AXID::bannerFixButton).size(), 2u);

    // The icon's colour in both appearances: red for severe, the attention colour for hints.
    const struct {
        ColorScheme scheme;
        QColor hint;
    } looks[] = {{ColorScheme::light, QColor(0xD9, 0x8A, 0x1F)}, {ColorScheme::dark, QColor()}};
    for (const auto& look : looks) {
        const QString path = harness.render(look.scheme == ColorScheme::light ? "problemRows-light" : "problemRows-dark", look.scheme);
        QImage image(path);
        ASSERT_FALSE(image.isNull());
        // The icon is found as the decorative child of the problem line, and its colour is taken
        // as the most saturated one within its box, so that blended edge pixels do not count.
        // EXPECT_NE is used because ASSERT macros cannot return from a lambda that yields a value.
        const auto iconColour = [&](ProblemBanner* row) {
            const QWidget* icon = nullptr;
            for (const QWidget* child : row->problemLine()->findChildren<QWidget*>())
                if (Platform::View::isDecorative(child))
                    icon = child;
            EXPECT_NE(icon, nullptr);
            return Testing::mostSaturated(image, Testing::boxIn(harness.root(), icon));
        };
        const QColor severeColour = iconColour(severe);
        const QColor hintColour = iconColour(hint);
        // Red lies on both sides of hue 0. The remainder folds the upper end down: hue 355 gives 5
        // and passes just as hue 5 does.
        EXPECT_LT(std::abs(severeColour.hsvHue() - 0) % 350, 15) << severeColour.name().toStdString();
        if (look.hint.isValid()) {
            EXPECT_NEAR(hintColour.red(), look.hint.red(), 3);
            EXPECT_NEAR(hintColour.green(), look.hint.green(), 3);
            EXPECT_NEAR(hintColour.blue(), look.hint.blue(), 3);
        } else {
            EXPECT_GT(hintColour.hsvHue(), 20) << hintColour.name().toStdString();
            EXPECT_LT(hintColour.hsvHue(), 45) << hintColour.name().toStdString();
        }
    }
}

// Switched to the largest text after it was made, a one-line problem stands level with its Fix, and
// its symbol keeps a box as tall as the text's first line with its ink resting on that line.
TEST(ProblemBanner, AtTheLargestTextTheSymbolRestsOnTheFirstLineAndOneLineIsLevelWithFix)
{
    BerlinLocale locale;
    Platform::View::Testing::Harness harness(marchAt(9, 50), QSize(900, 300));
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* hint = new ProblemBanner({"mail", "No recent email found.", false}, [] {});
    layout->addWidget(hint);
    layout->addStretch(1);
    harness.setContent(page);
    harness.settle();
    auto* text = hint->problemLine()->findChild<Platform::View::TextView*>();
    ASSERT_NE(text, nullptr);
    // Centres are measured in the banner's own coordinates, since the text and the button may have
    // different parents.
    const auto centreOf = [hint](const QWidget* widget) { return widget->mapTo(hint, QPoint(0, 0)).y() + widget->height() / 2.0; };
    EXPECT_NEAR(centreOf(text), centreOf(hint->fixButton()), 2) << "at the default size, shorter than its Fix";
    // The type size changes after the row was made, and the text pointer found before is used
    // again afterwards. The row therefore has to update its views in place; one that rebuilt them
    // would leave this pointer dangling.
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    harness.settle();

    const QWidget* icon = nullptr;
    for (const QWidget* child : hint->problemLine()->findChildren<QWidget*>())
        if (Platform::View::isDecorative(child))
            icon = child;
    ASSERT_NE(icon, nullptr);
    const QRect textBox(text->mapTo(hint, QPoint(0, 0)), text->size());
    const QRect fixBox(hint->fixButton()->mapTo(hint, QPoint(0, 0)), hint->fixButton()->size());
    EXPECT_NEAR(textBox.center().y(), fixBox.center().y(), 2) << "one line, level with Fix";

    const QFontMetricsF metrics(text->currentFont());
    EXPECT_GE(icon->height(), static_cast<int>(metrics.height()));
    const QImage image(harness.render("problemRow-ax3-light"));
    // The search box is 6 pixels larger on each side than the icon, so ink drawn outside the
    // icon's box is seen too and can fail the checks below.
    const QRect box = Testing::boxIn(harness.root(), icon).adjusted(-6, -6, 6, 6);
    // The two limits start at the opposite ends, so the first coloured pixel sets both. The
    // saturation threshold skips the grey tones of text and background. If no pixel passed it,
    // inkTop would stay at the bottom of the box and inkBottom at the top.
    int inkTop = box.bottom();
    int inkBottom = box.top();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixelColor(x, y).hsvSaturation() > 120) {
                inkTop = std::min(inkTop, y);
                inkBottom = std::max(inkBottom, y);
            }
    // Taken from the same boxIn coordinates that index the image, so it can be compared directly
    // with the ink rows.
    const int iconTop = Testing::boxIn(harness.root(), icon).top();
    const double baseline = (text->mapTo(harness.root(), QPoint(0, 0)).y() + (metrics.height() - metrics.height()) / 2 + metrics.ascent()) * 2;
    EXPECT_GE(inkTop, iconTop) << "the symbol is whole";
    EXPECT_NEAR(inkBottom, baseline, metrics.ascent() * 0.3) << "the symbol rests on the first line";
}

} // namespace
