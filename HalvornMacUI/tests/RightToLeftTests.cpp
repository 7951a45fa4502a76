/*
 * Lays out the application's windows right to left, under Hebrew and Israeli time, and checks
 * where things end up. The fixture sets up that desktop, a demo home at a fixed morning and a
 * model started from it. A test puts a window or a part of one into a Harness, lets it settle, and
 * then reads widget geometry or the pixels of a grabbed image. inkReach turns a region into its
 * outermost painted columns, on which the title checks rest. The divider cases need no window, and
 * the last test renders pictures of the screens.
 */
#include "DemoModelHome.h"

#include <HalvornMacUI/guides/GuideOpener.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/panel/MenuBarContent.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornMacUI/setup/SetupRail.h>
#include <HalvornMacUI/main/SidebarStatus.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/SectionHeader.h>
#include <HalvornUI/components/TickButton.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/review/ReviewView.h>
#include <HalvornUI/tasks/AddTaskSheet.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformView/Environment.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <gtest/gtest.h>

#include <functional>
#include <time.h>

using namespace Halvorn;
using Platform::Date;
using Platform::View::ColorScheme;
using Platform::View::TypeSize;
using Platform::View::Testing::Harness;

namespace {

// The one "now" shared by the demo home and the harnesses: 4 March 2026, 9:50 in Jerusalem. The
// zone is passed explicitly, so the result does not depend on TZ being set already.
Date hebrewMorning()
{
    return *CalendarDay::wallTime(QDate(2026, 3, 4), 9, 50, QTimeZone("Asia/Jerusalem"));
}

// Israeli time and Hebrew, with the whole application laid out right to left; put back afterwards.
struct HebrewDesktop {
    // Null when TZ was not set at all, which differs from set but empty; the destructor relies on
    // that difference.
    QByteArray oldTZ = qgetenv("TZ");
    // A default-constructed QLocale is a copy of the current default. Members are initialised
    // before the constructor's body runs, so these hold the state from before the change.
    QLocale oldLocale;
    Qt::LayoutDirection oldDirection = QGuiApplication::layoutDirection();
    HebrewDesktop()
    {
        qputenv("TZ", "Asia/Jerusalem");
        // Makes the C library read the changed TZ; it has to follow the qputenv.
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("he_IL")));
        QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    }
    ~HebrewDesktop()
    {
        QGuiApplication::setLayoutDirection(oldDirection);
        // A variable that did not exist is removed again rather than left behind empty.
        if (oldTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTZ);
        // Needed again after the restore, or the C library would go on using Jerusalem time.
        tzset();
        QLocale::setDefault(oldLocale);
    }
};

// Holds the desktop settings, the demo home and the model for one test. The windows refer to the
// model, so they must be gone before TearDown.
class RightToLeftScreens : public ::testing::Test {
protected:
    RightToLeftScreens() : home(hebrewMorning()) {}

    void SetUp() override { model = home.start(); }
    // Lets the model go while the home it was started from still exists and the Hebrew settings
    // still apply.
    void TearDown() override { model.reset(); }

    // Renders what `make` builds at the size, in light and at the default text size and the largest.
    void picture(const QString& name, QSize size, const std::function<QWidget*()>& make, bool fitHeight = false)
    {
        // Each type size gets a harness and a widget of its own, so nothing laid out at one size
        // carries over to the other.
        for (const TypeSize typeSize : {TypeSize::large, TypeSize::accessibility3}) {
            Harness pictured(hebrewMorning(), size);
            // Guards the pictures' purpose: without the right-to-left direction they would show
            // the wrong layout. The assertion leaves only this helper, not the calling test.
            ASSERT_EQ(pictured.root()->layoutDirection(), Qt::RightToLeft);
            pictured.setEnvironment(Platform::View::typeSize, typeSize);
            pictured.setEnvironment(UI::modelContext,
                                    QPointer<Platform::Store::Context>(&model->container()->mainContext()));
            QWidget* content = make();
            pictured.setContent(content);
            pictured.settle();
            if (fitHeight) {
                // Wrapped text makes the height depend on the width, so a widget that supports it
                // is asked for its height at this width; others give their size hint.
                const int needed = content->hasHeightForWidth() ? content->heightForWidth(size.width()) : content->sizeHint().height();
                // The height can grow but not fall below the one asked for: at 640 by 520, a need
                // of 700 gives 640 by 700, while a need of 400 leaves 520.
                pictured.root()->resize(size.width(), std::max({size.height(), needed, content->minimumHeight()}));
                pictured.settle();
            }
            // For the name "main-now" the two files are rtl-main-now-default and rtl-main-now-ax3.
            const QString file = QStringLiteral("rtl-%1-%2").arg(name, typeSize == TypeSize::large ? QStringLiteral("default")
                                                                                                    : QStringLiteral("ax3"));
            EXPECT_FALSE(QImage(pictured.render(file, ColorScheme::light)).isNull());
            pictured.setContent(new QWidget);
            pictured.settle();
        }
    }

