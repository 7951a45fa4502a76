#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/AddButton.h"
#include "HalvornUI/components/BackButton.h"
#include "HalvornUI/components/Controls.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"
#include "PixelProbes.h"

#include <PlatformView/Navigation.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Halvorn::UI;
using Platform::View::ColorScheme;
using Platform::View::Testing::Harness;

namespace {

struct ButtonCase {
    const char* id;
    bool add;
    const char* label;
};

class ButtonIdentity : public testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonIdentity, CarriesItsIdentifierAndLabelAndRunsItsActionOncePerClick)
{
    const ButtonCase& c = GetParam();
    Harness harness;
    int taps = 0;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    const auto action = [&taps] { ++taps; };
    QWidget* button = c.add ? static_cast<QWidget*>(new AddButton(QString::fromLatin1(c.id), action))
                            : static_cast<QWidget*>(new BackButton(QString::fromLatin1(c.id), action));
    layout->addWidget(button);
    layout->addStretch(1);
    harness.setContent(page);
    harness.settle();

    ASSERT_EQ(harness.findAll(c.id).size(), 1u);
    EXPECT_EQ(harness.find(c.id), button);
    EXPECT_EQ(button->accessibleName(), c.label);
    EXPECT_EQ(taps, 0);
    harness.click(c.id);
    EXPECT_EQ(taps, 1);
    harness.click(c.id);
    EXPECT_EQ(taps, 2);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonIdentity,
                         testing::Values(ButtonCase{AXID::nowAddButton, true, "Add a task"},
                                         ButtonCase{AXID::tasksAddButton, true, "Add a task"},
                                         ButtonCase{AXID::reviewBackButton, false, "Back"},
                                         ButtonCase{AXID::taskDetailBackButton, false, "Back"}));

struct ButtonTextSizeCase {
    Platform::View::TypeSize size;
    Platform::View::ControlSize control;
};

class StyledButtonTextSize : public testing::TestWithParam<ButtonTextSizeCase> {};

