/*
 * Checks text metrics, eliding, blur, punched holes, symbols, right-to-left pictures and rounded
 * interiors, largely by drawing into an image and reading pixels back. Samples are compared with a
 * formula, a tint or a dark-or-light threshold, with tolerances that absorb antialiasing and
 * rounding. Where a test paints on a QImage itself, the painter lives in an inner block so that it
 * has ended before the pixels are read. The symbol sheet test also writes one picture per colour
 * scheme to the harness's screenshot directory.
 */
#include <PlatformView/Drawing.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>

#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>

using namespace Platform::View;

TEST(Typography, StylesAndTypeSizesScaleTogether)
{
    // These are the sizes at the large setting. Other settings multiply a style's base size, so
    // body's 13 points become 10.66 at xSmall and caption2's 10 become 31.2 at accessibility5.
    EXPECT_EQ(pointSize(TextStyle::largeTitle, TypeSize::large), 26);
    EXPECT_EQ(pointSize(TextStyle::subheadline, TypeSize::large), 11);
    EXPECT_DOUBLE_EQ(pointSize(TextStyle::body, TypeSize::xSmall), 13 * 0.82);
    EXPECT_DOUBLE_EQ(pointSize(TextStyle::caption2, TypeSize::accessibility5), 10 * 3.12);
    EXPECT_EQ(defaultWeight(TextStyle::headline), QFont::DemiBold);
    const QFont f = font(TextStyle::title2, TypeSize::large);
    EXPECT_EQ(f.families().front(), "Inter");
    // A QFont only holds the family asked for, while QFontInfo reports the one Qt matched, so this
    // fails when another font stands in for a missing Inter.
    EXPECT_EQ(QFontInfo(f).family(), "Inter") << "the Inter font is installed";
}