    // Declared first, so it is set up before the home and the model and put back only after both
    // are destroyed.
    HebrewDesktop desktop;
    TestSupportMac::DemoModelHome home;
    std::unique_ptr<AppModel> model;
};

// The horizontal reach of what is painted inside `area` (in the widget's coordinates): the first and last
// columns holding a pixel clearly unlike the area's top corners, which are background.
std::optional<std::pair<double, double>> inkReach(QWidget* widget, const QRectF& area)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The image has device pixels while the area is in widget units: at a ratio of 2, an area from
    // 5 to 15 covers pixel columns 10 to 29.
    const double ratio = image.devicePixelRatio();
    const QRect pixels = QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect().intersected(image.rect());
    // The area's top-left pixel stands for the background, so callers must choose an area where
    // nothing is painted there.
    const QColor background = image.pixelColor(pixels.left(), pixels.top());
    std::optional<std::pair<double, double>> reach;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The sum over the three channels runs from 0 to 765. A difference of 29 in each gives
            // 87 and is ignored, as faint smoothing would be; 30 in each gives 90 and counts as
            // ink.
            const int difference = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                                   + std::abs(c.blue() - background.blue());
            if (difference < 90)
                continue;
            // Back to widget units, so callers can compare the result with layout rectangles.
            const double at = x / ratio;
            reach = reach ? std::pair{std::min(reach->first, at), std::max(reach->second, at)} : std::pair{at, at};
        }
    // Empty when no pixel stood out, which callers use to tell an empty area from a painted one.
    return reach;
}

// In a right-to-left interface a title stands at the leading (right) end of its room, beside its symbol.
void expectHugsTheRight(QWidget* widget, const QRectF& room, const std::string& what)
{
    const auto reach = inkReach(widget, room);
    // Leaves only this helper, so a caller looping over rows still checks the remaining ones.
    ASSERT_TRUE(reach.has_value()) << what << ": nothing drawn";
    // Four units of slack for the gap between the last ink and the room's edge: in a room ending
    // at 200 the ink must reach 196.
    EXPECT_GE(reach->second, room.right() - 4) << what << ": the title does not reach its leading end";
}

TEST_F(RightToLeftScreens, SidebarTitlesAndTheStatusDotStandAtTheLeadingEnd)
{
    Harness harness(hebrewMorning(), QSize(1000, 720));
    auto* window = new MainWindow(*model, SidebarItem::now);
    harness.setContent(window);
    harness.settle();
    Sidebar* sidebar = window->content()->sidebar();
    QListWidget* list = sidebar->list();
    for (int row = 0; row < list->count(); ++row)
        expectHugsTheRight(list->viewport(), sidebar->rowLayout(row).title, list->item(row)->text().toStdString());
    SidebarFooter* footer = sidebar->footer();
    expectHugsTheRight(footer->settingsButton(), footer->settingsLabelLayout().title, "Settings");

    // Set by hand, with a text short enough to leave the trailing end of the line empty for the
    // check below.
    footer->setStatus({SidebarStatus::Dot::green, QStringLiteral("Updated 9:50"), false});
    harness.settle();
    QWidget* line = footer->statusLine();
    const QRectF area(line->contentsRect());
    // The dot at the leading end, the short text right after it, and nothing at the trailing end.
    EXPECT_TRUE(inkReach(line, QRectF(area.right() - 7, area.top(), 7, area.height())).has_value()) << "no dot at the leading end";
    EXPECT_FALSE(inkReach(line, QRectF(area.left(), area.top(), 10, area.height())).has_value()) << "something at the trailing end";
    // Leaves out the rightmost 10 units, where the dot is, so that the reach found belongs to the
    // text.
    const auto text = inkReach(line, QRectF(area.left(), area.top(), area.width() - 10, area.height()));
    ASSERT_TRUE(text.has_value());
    // The text must end within 22 units of the right edge: with an edge at 200, ink has to reach
    // 178.
    EXPECT_GE(text->second, area.right() - 14 - 8) << "the text does not follow the dot";
    // Deleted while the harness and the model it refers to still exist.
    delete window;
}

