/*
 * Renders buttons, cards, the screen background and the app icon into images and compares chosen
 * pixels with colours worked out from the palette, in the light and the dark. framed gives a
 * widget a margin of known width, so a pixel's place follows from the widget's size; blend and
 * expectColorNear then supply the expected colour and the tolerance. One test compares a card's
 * painting with its plain shape pixel by pixel, others read button metrics and the screenshot
 * renderer's PNG, and the last lays the components out together and writes an image for each
 * appearance.
 */
#include "HalvornUI/components/AppIconView.h"
#include "HalvornUI/BrandMark.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/ScreenshotRenderer.h"
#include "HalvornUI/components/Styles.h"

#include <PlatformView/Environment.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/Symbols.h>
#include <PlatformViewTesting/Harness.h>

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Halvorn::UI;
using Platform::View::ColorScheme;
using Platform::View::SystemColor;

namespace {

const ColorScheme schemes[] = {ColorScheme::light, ColorScheme::dark};

std::string nameOf(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? "dark" : "light";
}

// Lays one colour over another: at opacity 0.4 a channel of 0.0 over 1.0 becomes 0.6. The alpha of
// both inputs is ignored and the result is opaque.
QColor blend(const QColor& under, const QColor& over, double opacity)
{
    return QColor::fromRgbF(static_cast<float>(under.redF() * (1 - opacity) + over.redF() * opacity),
                            static_cast<float>(under.greenF() * (1 - opacity) + over.greenF() * opacity),
                            static_cast<float>(under.blueF() * (1 - opacity) + over.blueF() * opacity));
}

// Compares 8-bit channels one by one and leaves alpha out; a tolerance of 0 asks for the exact
// colour.
void expectColorNear(const QColor& actual, const QColor& expected, int tolerance, const std::string& what)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << what;
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << what;
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << what;
}

// A plain backdrop with the widget under test inset by 24 points, so shadows have room.
std::unique_ptr<QWidget> framed(QWidget* content, QSize contentSize)
{
    auto frame = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(frame.get());
    // These margins put the content at (24, 24), so an image has to be 48 larger each way: 160 by
    // 34 is rendered at 208 by 82. Tests compute their sample points from that.
    layout->setContentsMargins(24, 24, 24, 24);
    content->setFixedSize(contentSize);
    // Adding to the installed layout makes the frame the parent, so the content is deleted with
    // the frame and callers may keep just a plain pointer.
    layout->addWidget(content);
    return frame;
}

// Paints the brand mark in a colour, for the gallery.
class MarkView final : public QWidget {
public:
    MarkView(BrandMark::Weight weight, QSize size) : m_weight(weight) { setFixedSize(size); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(BrandMark(m_weight).path(QRectF(rect())), Palette::accent().resolved(this));
    }

private:
    BrandMark::Weight m_weight;
};

} // namespace

TEST(Look, PrimaryButtonsFillWithTheAccentAndDimWhenDisabledOrPressed)
{
    for (const ColorScheme scheme : schemes) {
        for (const bool enabled : {true, false}) {
            auto* button = new PrimaryButton("Done");
            button->setEnabled(enabled);
            auto frame = framed(button, QSize(160, 34));
            const QImage image = Platform::View::renderWidget(frame.get(), QSize(208, 82), scheme);
            const QColor background = Platform::View::systemColor(SystemColor::windowBackground, scheme);
            // A disabled button is see-through at 0.4, so the backdrop shows and the expected
            // colour is a mix, not the accent. The sample below lies 10 in from the button's left
            // edge and halfway down its height of 34, past the frame's 24.
            const QColor expected = blend(background, Palette::accent().resolved(scheme), enabled ? 1.0 : 0.4);
            // Left of the title, inside the rounded shape.
            expectColorNear(image.pixelColor(24 + 10, 24 + 17), expected, 2, nameOf(scheme) + (enabled ? " enabled" : " disabled"));
        }
    }
    PrimaryButton primary("Done");
    SecondaryButton secondary("Later");
    EXPECT_EQ(primary.drawnOpacity(), 1);
    primary.setDown(true);
    EXPECT_EQ(primary.drawnOpacity(), 0.85);
    secondary.setDown(true);
    EXPECT_EQ(secondary.drawnOpacity(), 1) << "only the primary look dims while pressed";
    // The button is still held down here, and being disabled is what counts.
    secondary.setEnabled(false);
    EXPECT_EQ(secondary.drawnOpacity(), 0.4);
}