TEST(TextView, ElidesToItsLineLimitAndKeepsTheFullTextForScreenReaders)
{
    Testing::Harness harness;
    const QString text = "The quick brown fox jumps over the lazy dog and keeps running across the field";
    auto* view = new TextView(text, TextStyle::body);
    view->setLineLimit(2);
    // The width is the same 120 that is passed to layoutElided below, so the view and the free
    // function must come to the same line breaks.
    view->setFixedWidth(120);
    harness.setContent(view);
    const QFont f = view->currentFont();
    const ElidedLayout laid = layoutElided(text, f, 120, 2);
    ASSERT_EQ(laid.lines.size(), 2);
    EXPECT_TRUE(laid.lines.back().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(view->isElided());
    EXPECT_EQ(view->accessibleName(), text);
    // Two lines take two line spacings, less the leading after the last one since no line follows
    // it. The sum is rounded up because a widget's height is a whole number of pixels.
    EXPECT_EQ(view->heightForWidth(120), static_cast<int>(std::ceil(QFontMetricsF(f).lineSpacing() * 2 - QFontMetricsF(f).leading())));
    EXPECT_LT(view->heightForWidth(1000), view->heightForWidth(120)) << "one line when wide";

    // With no limit the full text wraps at 120 to more lines than the two laid out above, so
    // nothing is cut and the height grows.
    view->setLineLimit(std::nullopt);
    EXPECT_FALSE(view->isElided());
    EXPECT_GT(view->heightForWidth(120), laid.height);

    // The value is set through the harness, not on the view, so the view has to pick it up from
    // above: 13 points times 1.94 gives 25.22.
    harness.setEnvironment(typeSize, TypeSize::accessibility2);
    EXPECT_DOUBLE_EQ(view->currentFont().pointSizeF(), 13 * 1.94) << "the type size comes from the environment";
}

// Tracking adds its points between each pair of letters, scaled with the type size.
TEST(TextView, TrackingWidensTheLineByItsPointsPerLetter)
{
    Testing::Harness harness;
    const QString text = "LOOKS DONE";
    TextView plain(text, TextStyle::caption);
    TextView tracked(text, TextStyle::caption);
    tracked.setTracking(0.6);
    const double added = tracked.sizeHint().width() - plain.sizeHint().width();
    // The text has 10 characters with its space, so 0.6 points each should add about 6. The margin
    // of 2 takes up the rounding of both size hints to whole pixels.
    EXPECT_NEAR(added, 0.6 * text.size(), 2.0);
    // The type size is set on the label itself, which has no parent here: a widget reads its own
    // setting as well as those above it.
    Environment::set(&tracked, typeSize, TypeSize::accessibility3);
    tracked.setTracking(0.6);
    // QFont keeps letter spacing in steps of 1/64, so the value read back can be off by up to one
    // step.
    EXPECT_NEAR(tracked.currentFont().letterSpacing(), 0.6 * scaleFactor(TypeSize::accessibility3), 1.0 / 64);
}

TEST(Drawing, ShadowBlurIsAGaussianWithTheRadiusAsStandardDeviation)
{
    // A half plane blurred along x: coverage at distance d from the edge is Φ(-d/σ).
    QImage halfPlane(200, 120, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before anything is drawn or
    // blurred.
    halfPlane.fill(Qt::transparent);
    {
        QPainter p(&halfPlane);
        // Columns 0 to 99 are filled, which puts the edge at x = 100. Each side is 100 pixels
        // wide, 12.5 times sigma, so the image's left and right borders do not disturb the
        // samples.
        p.fillRect(QRect(0, 0, 100, 120), Qt::black);
    }
    const double sigma = 8;
    const QImage blurred = gaussianBlurred(halfPlane, sigma);
    // Row 60 is 7.5 sigma away from the top and bottom borders, so only the vertical edge affects
    // it.
    const auto alphaAt = [&](int x) { return qAlpha(blurred.pixel(x, 60)) / 255.0; };
    // The normal distribution function written with the complementary error function: phi(0) is
    // 0.5, and it falls towards 0 for negative z.
    const auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    for (const int d : {-16, -8, 0, 8, 16}) {
        // Pixel x covers [x, x+1); its centre lies at x + 0.5, so the edge sits between 99 and 100.
        const double centre = 100 + d + 0.5;
        // For d = 8 the centre is 108.5, so z is -8.5 / 8 = -1.0625 and the expected coverage is
        // about 0.144. For d = 0 it is about 0.475, not 0.5, because the centre lies half a pixel
        // past the edge.
        EXPECT_NEAR(alphaAt(100 + d), phi((100 - centre) / sigma), 0.01) << d;
    }
}

TEST(Drawing, PunchOutClearsOnlyUnderTheMask)
{
    // The format needs an alpha channel, or a cleared pixel could not be told from a black one.
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    {
        QPainter p(&image);
        QPainterPath mask;
        mask.addRect(5, 5, 10, 10);
        punchOut(p, mask);
    }
    // The mask covers pixels 5 to 14 both ways, so (10, 10) lies inside it and (2, 2) outside. The
    // outer pixel is compared with its alpha and colour, as both must survive.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    EXPECT_EQ(image.pixel(2, 2), QColor(Qt::red).rgba());
}

namespace {

// Gives the share of pixels that are more than half opaque, from 0 to 1. Faint antialiased pixels
// with an alpha of 128 or less do not count. The pixmap must have an area, since the count is
// divided by it.
double inkFraction(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += qAlpha(image.pixel(x, y)) > 128;
    return double(ink) / (image.width() * image.height());
}

} // namespace

TEST(Symbols, EveryKnownNameDrawsInTheTintAndUnknownNamesShowABox)
{
    ASSERT_GE(Symbols::knownNames().size(), 30);
    for (const QString& name : Symbols::knownNames()) {
        const QPixmap pixmap = Symbols::pixmap(name, 32, QColor(0x4B, 0x5B, 0xF0));
        const double ink = inkFraction(pixmap);
        // The two bounds rule out a picture left blank and one filled from edge to edge.
        EXPECT_GT(ink, 0.04) << name.toStdString();
        EXPECT_LT(ink, 0.9) << name.toStdString();
        const QImage image = pixmap.toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                // Only fully opaque pixels are compared: at partial alpha, premultiplied storage
                // rounds the colour and it need not read back exactly.
                if (c.alpha() == 255) {
                    ASSERT_EQ(c.rgb(), QColor(0x4B, 0x5B, 0xF0).rgb()) << name.toStdString() << " is tinted";
                }
            }
        // A symbol with an empty theme name is not looked up in the icon theme, but it has still
        // passed the ink and tint checks above.
        if (!Symbols::themeName(name).isEmpty()) {
            EXPECT_FALSE(QIcon::fromTheme(Symbols::themeName(name)).isNull()) << name.toStdString() << " comes from the theme";
        }
    }

    // The expectation must be registered before the call that logs, and it takes up a single
    // message.
    QTest::ignoreMessage(QtWarningMsg, "unknown symbol \"no.such.symbol\"");
    const QPixmap unknown = Symbols::pixmap("no.such.symbol", 32, Qt::black);
    EXPECT_GT(inkFraction(unknown), 0.05) << "an empty box, not nothing";
    const QImage box = unknown.toImage();
    // (16, 16) is the middle of the 32-pixel picture, so a filled box would fail here although it
    // passes the ink check.
    EXPECT_EQ(qAlpha(box.pixel(16, 16)), 0) << "the box is empty inside";
    Symbols::pixmap("no.such.symbol", 32, Qt::black); // logged once only: a second message would fail
}

TEST(Symbols, SheetOfAllSymbolsInLightAndDark)
{
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // The sheet is built anew for each scheme because the tint is handed to the symbols and
        // labels when they are made. Its layout makes them its children, so they go with it.
        QWidget sheet;
        auto* grid = new QGridLayout(&sheet);
        int i = 0;
        const QColor tint = systemColor(SystemColor::label, scheme);
        for (const QString& name : Symbols::knownNames()) {
            // Six symbols stand side by side, and each takes two grid rows, the picture above its
            // name. Symbol 7 goes to row 2, column 1, and its label to row 3, column 1.
            grid->addWidget(new SymbolView(name, 24, tint), i / 6 * 2, i % 6, Qt::AlignCenter);
            auto* label = new QLabel(name);
            label->setFont(interfaceFont(7));
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, tint);
            label->setPalette(palette);
            grid->addWidget(label, i / 6 * 2 + 1, i % 6, Qt::AlignCenter);
            ++i;
        }
        const QImage image = renderWidget(&sheet, QSize(720, 440), scheme, 2);
        ASSERT_FALSE(image.isNull());
        // Saving an image does not create folders, so the directory has to exist first. The call
        // also succeeds when it is already there.
        QDir().mkpath(Testing::Harness::screenshotDirectory());
        const QString name = scheme == ColorScheme::dark ? "symbols-dark" : "symbols-light";
        EXPECT_TRUE(image.save(Testing::Harness::screenshotDirectory() + "/" + name + ".png"));
        // The pixel at (2, 2) lies in the layout's margin, clear of symbols and names, so it shows
        // the window background of the scheme.
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), systemColor(SystemColor::windowBackground, scheme).rgb());
    }
}