// Titles grow and shrink with the user's text size like every other text, on buttons built before
// the size was chosen and after, and the button keeps room round its title.
TEST_P(StyledButtonTextSize, TheTitleFollowsTheTextSizeWheneverTheButtonWasBuilt)
{
    const ButtonTextSizeCase& c = GetParam();
    Harness harness;
    harness.setEnvironment(Platform::View::controlSize, c.control);
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* early = new PrimaryButton(QStringLiteral("Add"));
    layout->addWidget(early, 0, Qt::AlignLeft);
    layout->addStretch(1);
    harness.setContent(page);
    harness.setEnvironment(Platform::View::typeSize, c.size);
    auto* late = new SecondaryButton(QStringLiteral("Cancel"));
    layout->insertWidget(1, late, 0, Qt::AlignLeft);
    harness.settle();

    const StyledButton::Metrics metrics = StyledButton::metrics(c.control);
    const double expected = metrics.fontSize * Platform::View::scaleFactor(c.size);
    for (StyledButton* button : {static_cast<StyledButton*>(early), static_cast<StyledButton*>(late)}) {
        const QString name = button->text();
        EXPECT_NEAR(button->labelFont().pointSizeF(), expected, 0.01) << name.toStdString();
        const QFontMetricsF fm(button->labelFont());
        EXPECT_GE(button->width(), fm.horizontalAdvance(name) + 2 * metrics.horizontalPadding) << name.toStdString();
        EXPECT_GE(button->height(), std::max(metrics.minimumHeight, fm.height())) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StyledButtonTextSize,
    testing::Values(ButtonTextSizeCase{Platform::View::TypeSize::large, Platform::View::ControlSize::regular},
                    ButtonTextSizeCase{Platform::View::TypeSize::xSmall, Platform::View::ControlSize::regular},
                    ButtonTextSizeCase{Platform::View::TypeSize::xxLarge, Platform::View::ControlSize::small},
                    ButtonTextSizeCase{Platform::View::TypeSize::accessibility3, Platform::View::ControlSize::regular}),
    [](const auto& info) {
        return "size" + std::to_string(static_cast<int>(info.param.size)) + "_control" + std::to_string(static_cast<int>(info.param.control));
    });

TEST(BackButton, OnAPushedPageItsDismissActionPopsThatPage)
{
    Harness harness;
    auto* home = new QWidget;
    Platform::View::Navigator<int> navigator(home, [](const int&) {
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        layout->addWidget(new BackButton(QString::fromLatin1(AXID::taskDetailBackButton), [page] { Platform::View::dismissFrom(page); }));
        layout->addStretch(1);
        return page;
    });
    harness.setContent(navigator.widget());
    navigator.push(1);
    navigator.push(2);
    harness.settle();
    ASSERT_EQ(harness.findAll(AXID::taskDetailBackButton).size(), 1u) << "only the top page shows";
    harness.click(AXID::taskDetailBackButton);
    EXPECT_EQ(navigator.path(), std::vector<int>{1});
    harness.click(AXID::taskDetailBackButton);
    EXPECT_TRUE(navigator.path().empty());
    EXPECT_FALSE(harness.exists(AXID::taskDetailBackButton));
}

// Presses or releases a button the way the mouse does, so its pressed signals run as they would.
void press(QAbstractButton* button, bool down)
{
    const QPointF local(button->width() / 2.0, button->height() / 2.0);
    QMouseEvent event(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, button->mapToGlobal(local),
                      Qt::LeftButton, down ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &event);
}

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

struct Probe {
    Harness harness{Platform::Date(1'700'000'000), QSize(260, 140)};
    AddButton* add = new AddButton(QString::fromLatin1(AXID::nowAddButton), {});
    BackButton* back = new BackButton(QString::fromLatin1(AXID::reviewBackButton), {});

    Probe()
    {
        auto* page = new QWidget;
        auto* layout = new QHBoxLayout(page);
        layout->setContentsMargins(30, 30, 30, 30);
        layout->addWidget(back, 0, Qt::AlignTop);
        layout->addStretch(1);
        layout->addWidget(add, 0, Qt::AlignTop);
        harness.setContent(page);
        harness.settle();
    }

    // The pixel at a point of `widget` (in points) in a picture rendered at pixel ratio 2.
    QColor at(const QImage& image, const QWidget* widget, QPointF point) const
    {
        const QPointF p = (QPointF(widget->mapTo(harness.root(), QPoint(0, 0))) + point) * 2;
        return image.pixelColor(p.toPoint());
    }

    QColor mostSaturated(const QImage& image, const QWidget* widget) const
    {
        return Testing::mostSaturated(image, Testing::boxIn(harness.root(), widget));
    }
};

class ButtonLook : public testing::TestWithParam<ColorScheme> {};

TEST_P(ButtonLook, AccentCircleWithWhitePlusAndShadowAndAnAccentBackLabelBothDimmedWhilePressed)
{
    const ColorScheme scheme = GetParam();
    const bool dark = scheme == ColorScheme::dark;
    Probe p;
    const QColor accent = Palette::accent().resolved(scheme);
    const QColor background = Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme);

    EXPECT_EQ(p.add->size(), QSize(48, 48));
    QImage image(p.harness.render(dark ? "buttons-dark" : "buttons-light", scheme));
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(distance(p.at(image, p.add, {24, 24}), Qt::white), 12) << "the plus crosses the centre";
    EXPECT_LE(distance(p.at(image, p.add, {24, 6}), accent), 12) << "the circle between plus and rim";
    EXPECT_LE(distance(p.at(image, p.add, {6, 24}), accent), 12);
    EXPECT_LE(distance(p.at(image, p.add, {1, 1}), background), 12) << "the frame's corner lies outside the circle";
    // The shadow is offset downwards: darker just below the circle than just above it.
    const QColor below = p.at(image, p.add, {24, 49});
    const QColor above = p.at(image, p.add, {24, -1});
    EXPECT_LT(below.lightness(), above.lightness()) << below.name().toStdString() << " " << above.name().toStdString();
    EXPECT_LT(below.lightness(), background.lightness());
    const QColor label = p.mostSaturated(image, p.back);
    EXPECT_LE(distance(label, accent), 20) << label.name().toStdString();
    // The chevron comes before the text: the leading quarter has accent pixels, as has the trailing half.
    const QRect backBox = Testing::boxIn(p.harness.root(), p.back);
    const auto hasAccent = [&](int fromX, int toX) {
        for (int y = backBox.top(); y <= backBox.bottom(); ++y)
            for (int x = fromX; x < toX; ++x)
                if (distance(image.pixelColor(x, y), accent) <= 40)
                    return true;
        return false;
    };
    EXPECT_TRUE(hasAccent(backBox.left(), backBox.left() + backBox.width() / 4));
    EXPECT_TRUE(hasAccent(backBox.left() + backBox.width() / 2, backBox.right() + 1));

    press(p.add, true);
    press(p.back, true);
    ASSERT_TRUE(p.add->isDown());
    const QImage pressed(p.harness.render(dark ? "buttons-pressed-dark" : "buttons-pressed-light", scheme));
    const auto overBackground = [&](const QColor& colour) {
        const double opacity = AddButton::pressedOpacity;
        return QColor::fromRgbF(colour.redF() * opacity + background.redF() * (1 - opacity),
                                colour.greenF() * opacity + background.greenF() * (1 - opacity),
                                colour.blueF() * opacity + background.blueF() * (1 - opacity));
    };
    const QColor dimmed = p.at(pressed, p.add, {24, 6});
    EXPECT_LE(distance(dimmed, overBackground(accent)), 24) << dimmed.name().toStdString();
    // The plus dims with the circle as one picture, so the circle never shows through it.
    const QColor plus = p.at(pressed, p.add, {24, 24});
    EXPECT_LE(distance(plus, overBackground(Qt::white)), 12) << plus.name().toStdString();
    if (!dark) { // black at 20 % barely shows on the dark background
        const QColor pressedBelow = p.at(pressed, p.add, {24, 49});
        EXPECT_LT(pressedBelow.lightness(), background.lightness());
        EXPECT_GT(pressedBelow.lightness(), below.lightness()) << "the shadow dims with the button";
    }
    EXPECT_GT(distance(p.mostSaturated(pressed, p.back), accent), 20);
    press(p.add, false);
    press(p.back, false);
    const QImage released(p.harness.render(dark ? "buttons-dark" : "buttons-light", scheme));
    EXPECT_LE(distance(p.at(released, p.add, {24, 6}), accent), 12);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ButtonLook, testing::Values(ColorScheme::light, ColorScheme::dark));

TEST(Buttons, TheAddCircleKeepsItsSizeWhileThePlusAndTheBackLabelGrowWithTheText)
{
    Probe p;
    const QSize backDefault = p.back->sizeHint();
    const double plusDefault = p.add->symbolSide();
    p.harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    p.harness.settle();
    EXPECT_EQ(p.add->size(), QSize(48, 48));
    EXPECT_GT(p.add->symbolSide(), plusDefault * 1.5);
    EXPECT_LT(p.add->symbolSide(), 48);
    EXPECT_GT(p.back->sizeHint().height(), backDefault.height() * 1.5);
    EXPECT_GT(p.back->sizeHint().width(), backDefault.width() * 1.5);
    EXPECT_EQ(p.back->size(), p.back->sizeHint()) << "the layout follows";
    p.harness.render("buttons-accessibility3-light");
    p.harness.render("buttons-accessibility3-dark", ColorScheme::dark);
}

// At the largest sizes the plus stops growing before it reaches the circle's edge: white drawn outside
// the accent disc would read as a broken button over the content behind it.
TEST(Buttons, ThePlusStaysInsideTheCircleAtEverySize)
{
    Probe p;
    for (const auto size : {Platform::View::TypeSize::accessibility3, Platform::View::TypeSize::accessibility4,
                            Platform::View::TypeSize::accessibility5}) {
        p.harness.setEnvironment(Platform::View::typeSize, size);
        p.harness.settle();
        // On the dark window, where only the plus is white.
        const QImage image(p.harness.render(QStringLiteral("buttons-plus-") + QString::number(static_cast<int>(size)), ColorScheme::dark));
        const double radius = AddButton::side / 2.0;
        double reach = 0;
        for (double y = 0.25; y < AddButton::side; y += 0.5)
            for (double x = 0.25; x < AddButton::side; x += 0.5) {
                const QColor pixel = p.at(image, p.add, QPointF(x, y));
                if (pixel.red() > 235 && pixel.green() > 235 && pixel.blue() > 235)
                    reach = std::max(reach, std::hypot(x - radius, y - radius));
            }
        EXPECT_GT(reach, 0) << "a plus is drawn";
        EXPECT_LE(reach, radius - 6) << "size " << static_cast<int>(size) << ": the plus reaches the circle's edge";
    }
}

} // namespace

namespace {

// Which way the chevron drawn inside `area` points: its middle rows reach further out than its ends.
int chevronPointing(const QImage& image, const QRect& area)
{
    const auto inkX = [&](int y, bool rightmost) {
        int found = -1;
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).alpha() > 128 && (found < 0 || rightmost))
                found = x;
        return found;
    };
    int top = area.top();
    while (top <= area.bottom() && inkX(top, true) < 0)
        ++top;
    int bottom = area.bottom();
    while (bottom >= top && inkX(bottom, true) < 0)
        --bottom;
    const int middle = (top + bottom) / 2;
    if (inkX(middle, true) > inkX(top, true) + 2)
        return +1;
    if (inkX(middle, false) < inkX(top, false) - 2)
        return -1;
    return 0;
}