TEST(Look, ButtonMetricsFollowTheControlSize)
{
    using Platform::View::ControlSize;
    for (const ControlSize size : {ControlSize::mini, ControlSize::small})
        EXPECT_EQ(StyledButton::metrics(size).minimumHeight, 30);
    for (const ControlSize size : {ControlSize::regular, ControlSize::large, ControlSize::extraLarge}) {
        const auto m = StyledButton::metrics(size);
        EXPECT_EQ(m.fontSize, 13);
        EXPECT_EQ(m.horizontalPadding, 16);
        EXPECT_EQ(m.minimumHeight, 34);
    }
    Platform::View::Testing::Harness harness;
    // The size comes from the environment. Changing it later, with the button already in place,
    // has to change the size hint without building the button again: 30 for small, then 34 for
    // large.
    harness.setEnvironment(Platform::View::controlSize, ControlSize::small);
    auto* button = new SecondaryButton("Skip");
    harness.setContent(button);
    EXPECT_EQ(button->sizeHint().height(), 30);
    harness.setEnvironment(Platform::View::controlSize, ControlSize::large);
    EXPECT_EQ(button->sizeHint().height(), 34);
}

TEST(Look, CardsAreFilledBorderedAndShadowedOnlyInTheLight)
{
    for (const ColorScheme scheme : schemes) {
        auto* card = new Card(12);
        auto frame = framed(card, QSize(200, 100));
        const QImage image = Platform::View::renderWidget(frame.get(), QSize(248, 148), scheme);
        const QColor background = Platform::View::systemColor(SystemColor::windowBackground, scheme);
        expectColorNear(image.pixelColor(124, 74), Palette::controlBackground().resolved(scheme), 1, nameOf(scheme) + " fill");
        // Just under the card's bottom edge, where the deeper shadow falls.
        const QColor below = image.pixelColor(124, 24 + 100 + 3);
        // The card spans rows 24 to 124, so the sample is row 127. Lightness has to drop by at
        // least 3 steps to count as a shadow; in the dark the pixel must equal the backdrop
        // exactly.
        if (scheme == ColorScheme::light)
            EXPECT_LT(below.lightness(), background.lightness() - 2) << "a visible shadow in the light";
        else
            expectColorNear(below, background, 0, "no shadow in the dark");
        // The hairline border differs from the fill just inside the edge.
        EXPECT_NE(image.pixelColor(124, 24), image.pixelColor(124, 30)) << nameOf(scheme) << " border";
        // The corners are rounded: the very corner shows the backdrop.
        expectColorNear(image.pixelColor(25, 25), background, 3, nameOf(scheme) + " corner");
    }
}

// What a card painted before it filled its sides: its whole shape, outline and all.
class CardShapeOnly final : public QWidget {
public:
    // paintCardShape takes the scheme as an argument, so this widget does not read the
    // environment; the caller must pass the same scheme it sets on the host.
    CardShapeOnly(ColorScheme scheme, QWidget* parent) : QWidget(parent), m_scheme(scheme) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCardShape(painter, QRectF(rect()), m_scheme);
    }

private:
    ColorScheme m_scheme;
};