TEST_F(RightToLeftScreens, TheSetupRailLeadsWithItsMarkersAndKeepsItsEdgeLineBesideThePage)
{
    Harness harness(hebrewMorning(), QSize(SetupRail::railWidth, 520));
    auto* rail = new SetupRail(OnboardingStep::mail);
    harness.setContent(rail);
    harness.settle();
    for (const OnboardingStep step : allOnboardingSteps) {
        SetupRail::Row* row = rail->row(step);
        // The marker's centre must lie in the right half of its row, which is the leading half
        // here.
        EXPECT_GT(row->tick()->geometry().center().x(), row->width() / 2) << title(step).toStdString();
        expectHugsTheRight(row, row->titleRect(), title(step).toStdString());
    }
    // The line between rail and page runs along the rail's trailing (left) edge.
    const QImage image = rail->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A pixel row close to the bottom. The middle of that row serves as the plain background for
    // both edges.
    const int y = image.height() - 4;
    // The channel sum as a measure of brightness: a darker pixel gives a lower value.
    const auto level = [&image, y](int x) {
        const QColor c = image.pixelColor(x, y);
        return c.red() + c.green() + c.blue();
    };
    // The line has to be darker than the middle by more than 6: with 720 in the middle, the edge
    // must be below 714.
    EXPECT_LT(level(0), level(image.width() / 2) - 6) << "no line at the trailing edge";
    EXPECT_EQ(level(image.width() - 1), level(image.width() / 2)) << "a line at the leading edge";
}

// At the largest text size the rail's wrapped titles show as wide right to left as left to right: no
// line is pushed past the row's edge.
TEST_F(RightToLeftScreens, TheRailsWrappedTitlesKeepTheirWidth)
{
    // One list for each direction, in loop order: index 0 is left to right and index 1 right to
    // left.
    std::vector<std::vector<double>> widths;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Set before the harness and the rail are built, so that both are laid out in this
        // direction from the start.
        QGuiApplication::setLayoutDirection(direction);
        Harness harness(hebrewMorning(), QSize(SetupRail::railWidth, 1400));
        harness.setEnvironment(Platform::View::typeSize, TypeSize::accessibility3);
        auto* rail = new SetupRail(OnboardingStep::mail);
        harness.setContent(rail);
        harness.settle();
        std::vector<double> shown;
        for (const OnboardingStep step : allOnboardingSteps) {
            SetupRail::Row* row = rail->row(step);
            const auto reach = inkReach(row, row->titleRect());
            // A title without ink counts as width 0, so one lost in a single direction shows up as
            // a difference.
            shown.push_back(reach ? reach->second - reach->first : 0);
        }
        widths.push_back(shown);
    }
    // Returns to the fixture's direction; the desktop's destructor puts back the one from before
    // the test.
    QGuiApplication::setLayoutDirection(Qt::RightToLeft);
    for (std::size_t i = 0; i < allOnboardingSteps.size(); ++i)
        EXPECT_NEAR(widths[1][i], widths[0][i], 2) << title(allOnboardingSteps[i]).toStdString();
}

// The add button sits in the bottom trailing corner of its screen: the left one, right to left.
TEST_F(RightToLeftScreens, TheAddButtonsSitInTheBottomLeftCorner)
{
    for (const auto& [item, id] : {std::pair{SidebarItem::now, UI::AXID::nowAddButton}, std::pair{SidebarItem::tasks, UI::AXID::tasksAddButton}}) {
        Harness harness(hebrewMorning(), QSize(1000, 720));
        auto* window = new MainWindow(*model, item);
        harness.setContent(window);
        harness.settle();
        QWidget* button = harness.find(QString::fromLatin1(id));
        ASSERT_NE(button, nullptr) << id;
        // The button's geometry is relative to its parent, so the parent is the screen it is
        // measured against.
        QWidget* screen = button->parentWidget();
        EXPECT_LT(button->geometry().center().x(), screen->width() / 2) << id;
        EXPECT_GT(button->geometry().center().y(), screen->height() / 2) << id;
        // Being in the left half is not enough: the left edge must lie within 40 units of the
        // screen's.
        EXPECT_LE(button->geometry().left(), 40) << id << ": not in the corner";
        delete window;
    }
}