namespace {

// Draws a leading-aligned word, as widgets that lay themselves out by their direction do.
class LeadingMarks final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(Qt::black);
        painter.setFont(interfaceFont(14));
        // AlignLeading follows the painter's layout direction, so the same call puts the word at
        // the left or at the right. The test below relies on this.
        painter.drawText(QRectF(rect()), Qt::AlignLeading | Qt::AlignVCenter, QStringLiteral("Word"));
    }
};

} // namespace

// A picture shows a right-to-left window as its screen does: a painter begun on a widget takes the
// widget's direction, so leading-aligned text stands at the right.
TEST(Rendering, PicturesDrawLeadingTextAtTheRightInARightToLeftWindow)
{
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QWidget root;
        // The marks widget sets no direction of its own and takes the root's when the layout makes
        // it a child.
        root.setLayoutDirection(direction);
        auto* layout = new QGridLayout(&root);
        // Without margins the marks widget fills the whole picture, so the halves of the image are
        // also the halves of the widget.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new LeadingMarks);
        const QImage image = renderWidget(&root, QSize(400, 40), ColorScheme::light, 1).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(image.isNull());
        // The range starts inside out. If no dark pixel is found, last stays at -1 and the check
        // after the loop stops the test before an empty picture can pass.
        int first = image.width();
        int last = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < 100) {
                    first = std::min(first, x);
                    last = std::max(last, x);
                }
        ASSERT_GE(last, 0);
        // The outermost dark pixel on the far side is tested, so the whole word has to lie in its
        // half, not just a part of it.
        if (direction == Qt::RightToLeft)
            EXPECT_GT(first, image.width() / 2) << "the word is not at the right";
        else
            EXPECT_LT(last, image.width() / 2) << "the word is not at the left";
    }
}

namespace {

// The painted part of a picture: cut to the box of its dark pixels.
QImage inkOnly(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    // A null rectangle united with another gives the other, so the first dark pixel starts the box
    // and later ones stretch it. If there is none the box stays null, and copy then returns the
    // whole picture.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 160)
                box = box.united(QRect(x, y, 1, 1));
    return image.copy(box);
}

} // namespace

