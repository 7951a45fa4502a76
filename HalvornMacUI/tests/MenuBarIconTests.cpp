/*
 * Checks the menu bar icon three ways: as a rendered image, as a direct draw call and as a
 * finished QIcon. The parameterized test renders an 18-point image at ratio 1 or 2 and compares
 * its pixels with the brand mark's own path, so the expected shape is computed rather than stored.
 * The plain tests pin what drawing returns for empty and unusable targets, and the sizes and text
 * of the icon.
 */
#include "HalvornMacUI/panel/MenuBarIcon.h"

#include <PlatformViewTesting/Harness.h>

#include <HalvornUI/BrandMark.h>

#include <QDir>
#include <QPainter>
#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct IconCase {
    const char* name;
    qreal ratio;
    QColor color;
};

class MenuBarIconImage : public ::testing::TestWithParam<IconCase> {};

TEST_P(MenuBarIconImage, CarriesTheMarkInItsAlphaAndNothingInTheCorners)
{
    const IconCase& c = GetParam();
    const QImage image = MenuBarIcon::image(c.ratio, c.color);
    // The image is sized in device pixels: 18 at ratio 1.0 and 36 at ratio 2.0, while its size in
    // points stays 18.
    const int side = qRound(18 * c.ratio);
    ASSERT_EQ(image.size(), QSize(side, side));
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(18, 18));
    // For looking at, beside the other renders rather than wherever the test was started.
    QDir folder(Platform::View::Testing::Harness::screenshotDirectory());
    folder.mkpath(QStringLiteral("."));
    image.save(folder.filePath(QStringLiteral("menu-bar-icon-%1.png").arg(QString::fromLatin1(c.name))));

    // The path is built in points, so one path serves both ratios.
    const QPainterPath mark = UI::BrandMark(UI::BrandMark::Weight::light).path(QRectF(0, 0, 18, 18));
    int inside = 0;
    int wrong = 0;
    int coloured = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Samples the pixel's centre and turns it into points: at ratio 2, x = 9 gives 9.5 / 2
            // = 4.75.
            const bool shaped = mark.contains(QPointF((x + 0.5) / c.ratio, (y + 0.5) / c.ratio));
            inside += shaped;
            // Edge pixels are partly covered; only a clear disagreement counts.
            if ((shaped && pixel.alpha() < 64) || (!shaped && pixel.alpha() > 192))
                ++wrong;
            // Colour is compared on opaque pixels alone, since a partly covered pixel can lose
            // colour precision.
            if (pixel.alpha() == 255) {
                ++coloured;
                EXPECT_EQ(pixel.rgb(), c.color.rgb());
            }
        }
    }
    // The limits scale with the image. At 18 pixels a side, inside must exceed 40, wrong must stay
    // under 9 and coloured must exceed 16; at 36 they are 162, 18 and 64.
    EXPECT_GT(inside, side * side / 8);
    EXPECT_LT(wrong, side / 2) << "pixels that disagree with the mark's shape";
    EXPECT_GT(coloured, side * side / 20);
    for (const QPoint corner : {QPoint(0, 0), QPoint(side - 1, 0), QPoint(0, side - 1), QPoint(side - 1, side - 1)})
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ratios, MenuBarIconImage,
                         ::testing::Values(IconCase{"light1x", 1.0, QColor(Qt::black)},
                                           IconCase{"light2x", 2.0, QColor(Qt::black)},
                                           IconCase{"dark1x", 1.0, QColor(Qt::white)},
                                           IconCase{"dark2x", 2.0, QColor(0xEE, 0xEE, 0xEE)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MenuBarIcon, AnEmptyRectangleOrNoPainterDrawsNothing)
{
    QImage image(36, 36, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        // Having nothing to draw counts as success, whereas a null or inactive painter returns
        // false.
        EXPECT_TRUE(MenuBarIcon::draw(&painter, QRectF(), Qt::black));
        EXPECT_TRUE(MenuBarIcon::draw(&painter, QRectF(4, 4, 0, 20), Qt::black));
    }
    for (int y = 0; y < 36; ++y)
        for (int x = 0; x < 36; ++x)
            ASSERT_EQ(image.pixelColor(x, y).alpha(), 0);

    EXPECT_FALSE(MenuBarIcon::draw(nullptr, QRectF(0, 0, 18, 18), Qt::black));
    QPainter inactive;
    EXPECT_FALSE(MenuBarIcon::draw(&inactive, QRectF(0, 0, 18, 18), Qt::black));
    // Still usable afterwards.
    EXPECT_GT(MenuBarIcon::image(1.0, Qt::black).pixelColor(9, 9).alpha() + MenuBarIcon::image(1.0, Qt::black).pixelColor(5, 9).alpha(), 0);
}

TEST(MenuBarIcon, TheIconHasBothSizesAndItsText)
{
    const QIcon icon = MenuBarIcon::icon(MenuBarIcon::themeForeground());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(18, 18)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(36, 36)));
    EXPECT_EQ(MenuBarIcon::accessibleText, QStringLiteral("Halvorn"));
    EXPECT_EQ(MenuBarIcon::pointSize, 18);
}

} // namespace
