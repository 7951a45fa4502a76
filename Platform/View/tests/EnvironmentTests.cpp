/*
 * Checks values that are handed down a widget tree by key: a reader gets the setting of the
 * nearest widget at or above it, or else the key's default. Observers are told when the value they
 * would read changes, which a set or a clear higher up can cause. The key and observer tests each
 * build a small tree of their own, so no setting carries over between them. The last test renders
 * a scroll area dark and then light and samples its scroll bar, because what the style draws has
 * to follow the colour scheme too.
 */
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Navigation.h>

#include <PlatformView/Rendering.h>

#include <QApplication>
#include <QDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

using namespace Platform::View;

namespace {

// The default of 7 is never set by a test, so reading it shows that no setting was found.
inline const EnvironmentKey<int> depthKey{"depth", 7};
// This key is only read, to show that a setting of depthKey on the same widget does not leak into
// another key.
inline const EnvironmentKey<QString> nameKey{"name", QStringLiteral("none")};

// root ─ middle ─ leaf
//      └ sibling
struct Tree {
    // The root must stay the first member: members are initialised in the order they are declared,
    // and the others use it or middle as parent. It also owns them, so they are deleted with it.
    std::unique_ptr<QWidget> root = std::make_unique<QWidget>();
    QWidget* middle = new QWidget(root.get());
    QWidget* leaf = new QWidget(middle);
    QWidget* sibling = new QWidget(root.get());
};

} // namespace

TEST(Environment, ReadersGetTheDefaultUntilAWidgetAboveSetsAValue)
{
    Tree tree;
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 7);
    Environment::set(tree.root.get(), depthKey, 1);
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 1);
    EXPECT_EQ(Environment::value(tree.sibling, depthKey), 1);
    Environment::set(tree.middle, depthKey, 2);
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 2) << "the nearest setting wins";
    EXPECT_EQ(Environment::value(tree.sibling, depthKey), 1) << "a setting holds only below its widget";
    EXPECT_EQ(Environment::value(tree.root.get(), nameKey), QStringLiteral("none")) << "keys are separate";
    // Clearing removes only middle's own setting, so the root's 1 shows through again, not the
    // default.
    Environment::clear(tree.middle, depthKey);
    EXPECT_EQ(Environment::value(tree.leaf, depthKey), 1);
}

TEST(Environment, SheetsAndPopupsReadTheValuesOfTheirParent)
{
    Tree tree;
    Environment::set(tree.middle, colorScheme, ColorScheme::dark);
    // A dialog is a window of its own although leaf is its parent, so the lookup has to go on past
    // the window's edge to reach middle.
    auto* sheet = new QDialog(tree.leaf);
    auto* inSheet = new QWidget(sheet);
    EXPECT_EQ(Environment::value(inSheet, colorScheme), ColorScheme::dark);
}

TEST(Environment, OnlyReadersBelowAChangeHearItAndEqualValuesAreNoChange)
{
    Tree tree;
    std::vector<std::pair<QString, int>> heard;
    const auto listen = [&](QWidget* w, const QString& name) {
        // The name is captured by value because the string passed to listen is gone once it
        // returns. Registering reports nothing by itself, as the first expected list below holds
        // only the change to 3.
        Environment::observe<int>(w, depthKey, [&heard, name](const int& v) { heard.emplace_back(name, v); });
    };
    listen(tree.leaf, QStringLiteral("leaf"));
    listen(tree.sibling, QStringLiteral("sibling"));
    listen(tree.middle, QStringLiteral("middle"));

    Environment::set(tree.middle, depthKey, 3);
    // The comparison includes the order of the calls, with leaf before middle. The sibling is
    // missing because the setting is not above it.
    EXPECT_EQ(heard, (std::vector<std::pair<QString, int>>{{QStringLiteral("leaf"), 3}, {QStringLiteral("middle"), 3}}));
    heard.clear();

    Environment::set(tree.middle, depthKey, 3);
    EXPECT_TRUE(heard.empty()) << "same value";

    Environment::set(tree.root.get(), depthKey, 4);
    EXPECT_EQ(heard, (std::vector<std::pair<QString, int>>{{QStringLiteral("sibling"), 4}}))
        << "middle and leaf keep their own 3";
    heard.clear();

    // A clear counts as a change when it alters what is read: middle and leaf go from 3 to the
    // root's 4, while the sibling already had 4.
    Environment::clear(tree.middle, depthKey);
    EXPECT_EQ(heard, (std::vector<std::pair<QString, int>>{{QStringLiteral("leaf"), 4}, {QStringLiteral("middle"), 4}}));
    heard.clear();

    // The two calls left are those of the sibling and middle. Deleting leaf also takes it out of
    // its parent, so the tree does not delete it again.
    delete tree.leaf;
    Environment::set(tree.root.get(), depthKey, 5);
    EXPECT_EQ(heard.size(), 2u) << "a destroyed reader hears nothing";
}