// An English line on a right-to-left screen stands at the right but reads as it does anywhere: the
// number before the words stays before them.
TEST(TextView, KeepsEachTextsOwnReadingOrderOnARightToLeftScreen)
{
    std::vector<QImage> inks;
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QWidget root;
        root.setLayoutDirection(direction);
        auto* layout = new QGridLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new TextView(QStringLiteral("5 to go today (of 6)"), TextStyle::body);
        // Black text keeps the strokes under the grey limits that inkOnly and the column check
        // use.
        text->setColor({Qt::black, Qt::black});
        layout->addWidget(text);
        const QImage picture = renderWidget(&root, QSize(300, 30), ColorScheme::light, 1);
        inks.push_back(inkOnly(picture));
        ASSERT_FALSE(inks.back().isNull());
    }
    // Which columns hold ink; a line in another order (the number after the words) differs in many.
    const auto columns = [](const QImage& ink) {
        // One flag per column, set by any pixel darker than 100. That is stricter than the 160
        // used for cropping, so pale stroke edges can widen the box without marking a column.
        std::vector<bool> inked(static_cast<std::size_t>(ink.width()), false);
        for (int x = 0; x < ink.width(); ++x)
            for (int y = 0; y < ink.height(); ++y)
                if (qGray(ink.pixel(x, y)) < 100)
                    inked[static_cast<std::size_t>(x)] = true;
        return inked;
    };
    // Both pictures are cropped to their ink, so where the line stood on the screen drops out and
    // only its shape is compared.
    const std::vector<bool> a = columns(inks[0]);
    const std::vector<bool> b = columns(inks[1]);
    EXPECT_LE(std::abs(static_cast<int>(a.size()) - static_cast<int>(b.size())), 1);
    int differing = 0;
    // The widths may differ by one column, so the comparison stops at the narrower one.
    for (std::size_t x = 0; x < std::min(a.size(), b.size()); ++x)
        differing += a[x] != b[x];
    // Edges blur differently at another sub-pixel position; another order moves far more.
    EXPECT_LE(differing, 20) << "the words stand in another order";
}

// The interior of a rounded rectangle is where its fill covers pixels whole and a border drawn along
// its edge (up to the inset) does not reach: filled, and then bordered in another colour, every pixel
// of it shows the fill alone, for small and large corners, at pixel ratios 1 and 2.
TEST(RoundedInterior, IsCoveredWholeByTheFillAndClearOfTheBorder)
{
    for (const double radius : {0.0, 6.0, 16.0, 30.0})
        for (const int ratio : {1, 2})
            for (const QSize size : {QSize(70, 70), QSize(240, 90)}) {
                const QRect bounds(QPoint(0, 0), size);
                QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
                // The image has ratio times as many pixels each way, and the device pixel ratio
                // lets the painter work in the same logical coordinates at both ratios.
                image.setDevicePixelRatio(ratio);
                image.fill(Qt::transparent);
                {
                    QPainter painter(&image);
                    painter.setRenderHint(QPainter::Antialiasing);
                    QPainterPath shape;
                    shape.addRoundedRect(QRectF(bounds), radius, radius);
                    painter.fillPath(shape, Qt::white);
                    QPainterPath border;
                    // A pen one wide is centred on its path, so moving the path in by 0.5 keeps
                    // the border between 0 and 1 from the edge, which is the inset given to
                    // roundedInterior. The corner radius shrinks by the same half and stops at 0
                    // for square corners.
                    border.addRoundedRect(QRectF(bounds).adjusted(0.5, 0.5, -0.5, -0.5), std::max(0.0, radius - 0.5),
                                          std::max(0.0, radius - 0.5));
                    painter.strokePath(border, QPen(Qt::red, 1));
                }
                const QRegion interior = roundedInterior(bounds, radius, 1);
                EXPECT_FALSE(interior.isEmpty());
                int checked = 0;
                // QRect's bottom and right are the last row and column inside, hence the + 1
                // before scaling. At ratio 2 the logical row 3 covers pixel rows 6 and 7.
                for (const QRect& part : interior)
                    for (int y = part.top() * ratio; y < (part.bottom() + 1) * ratio; ++y)
                        for (int x = part.left() * ratio; x < (part.right() + 1) * ratio; ++x) {
                            ++checked;
                            ASSERT_EQ(image.pixel(x, y), qRgba(255, 255, 255, 255))
                                << "radius " << radius << " ratio " << ratio << " at " << x << "," << y;
                        }
                // Most of the rectangle is interior: only a rim and the corners are left out.
                EXPECT_GE(checked, (size.width() - 2 * radius - 2) * (size.height() - 2) * ratio * ratio);
            }
}