// A card paints its corners with its outline and fills its straight sides: over a ground that
// changes from row to row and column to column, tall and short, whole and in part, at pixel ratios
// 1 and 2, in both appearances, every pixel is the one its whole shape paints.
TEST(Look, ACardPaintsEveryPixelAsItsShapeDoes)
{
    for (const ColorScheme scheme : schemes)
        for (const int ratio : {1, 2})
            for (const QSize size : {QSize(300, 700), QSize(90, 40), QSize(33, 33)}) {
                // Card and shape are both children of the host at the same place. Neither hides
                // the other, because each is rendered alone and the host is never shown.
                QWidget host;
                host.resize(size);
                Platform::View::Environment::set(&host, Platform::View::colorScheme, scheme);
                auto* card = new Card(12, &host);
                card->setGeometry(QRect(QPoint(0, 0), size));
                auto* shape = new CardShapeOnly(scheme, &host);
                shape->setGeometry(QRect(QPoint(0, 0), size));
                const QRect all(QPoint(0, 0), size);
                // The whole, a block at the left edge, and two separate pieces. In a card of 300
                // by 700 the last is a patch at (100, 680), 40 by 30, which runs 10 past the
                // bottom, plus a strip 5 wide down the right side; a card that fills its sides
                // must respect such clips.
                for (const QRegion& part : {QRegion(all), QRegion(0, size.height() / 3, size.width() / 2, size.height() / 3),
                                           QRegion(size.width() / 3, size.height() - 20, 40, 30) + QRegion(size.width() - 5, 0, 5, size.height())}) {
                    const auto drawnBy = [&](QWidget* widget) {
                        // The image has ratio times the pixels each way, and the device pixel
                        // ratio keeps the drawing in the same logical coordinates: 300 by 700 at
                        // ratio 2 is 600 by 1400 pixels.
                        QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
                        image.setDevicePixelRatio(ratio);
                        {
                            // In a scope of its own: an image can have one active painter at a
                            // time, so this one must end before render paints on it.
                            QPainter painter(&image);
                            // The ground differs from place to place, so a translucent edge or
                            // side laid in the wrong spot, or copied from a neighbour, would show.
                            QLinearGradient gradient(0, 0, size.width(), size.height());
                            gradient.setColorAt(0, QColor(20, 120, 200));
                            gradient.setColorAt(1, QColor(240, 200, 40));
                            painter.fillRect(all, gradient);
                        }
                        // render puts the region's bounding corner at the given offset, so passing
                        // that same corner leaves the part where it belongs. Empty flags drop the
                        // window background, which would cover the gradient, and the child
                        // widgets.
                        widget->render(&image, part.boundingRect().topLeft(), part, QWidget::RenderFlags());
                        return image;
                    };
                    EXPECT_TRUE(drawnBy(card) == drawnBy(shape))
                        << nameOf(scheme) << " ratio " << ratio << " " << size.width() << "x" << size.height() << " part at "
                        << part.boundingRect().x() << "," << part.boundingRect().y();
                }
            }
}

// Cards and buttons sit in containers that draw nothing and end at their edges: the shadow still
// falls on whatever lies below the container.
TEST(Look, ShadowsReachPastContainersThatEndAtTheirEdge)
{
    for (const bool button : {false, true}) {
        // The container gets no margins, so the shadowed widget fills it and the shadow has to
        // fall outside it.
        auto* container = new QWidget;
        auto* inner = new QVBoxLayout(container);
        inner->setContentsMargins(0, 0, 0, 0);
        QWidget* shadowed = button ? static_cast<QWidget*>(new PrimaryButton("Done")) : static_cast<QWidget*>(new Card(12));
        inner->addWidget(shadowed);
        auto frame = framed(container, QSize(200, button ? 34 : 100));
        const QSize size(248, button ? 82 : 148);
        const QImage image = Platform::View::renderWidget(frame.get(), size, ColorScheme::light);
        const QColor background = Platform::View::systemColor(SystemColor::windowBackground, ColorScheme::light);
        const int below = 24 + (button ? 34 : 100) + 3;
        EXPECT_LT(image.pixelColor(124, below).lightness(), background.lightness() - 2) << (button ? "button" : "card");
    }
}