QImage transparentGrab(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

class ChevronDirection : public testing::TestWithParam<Qt::LayoutDirection> {};

// Back points to where the reader came from and sits at the leading edge; a row's disclosure chevron
// points onward. Both turn round in a right-to-left layout.
TEST_P(ChevronDirection, BackAndOnwardChevronsFollowTheReadingDirection)
{
    const bool rightToLeft = GetParam() == Qt::RightToLeft;
    BackButton back(QStringLiteral("back"), [] {});
    back.setLayoutDirection(GetParam());
    back.resize(back.sizeHint().width() + 60, back.sizeHint().height());
    back.setText(QString()); // the chevron alone, so that no letter's ink is taken for it
    const QImage backImage = transparentGrab(&back);
    QRect ink;
    for (int y = 0; y < backImage.height(); ++y)
        for (int x = 0; x < backImage.width(); ++x)
            if (backImage.pixelColor(x, y).alpha() > 128)
                ink |= QRect(x, y, 1, 1);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_EQ(ink.center().x() > back.width() / 2, rightToLeft) << "back chevron at the leading edge";
    EXPECT_EQ(chevronPointing(backImage, ink), rightToLeft ? +1 : -1);

    ScaledSymbol onward(QStringLiteral("chevron.right"), 13, Platform::View::TextStyle::body,
                        Platform::View::systemColor(Platform::View::SystemColor::label));
    onward.setLayoutDirection(GetParam());
    onward.resize(onward.sizeHint());
    EXPECT_EQ(chevronPointing(transparentGrab(&onward), onward.rect()), rightToLeft ? -1 : +1);
}

// Held at one line's height by its layout, a button narrower than its title keeps the title on one
// line rather than draw two lines that its height cuts off at the top and bottom.
TEST(StyledButtonTitle, HeldAtOneLinesHeightTheTitleStaysOnOneLine)
{
    Harness harness;
    auto* holder = new QWidget;
    auto* button = new PrimaryButton(QStringLiteral("Download the update"), holder);
    harness.setContent(holder);
    const QSize hint = button->sizeHint();
    button->setGeometry(0, 0, hint.width() * 2 / 3, hint.height());
    ASSERT_GT(button->heightForWidth(button->width()), button->height()) << "the title would wrap at this width";
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor fill = image.pixelColor(image.width() / 2, static_cast<int>(2 * image.devicePixelRatio()));
    const auto rowInked = [&](int y) {
        for (int x = static_cast<int>(12 * image.devicePixelRatio()); x < image.width() - 12 * image.devicePixelRatio(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 60)
                return true;
        }
        return false;
    };
    const int edge = static_cast<int>(3 * image.devicePixelRatio());
    for (int y = 0; y < edge; ++y) {
        EXPECT_FALSE(rowInked(y)) << "ink at the top edge, row " << y;
        EXPECT_FALSE(rowInked(image.height() - 1 - y)) << "ink at the bottom edge, row " << y;
    }
}

// At the largest text sizes a title alone can be wider than a page: the button may go narrower than
// its one line, its title on more lines and the button taller, rather than run past the page; a word
// breaks only where the button is narrower than that word.
TEST(StyledButtonTitle, MayGoNarrowerThanItsTitleWithItsTitleOnMoreLines)
{
    Harness harness;
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    auto* holder = new QWidget;
    auto* button = new PrimaryButton(QStringLiteral("Open System Settings"), holder);
    harness.setContent(holder);
    const QFontMetricsF metrics(button->labelFont());
    const QSize hint = button->sizeHint();
    const int narrowest = button->minimumSizeHint().width();
    const int wordWide = static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("Settings")))) + 2 * 6 + 1;
    EXPECT_LT(narrowest, wordWide);
    EXPECT_EQ(button->heightForWidth(hint.width()), hint.height());
    const int wordALine = button->heightForWidth(wordWide);
    EXPECT_GE(wordALine, std::floor(3 * metrics.height())) << "a word a line";
    EXPECT_LT(wordALine, std::floor(4 * metrics.height())) << "no word broken";
    EXPECT_GT(button->heightForWidth(wordWide - 20), wordALine) << "a word too wide breaks onto another line";
}