TEST(Environment, DismissIsEmptyAtAWindowRoot)
{
    Tree tree;
    // The result tells whether there was an action to call, so a window without one gives false.
    EXPECT_FALSE(dismissFrom(tree.leaf));
    int dismissed = 0;
    Environment::set(tree.middle, dismiss, std::function<void()>([&] { ++dismissed; }));
    EXPECT_TRUE(dismissFrom(tree.leaf));
    EXPECT_EQ(dismissed, 1);
}

namespace {

// The mean lightness of the pixels of a widget's rectangle in a picture of its window.
int meanLightness(const QImage& image, const QWidget* widget)
{
    // Widget coordinates are used directly as pixel positions, so the picture must show the whole
    // window at pixel ratio 1. An empty widget gives -1, which no real lightness can be.
    const QRect rect(widget->mapTo(widget->window(), QPoint()), widget->size());
    long sum = 0;
    long count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            sum += image.pixelColor(x, y).lightness();
            ++count;
        }
    }
    return count ? static_cast<int>(sum / count) : -1;
}

} // namespace

TEST(Environment, TheAppearanceReachesWhatTheStyleDrawsSuchAsScrollBars)
{
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&root);
    scroll->setFrameShape(QFrame::NoFrame);
    // The bar is always on and the content is 3000 high in a picture of 300, so the handle is
    // shorter than the groove and both can be sampled.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* tall = new QWidget;
    tall->setFixedSize(100, 3000);
    scroll->setWidget(tall);
    layout->addWidget(scroll);

    // Rendering also lays the window out, so the bar's size and place are read only after it.
    const QImage dark = renderWidget(&root, QSize(240, 300), ColorScheme::dark);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_GT(bar->width(), 4);
    const QRect barRect(bar->mapTo(&root, QPoint()), bar->size());
    // The option repeats the bar's state so that the style reports where the handle and groove are
    // for this very range and value.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    const QRect handleRect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    // The add-page part is the groove beyond the handle. It has room because the bar still stands
    // at its minimum.
    const QRect trackRect = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarAddPage, bar);
    ASSERT_GT(trackRect.height(), 20);
    // The style gives its rectangles relative to the bar, so the bar's place in the root is added
    // to get picture coordinates.
    const QPoint handleAt = barRect.topLeft() + handleRect.center();
    const QPoint trackAt = barRect.topLeft() + trackRect.center();
    const QColor handle = dark.pixelColor(handleAt);
    const QColor track = dark.pixelColor(trackAt);
    EXPECT_LT(handle.lightness(), 110) << qPrintable(handle.name());
    EXPECT_LT(track.lightness(), 110) << qPrintable(track.name());
    EXPECT_LT(meanLightness(dark, bar), 110);
    EXPECT_EQ(bar->palette().color(QPalette::Window), systemColor(SystemColor::windowBackground, ColorScheme::dark));

    const QImage light = renderWidget(&root, QSize(240, 300), ColorScheme::light);
    // The same point is sampled again, since the size and scroll position have not changed; only
    // the scheme differs.
    EXPECT_GT(light.pixelColor(trackAt).lightness(), 180);
    EXPECT_GT(meanLightness(light, bar), 180);

    // Without a setting the widgets follow the application's palette again.
    Environment::clear(&root, colorScheme);
    EXPECT_EQ(bar->palette(), QApplication::palette(bar));
}