TEST(Look, ScreenBackgroundHasItsGradientOnlyInTheLight)
{
    for (const ColorScheme scheme : schemes) {
        auto background = std::make_unique<ScreenBackground>();
        const QImage image = Platform::View::renderWidget(background.get(), QSize(100, 400), scheme);
        const QColor window = Platform::View::systemColor(SystemColor::windowBackground, scheme);
        if (scheme == ColorScheme::light) {
            expectColorNear(image.pixelColor(50, 0), QColor(0xEE, 0xF0, 0xF7), 1, "top");
            // Half strength at row 120 means a linear fade ends at 240; row 300, sampled below, is
            // clear of it and must be the window colour exactly.
            expectColorNear(image.pixelColor(50, 120), blend(window, QColor(0xEE, 0xF0, 0xF7), 0.5), 2, "halfway");
        } else {
            expectColorNear(image.pixelColor(50, 0), window, 0, "dark top");
        }
        expectColorNear(image.pixelColor(50, 300), window, 0, nameOf(scheme) + " below the gradient");
    }
}

TEST(Look, AppIconIsTheMarkInWhiteOnTheAccent)
{
    for (const ColorScheme scheme : schemes) {
        auto icon = std::make_unique<AppIconView>(128);
        const QImage image = Platform::View::renderWidget(icon.get(), QSize(128, 128), scheme);
        const QColor accent = Palette::accent().resolved(scheme);
        expectColorNear(image.pixelColor(0, 0), accent, 0, "square corners");
        expectColorNear(image.pixelColor(127, 127), accent, 0, "square corners");
        // The mark's square is 93.44 points wide from 17.28; u = 3.893.
        const auto grid = [](double g) { return static_cast<int>(17.28 + g * 93.44 / 24); };
        // grid(6) is 17.28 + 23.36 = 40.64, cut to pixel 40, and grid(12) is 64, the middle of the
        // icon.
        expectColorNear(image.pixelColor(grid(6), grid(12)), Qt::white, 0, "the stem");
        expectColorNear(image.pixelColor(grid(8), grid(19)), Qt::white, 2, "the bowl's bottom");
        // The tip lies between this sample and the next: grid(22.9) is pixel 106 and must be
        // white, grid(24.3) is pixel 111 and must already be the accent.
        expectColorNear(image.pixelColor(grid(22.9), grid(8.28)), Qt::white, 2, "inside the sparkle's right tip");
        expectColorNear(image.pixelColor(grid(24.3), grid(8.28)), accent, 0, "past the tip");
        expectColorNear(image.pixelColor(grid(8), grid(15)), accent, 0, "inside the bowl");
    }
}

TEST(Look, ScreenshotRendererHonoursTheForcedAppearance)
{
    for (const bool dark : {false, true}) {
        const auto png = ScreenshotRenderer::render(std::make_unique<ScreenBackground>(), dark, 60, 300, 1);
        ASSERT_TRUE(png.has_value());
        const QImage image = QImage::fromData(*png, "PNG");
        ASSERT_EQ(image.size(), QSize(60, 300));
        // The bottom row lies below the light gradient, so it shows the plain window colour, which
        // tells the two appearances apart.
        expectColorNear(image.pixelColor(30, 299),
                        Platform::View::systemColor(SystemColor::windowBackground, dark ? ColorScheme::dark : ColorScheme::light), 0,
                        dark ? "dark" : "light");
    }
    // Without a scale argument 64 becomes 128 pixels, so the default is 2.
    const auto retina = ScreenshotRenderer::render(std::make_unique<AppIconView>(64), false, 64, 64);
    ASSERT_TRUE(retina.has_value());
    EXPECT_EQ(QImage::fromData(*retina, "PNG").size(), QSize(128, 128));
    EXPECT_FALSE(ScreenshotRenderer::render(std::make_unique<QWidget>(), false, 0, 10).has_value());
}

