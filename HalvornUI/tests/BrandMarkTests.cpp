#include "HalvornUI/BrandMark.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

using Halvorn::UI::BrandMark;

namespace {

// The mark filled in black on white at u = scale, so grid points read as pixels.
QImage paintedMark(BrandMark::Weight weight, double scale)
{
    const int side = static_cast<int>(24 * scale);
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(BrandMark(weight).path(QRectF(0, 0, side, side)), Qt::black);
    return image;
}

bool inkAt(const QImage& image, double gridX, double gridY, double scale)
{
    return qGray(image.pixel(static_cast<int>(gridX * scale), static_cast<int>(gridY * scale))) < 64;
}

} // namespace

TEST(BrandMark, IsEmptyWithoutArea)
{
    for (const QRectF rect : {QRectF(0, 0, 0, 24), QRectF(0, 0, 24, 0), QRectF(0, 0, -5, 10), QRectF()})
        EXPECT_TRUE(BrandMark().path(rect).isEmpty()) << rect.width() << "x" << rect.height();
}

TEST(BrandMark, CentresItsSquareInAWideRectangle)
{
    const QRectF bounds = BrandMark().path(QRectF(0, 0, 48, 24)).boundingRect();
    // The cross-stroke's round cap starts at x = 2.2 - 3.25/2 and the sparkle's right tip ends at 23.7,
    // both shifted by the 12 points of centring; the stem's cap tops the mark at 5 - 3.25/2.
    EXPECT_NEAR(bounds.left(), 12 + 2.2 - 1.625, 0.01);
    EXPECT_NEAR(bounds.right(), 12 + 23.7, 0.01);
    EXPECT_NEAR(bounds.top(), 5 - 1.625, 0.01);
}

struct SparkleCase {
    BrandMark::Weight weight;
    double x, y, radius;
};

class BrandMarkSparkle : public testing::TestWithParam<SparkleCase> {};

TEST_P(BrandMarkSparkle, TipsLieAtTheWeightsRadius)
{
    const SparkleCase& c = GetParam();
    const QPainterPath path = BrandMark(c.weight).path(QRectF(0, 0, 24, 24));
    const QPointF tips[] = {{c.x, c.y - c.radius}, {c.x + c.radius, c.y}, {c.x, c.y + c.radius}, {c.x - c.radius, c.y}};
    for (const QPointF tip : tips) {
        const QPointF inward = (QPointF(c.x, c.y) - tip) * 0.05;
        EXPECT_TRUE(path.contains(tip + inward)) << tip.x() << "," << tip.y();
        EXPECT_FALSE(path.contains(tip - inward)) << tip.x() << "," << tip.y();
    }
    // The sides are concave: halfway along the diagonal between two tips lies outside.
    EXPECT_FALSE(path.contains(QPointF(c.x + c.radius * 0.4, c.y - c.radius * 0.4)));
}

INSTANTIATE_TEST_SUITE_P(Weights, BrandMarkSparkle,
                         testing::Values(SparkleCase{BrandMark::Weight::regular, 19.55, 8.28, 4.15},
                                         SparkleCase{BrandMark::Weight::light, 19.3, 8.55, 3.7}));

TEST(BrandMark, BowlTurnsThroughTheBottomOfItsCircle)
{
    const double scale = 10;
    const QImage image = paintedMark(BrandMark::Weight::regular, scale);
    EXPECT_TRUE(inkAt(image, 8, 19, scale));
    EXPECT_FALSE(inkAt(image, 8, 15, scale)) << "an arc bent the other way would pass here";
    // The rise continues the bowl's 45° exit towards (16, 11.828).
    EXPECT_TRUE(inkAt(image, 12.7, 15.1, scale));
    EXPECT_TRUE(inkAt(image, 15.8, 12.0, scale));
    // The cross-stroke and the stem.
    EXPECT_TRUE(inkAt(image, 3, 9.4, scale));
    EXPECT_TRUE(inkAt(image, 6, 11, scale));
    EXPECT_FALSE(inkAt(image, 12, 6, scale));
}

TEST(BrandMark, StrokeWidthFollowsTheWeight)
{
    for (const auto& [weight, width] : {std::pair{BrandMark::Weight::regular, 3.25}, std::pair{BrandMark::Weight::light, 2.3}}) {
        const QPainterPath path = BrandMark(weight).path(QRectF(0, 0, 24, 24));
        // Across the stem at y = 12: ink from 6 - w/2 to 6 + w/2.
        EXPECT_TRUE(path.contains(QPointF(6 - width / 2 + 0.02, 12)));
        EXPECT_FALSE(path.contains(QPointF(6 - width / 2 - 0.02, 12)));
        EXPECT_TRUE(path.contains(QPointF(6 + width / 2 - 0.02, 12)));
        EXPECT_FALSE(path.contains(QPointF(6 + width / 2 + 0.02, 12)));
    }
}