// The narrowest width for a number of title lines holds the title on that many lines, and a point
// less takes one more (one line gives up some padding first); a title that may not wrap keeps the
// button's ideal width.
TEST(StyledButtonTitle, TheWidthForSoManyLinesIsTheNarrowestThatHoldsThem)
{
    Harness harness;
    auto* holder = new QWidget;
    auto* button = new PrimaryButton(QStringLiteral("Allow Contacts and Calendar"), holder);
    harness.setContent(holder);
    const QSize hint = button->sizeHint();
    const double line = QFontMetricsF(button->labelFont()).height();
    int wider = hint.width() + 1;
    for (const int lines : {1, 2, 3}) {
        SCOPED_TRACE(lines);
        const int width = button->widthForTitleLines(lines);
        EXPECT_LT(width, wider);
        EXPECT_LT(button->heightForWidth(width), std::ceil((lines + 1) * line + 8) - 0.5) << "more lines than asked";
        EXPECT_GT(button->heightForWidth(width - 1), button->heightForWidth(width)) << "not the narrowest";
        wider = width;
    }
    EXPECT_EQ(button->heightForWidth(button->widthForTitleLines(1)), hint.height());
    button->setTitleWraps(false);
    EXPECT_EQ(button->widthForTitleLines(2), hint.width());
}