TEST(Look, GalleryOfEveryComponentStateInLightAndDark)
{
    for (const ColorScheme scheme : schemes) {
        Platform::View::Testing::Harness harness(Platform::Date(1'700'000'000), QSize(440, 760));
        auto* screen = new ScreenBackground;
        auto* column = new QVBoxLayout(screen);
        column->setContentsMargins(20, 20, 20, 20);
        column->setSpacing(14);

        auto* title = new Platform::View::TextView("Today");
        applyTitleStyle(title);
        column->addWidget(title);
        auto* header = new Platform::View::TextView("Buttons");
        applyHeaderStyle(header);
        column->addWidget(header);

        // Each row shows the button at rest, pressed and disabled. The size is set on the row,
        // before its buttons exist, and they take it from there; setDown only puts on the pressed
        // look and sends no click.
        const auto buttonRow = [&](bool primary, Platform::View::ControlSize size) {
            auto* row = new QWidget;
            Platform::View::Environment::set(row, Platform::View::controlSize, size);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            for (int state = 0; state < 3; ++state) {
                StyledButton* button = primary ? static_cast<StyledButton*>(new PrimaryButton(state == 0 ? "Done" : state == 1 ? "Pressed" : "Disabled"))
                                               : new SecondaryButton(state == 0 ? "Later" : state == 1 ? "Pressed" : "Disabled");
                if (state == 0)
                    button->setSymbol(primary ? "checkmark" : "arrow.uturn.backward");
                button->setDown(state == 1);
                button->setEnabled(state != 2);
                layout->addWidget(button);
            }
            column->addWidget(row);
        };
        buttonRow(true, Platform::View::ControlSize::regular);
        buttonRow(false, Platform::View::ControlSize::regular);
        buttonRow(true, Platform::View::ControlSize::small);
        buttonRow(false, Platform::View::ControlSize::small);

        auto* cardHeader = new Platform::View::TextView("Cards");
        applyHeaderStyle(cardHeader);
        column->addWidget(cardHeader);
        auto* card = new Card(16);
        auto* cardTitle = new Platform::View::TextView("Reply to Anna about the lease", Platform::View::TextStyle::headline);
        auto* cardBody = new Platform::View::TextView(
            "Mail · Anna — she asked whether we can sign on Friday and bring the deposit; a long line that has to stop at two lines.",
            Platform::View::TextStyle::callout);
        cardBody->setLineLimit(2);
        cardBody->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
        card->contentLayout()->addWidget(cardTitle);
        card->contentLayout()->addWidget(cardBody);
        column->addWidget(card);

        auto* brandHeader = new Platform::View::TextView("Brand");
        applyHeaderStyle(brandHeader);
        column->addWidget(brandHeader);
        auto* brandRow = new QWidget;
        auto* brandLayout = new QHBoxLayout(brandRow);
        brandLayout->setContentsMargins(0, 0, 0, 0);
        brandLayout->addWidget(new AppIconView(96));
        brandLayout->addWidget(new AppIconView(32));
        brandLayout->addWidget(new MarkView(BrandMark::Weight::regular, QSize(64, 64)));
        brandLayout->addWidget(new MarkView(BrandMark::Weight::light, QSize(64, 64)));
        // Twice as wide as high, to show what the mark does in a rectangle that is not square.
        brandLayout->addWidget(new MarkView(BrandMark::Weight::regular, QSize(96, 48)));
        brandLayout->addStretch();
        column->addWidget(brandRow);
        column->addStretch();

        harness.setContent(screen);
        // render returns the path of the file it wrote. Reading it back is the only check here:
        // the file must be a readable image of twice 440 by 760, and nothing compares what is in
        // it.
        const QString path = harness.render(QString::fromStdString("components-" + nameOf(scheme)), scheme);
        const QImage written(path);
        ASSERT_FALSE(written.isNull()) << path.toStdString();
        EXPECT_EQ(written.size(), QSize(880, 1520));
    }
}