// The review's progress fills from the right, and the row of what comes next starts there.
TEST_F(RightToLeftScreens, TheReviewProgressAndUpNextRunFromTheRight)
{
    Harness harness(hebrewMorning(), QSize(1000, 720));
    auto* window = new MainWindow(*model, SidebarItem::review);
    harness.setContent(window);
    harness.settle();
    auto* strip = static_cast<UI::ProgressStrip*>(harness.find(QString::fromLatin1(UI::AXID::reviewProgress)));
    ASSERT_NE(strip, nullptr);
    // The strip needs at least one lit and one unlit segment, or the two pixel checks below could
    // not tell a direction.
    ASSERT_GE(strip->progress().lit, 1);
    ASSERT_LT(strip->progress().lit, strip->progress().segments);
    const QImage image = strip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = image.devicePixelRatio();
    // Halfway down a segment, converted to device pixels.
    const int y = static_cast<int>(UI::ProgressStrip::segmentHeight / 2 * ratio);
    // The light variant of the accent, so the comparison holds for a window drawn in the light
    // scheme.
    const QColor accent = UI::Palette::accent().light;
    // A channel sum below 40 counts as lit, which leaves room for small rounding in the drawn
    // colour.
    const auto isLit = [&](int x) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 40;
    };
    // Six units in from an end lies inside the end segment. With the first segment lit and the
    // last one not, the right end must show the accent and the left end must not.
    EXPECT_TRUE(isLit(image.width() - static_cast<int>(6 * ratio))) << "the first segment is not lit at the right";
    EXPECT_FALSE(isLit(static_cast<int>(6 * ratio))) << "the last segment is lit";

    Platform::View::TextView* upNext = nullptr;
    // Found by its text and by being visible within the window, since a hidden view could hold the
    // same words.
    for (auto* text : window->findChildren<Platform::View::TextView*>())
        if (text->text() == QStringLiteral("Up next") && text->isVisibleTo(window))
            upNext = text;
    ASSERT_NE(upNext, nullptr);
    QWidget* row = upNext->parentWidget();
    EXPECT_GE(upNext->geometry().right(), row->contentsRect().right() - 2) << "Up next does not start at the right";
    delete window;
}

// The panel's review row leads with its count and ends with a chevron pointing onward: at the left
// end, pointing left, right to left.
TEST_F(RightToLeftScreens, ThePanelsReviewChevronPointsOnwardFromTheLeftEnd)
{
    Harness harness(hebrewMorning(), QSize(MenuBarContent::panelWidth, 640));
    auto* panel = new MenuBarContent(*model);
    harness.setContent(panel);
    harness.settle();
    QAbstractButton* row = panel->reviewRow();
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isVisibleTo(panel));
    const QImage image = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = image.devicePixelRatio();
    // The corner pixel stands for the row's background.
    const QColor background = image.pixelColor(0, 0);
    const auto inked = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) + std::abs(c.blue() - background.blue()) > 60;
    };
    // The chevron: the ink in the row's left fifth.
    const int end = image.width() / 5;
    // The first inked column in one pixel row of the left fifth, or -1 when that row has none.
    const auto leftmost = [&](int y) {
        for (int x = 0; x < end; ++x)
            if (inked(x, y))
                return x;
        return -1;
    };
    // The two loops close in on the first and last inked rows. Without any ink, top runs to the
    // image's height and bottom stays one below it, so the assertion that follows fails instead of
    // measuring nothing.
    int top = 0;
    while (top < image.height() && leftmost(top) < 0)
        ++top;
    int bottom = image.height() - 1;
    while (bottom > top && leftmost(bottom) < 0)
        --bottom;
    ASSERT_LT(top, bottom) << "no chevron at the left end";
    // A chevron pointing left has its tip at half height, so the middle row starts further left
    // than the top one. At a ratio of 2, a tip at 12 and a top at 18 pass, since 12 is less than
    // 16; pointing right, the middle row would start further right.
    EXPECT_LT(leftmost((top + bottom) / 2), leftmost(top) - static_cast<int>(ratio)) << "the chevron does not point left";
    delete panel;
}

// The insets and direction handed to dividerLine, and the line expected from them.
struct RowLineCase {
    Qt::LayoutDirection direction;
    double leading;
    double trailing;
    QRectF line;
};

class RightToLeftRowLines : public ::testing::TestWithParam<RowLineCase> {};