class PlaceholderDirection : public testing::TestWithParam<Qt::LayoutDirection> {};

// An empty field's placeholder stands at the leading edge of the field, as typed text would: the
// right one in a right-to-left layout, also for an English placeholder there.
TEST_P(PlaceholderDirection, ThePlaceholderStandsAtTheLeadingEdge)
{
    Harness harness;
    harness.root()->setLayoutDirection(GetParam());
    auto* field = new TextField;
    field->setPlaceholderText(QStringLiteral("Your answer"));
    field->setFixedWidth(320);
    harness.setContent(field);
    ASSERT_EQ(field->layoutDirection(), GetParam());
    const QImage image = field->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor background = image.pixelColor(image.width() / 2, static_cast<int>(4 * image.devicePixelRatio()));
    int left = image.width();
    int right = -1;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y)
        for (int x = static_cast<int>(4 * image.devicePixelRatio()); x < image.width() - 4 * image.devicePixelRatio(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) + std::abs(c.blue() - background.blue()) > 60) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    ASSERT_GE(right, 0) << "no placeholder drawn";
    const double ratio = image.devicePixelRatio();
    if (GetParam() == Qt::RightToLeft) {
        EXPECT_GT(left / ratio, field->width() / 2.0) << "the placeholder is not at the right";
        EXPECT_GT(right / ratio, field->width() - 24) << "the placeholder does not reach the leading edge";
    } else {
        EXPECT_LT(right / ratio, field->width() / 2.0) << "the placeholder is not at the left";
        EXPECT_LT(left / ratio, 24) << "the placeholder does not start at the leading edge";
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, PlaceholderDirection, testing::Values(Qt::LeftToRight, Qt::RightToLeft),
                         [](const auto& info) { return info.param == Qt::RightToLeft ? std::string("rightToLeft") : std::string("leftToRight"); });

INSTANTIATE_TEST_SUITE_P(Directions, ChevronDirection, testing::Values(Qt::LeftToRight, Qt::RightToLeft),
                         [](const auto& info) { return info.param == Qt::RightToLeft ? std::string("rightToLeft") : std::string("leftToRight"); });

} // namespace