// A row's hairline leaves its indent at the leading edge: the left one, or the right one in a
// right-to-left interface.
TEST_P(RightToLeftRowLines, IndentFromTheLeadingEdge)
{
    const RowLineCase& c = GetParam();
    EXPECT_EQ(UI::dividerLine(QRectF(10, 20, 300, 40), c.leading, c.trailing, c.direction), c.line);
}

// The row runs from 10 to 310. Insets of 36 and 0 leave a width of 264, starting at 46 left to
// right and at 10 right to left, where the gap falls at the right. Insets of 52 and 16 leave 232,
// starting at 62 or, mirrored, at 10 + 16 = 26.
INSTANTIATE_TEST_SUITE_P(Directions, RightToLeftRowLines,
                         ::testing::Values(RowLineCase{Qt::LeftToRight, 36, 0, QRectF(46, 20, 264, 0.5)},
                                           RowLineCase{Qt::RightToLeft, 36, 0, QRectF(10, 20, 264, 0.5)},
                                           RowLineCase{Qt::LeftToRight, 52, 16, QRectF(62, 20, 232, 0.5)},
                                           RowLineCase{Qt::RightToLeft, 52, 16, QRectF(26, 20, 232, 0.5)}));

TEST_F(RightToLeftScreens, PicturesOfEveryWindow)
{
    // The names become part of the picture files' names, so they have to differ from one another.
    const std::vector<std::pair<const char*, SidebarItem>> places{{"now", SidebarItem::now},
                                                                   {"review", SidebarItem::review},
                                                                   {"tasks", SidebarItem::tasks},
                                                                   {"activity", SidebarItem::activity},
                                                                   {"settings", SidebarItem::settings}};
    // The lambda takes its own copy of the item through an init-capture, because item is a
    // structured binding. These windows keep their fixed size, as the height is not fitted.
    for (const auto& [name, item] : places)
        picture(QStringLiteral("main-%1").arg(QString::fromLatin1(name)), QSize(1000, 720),
                [this, item = item] { return new MainWindow(*model, item); });

    const std::vector<std::pair<const char*, std::optional<OnboardingStep>>> steps{
        {"privacy", OnboardingStep::privacy},
        {"fullDiskAccess", OnboardingStep::fullDiskAccess},
        {"mail", OnboardingStep::mail},
        {"contactsAndCalendar", OnboardingStep::contactsAndCalendar},
        {"iCloud", OnboardingStep::iCloud}};
    // Here the height is fitted, so at the largest text a step that needs more than 520 gets a
    // taller picture.
    for (const auto& [name, step] : steps)
        picture(QStringLiteral("setup-%1").arg(QString::fromLatin1(name)), QSize(640, 520),
                [this, step = step] { return new OnboardingView(*model, step); }, true);

    // 300 is only the least height; the panel grows to what its content needs.
    picture(QStringLiteral("panel"), QSize(MenuBarContent::panelWidth, 300), [this] { return new MenuBarContent(*model); },
            true);

    picture(QStringLiteral("sheet-addTask"), QSize(420, 320), [] { return new UI::AddTaskSheet; }, true);

    for (const auto& [name, topic] : {std::pair{"fileAccess", GuideTopic::fileAccess}, std::pair{"contacts", GuideTopic::contacts},
                                      std::pair{"mailProgram", GuideTopic::mailProgram}})
        picture(QStringLiteral("guide-%1").arg(QString::fromLatin1(name)), QSize(480, 420), [topic = topic] {
            // Fixed paths, so the guide's text does not depend on the home folder of whoever runs
            // the test.
            GuidePlaces places;
            places.home = QStringLiteral("/home/noa");
            places.contactsFolder = QStringLiteral("/home/noa/.local/share/Halvorn/contacts");
            places.calendarsFolder = QStringLiteral("/home/noa/.local/share/Halvorn/calendars");
            places.cloudDatabaseDefault = QStringLiteral("/home/noa/.local/share/Halvorn/CloudDatabase.sqlite");
            // The database in use is the default one, so the pictures show the guide for an
            // unchanged location.
            places.cloudDatabase = places.cloudDatabaseDefault;
            GuideServices services;
            services.permissions = std::make_shared<SystemPermissions>();
            auto* guide = new GuideWindow(topic, places, services);
            // Drops the window flags so that the guide can be laid out as a child inside the
            // harness instead of as a window of its own.
            guide->setWindowFlags(Qt::Widget);
            return guide;
        }, true);
}

} // namespace
