/*
 * Exercises the widgets that tell the user about updates, about moving the application, about the
 * phone app and about mail still downloading. Each test builds a widget, hands it to a harness and
 * then looks views up by accessibility identifier, reads their text or inspects drawn pixels.
 * Where links matter, a recorder takes the place of the openURL environment value, and it is
 * installed before the widget becomes content. Tables of cases cover the choices between states,
 * while single tests follow one widget as its state changes. The drawing tests measure pixels, so
 * they depend on the ratio between widget coordinates and image pixels.
 */
#include <HalvornMacUI/gate/GateScreens.h>
#include <HalvornMacUI/gate/MailDownloadNotice.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using Platform::View::ColorScheme;
using Platform::View::TypeSize;
using Platform::View::Testing::Harness;

namespace {

const QString gateButtonId = QString::fromLatin1(UI::AXID::updateRequiredButton);
const QString updatingTextId = QString::fromLatin1(UI::AXID::updateUpdatingText);
const QString availableLineId = QString::fromLatin1(UI::AXID::updateAvailableLine);
const QString moveLineId = QString::fromLatin1(UI::AXID::updateMoveLine);

// Gives an empty string when the widget is null or is no TextView, because qobject_cast accepts
// null. A missing view therefore fails the text comparison instead of crashing the test.
QString shownText(QWidget* widget)
{
    auto* text = qobject_cast<Platform::View::TextView*>(widget);
    return text ? text->text() : QString();
}

// Every text view below a widget, in the order they were made.
QStringList textsBelow(const QWidget* widget)
{
    QStringList texts;
    // isVisibleTo asks whether the text would show if the window did, so a text that is hidden, or
    // sits in a hidden parent, is left out even when the window itself is not on screen.
    for (auto* text : widget->findChildren<Platform::View::TextView*>())
        if (text->isVisibleTo(widget->window()))
            texts.push_back(text->text());
    return texts;
}

// Records what the window's openURL action was asked to open.
struct OpenedURLs {
    // Kept in order with repeats, so a check for a size of 1 also catches a click that opens the
    // same address twice.
    std::vector<QUrl> urls;
    UI::OpenURLAction action()
    {
        // The action holds a pointer to this recorder, so the recorder must not be moved or
        // destroyed while the action can still be called.
        return [this](const QUrl& url) { urls.push_back(url); };
    }
};

// ---- Gate ----------------------------------------------------------------------------------------------

struct GateCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    // An empty string stands for no address at all; the test turns it into nullopt.
    const char* url;
    bool installing;
    // The last two fields are the expected outcome. Both are false when the screen shows its text
    // without a button.
    bool button;
    bool updating;
};

class GateChoice : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateChoice, DownloadScreenOrUpdatingView)
{
    const GateCase& c = GetParam();
    Harness harness;
    OpenedURLs opened;
    harness.setEnvironment(UI::openURL, opened.action());
    // Only the first character is tested: for "" it is the terminating zero, which gives nullopt
    // rather than an optional holding an empty QUrl.
    const std::optional<QUrl> url = *c.url ? std::optional(QUrl(QString::fromLatin1(c.url))) : std::nullopt;
    harness.setContent(new GateScreen(MacGate::updateRequired(url), c.installing));
    harness.settle();
    EXPECT_EQ(harness.exists(gateButtonId), c.button);
    EXPECT_EQ(harness.exists(updatingTextId), c.updating);
    if (c.updating) {
        EXPECT_EQ(shownText(harness.find(updatingTextId)), QStringLiteral("Updating Halvorn\u2026"));
        // Looks through the whole window, so the title of the download screen may not linger
        // beside the updating text.
        EXPECT_FALSE(textsBelow(harness.root()).contains(QStringLiteral("Update required")));
    } else {
        // The same sentence is expected with and without a button, so the http and noAddress cases
        // still have to explain themselves.
        EXPECT_EQ(shownText(harness.find(QString::fromLatin1(UI::AXID::updateRequiredText))),
                  QStringLiteral("This version of Halvorn is too old. Download the new version to keep it working."));
    }
    if (c.button) {
        auto* button = qobject_cast<QAbstractButton*>(harness.find(gateButtonId));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QStringLiteral("Download update"));
        harness.click(gateButtonId);
        // Must be an ASSERT: front() on an empty vector is undefined, so the test has to stop here
        // if the click opened nothing.
        ASSERT_EQ(opened.urls.size(), 1u);
        // The url holds a value here, since the one case that expects a button also supplies an
        // address.
        EXPECT_EQ(opened.urls.front(), *url);
    }
}

// An https address gives the button, while an http address is treated like a missing one. The last
// case has the same https address as the first, so it shows that a running install wins over the
// button.
INSTANTIATE_TEST_SUITE_P(Cases, GateChoice,
                         ::testing::Values(GateCase{"https", "https://halvorn.example/download", false, true, false},
                                           GateCase{"http", "http://halvorn.example/download", false, false, false},
                                           GateCase{"noAddress", "", false, false, false},
                                           GateCase{"installing", "https://halvorn.example/download", true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shares its suite name with the fixture above without a clash, because GoogleTest registers the
// parameterised tests under "Cases/GateChoice".
TEST(GateChoice, FollowsTheInstallAsItStartsAndStops)
{
    Harness harness;
    auto* gate = new GateScreen(MacGate::updateRequired(QUrl(QStringLiteral("https://halvorn.example/d"))), false);
    harness.setContent(gate);
    harness.settle();
    ASSERT_TRUE(harness.exists(gateButtonId));
    // The same widget is switched in place, and the harness settles after each switch before the
    // views are looked up. Going back to false must bring the button back, so the updating view is
    // not a one-way state.
    gate->setInstallingRequiredUpdate(true);
    harness.settle();
    EXPECT_TRUE(gate->showsUpdating());
    EXPECT_TRUE(harness.exists(updatingTextId));
    EXPECT_FALSE(harness.exists(gateButtonId));
    gate->setInstallingRequiredUpdate(false);
    harness.settle();
    EXPECT_FALSE(harness.exists(updatingTextId));
    EXPECT_TRUE(harness.exists(gateButtonId));
}

// ---- Update-available line --------------------------------------------------------------------------------

struct AvailableCase {
    const char* name;
    // An input, unlike line below: it is handed to setState, and the line appears only when this
    // is true and the verdict is an available update.
    bool shows;
    VersionVerdict verdict;
    bool line;
    bool updateButton;
};

class UpdateLineChoice : public ::testing::TestWithParam<AvailableCase> {};

TEST_P(UpdateLineChoice, ShownOnlyForAnAvailableUpdateAndItsButtonOnlyForAnOfferedAddress)
{
    const AvailableCase& c = GetParam();
    Harness harness;
    OpenedURLs opened;
    harness.setEnvironment(UI::openURL, opened.action());
    int dismissed = 0;
    // The callback only counts. The line does not have to hide itself when closed, and the test
    // does not check that it does.
    auto* line = new UpdateAvailableLine([&dismissed] { ++dismissed; });
    auto* host = new QWidget;
    auto* layout = new QVBoxLayout(host);
    layout->addWidget(line);
    // The stretch takes the spare height, so the line is laid out at its own height instead of
    // filling the window.
    layout->addStretch(1);
    harness.setContent(host);
    line->setState(c.shows, c.verdict);
    harness.settle();
    EXPECT_EQ(harness.exists(availableLineId), c.line);
    if (!c.line) {
        // The size hint is what a layout asks for, so a height of 0 keeps a hidden line from
        // leaving a gap. The remaining checks need a visible line, hence the early return.
        EXPECT_EQ(line->sizeHint().height(), 0) << "a hidden line takes no room";
        return;
    }
    EXPECT_TRUE(textsBelow(line).contains(QStringLiteral("A new version of Halvorn is available.")));
    // Asked relative to the line, so the answer concerns the button's own state and not that of
    // the window.
    EXPECT_EQ(line->updateButton()->isVisibleTo(line), c.updateButton);
    EXPECT_EQ(line->closeButton()->accessibleName(), QStringLiteral("Close"));
    if (c.updateButton) {
        EXPECT_EQ(line->updateButton()->text(), QStringLiteral("Update"));
        harness.click(line->updateButton());
        ASSERT_EQ(opened.urls.size(), 1u);
        // Dereferencing the verdict's address relies on the table: updateButton is true only for a
        // case whose verdict carries one.
        EXPECT_EQ(opened.urls.front(), *c.verdict.url());
    }
    harness.click(line->closeButton());
    // In the case with an Update button both buttons have been clicked by now, so a count of 1
    // also shows that Update does not dismiss the line.
    EXPECT_EQ(dismissed, 1);
}

const QUrl offered(QStringLiteral("https://halvorn.example/Halvorn-2.5.0.tar.gz"));

// An http or missing address still announces the update but offers no button. The notShown case
// differs from the first only in its flag, and the last two show that the flag alone is not
// enough: a current or required verdict draws no line.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateLineChoice,
    ::testing::Values(AvailableCase{"availableHttps", true, VersionVerdict::updateAvailable(offered), true, true},
                      AvailableCase{"availableHttp", true,
                                    VersionVerdict::updateAvailable(QUrl(QStringLiteral("http://halvorn.example/x"))),
                                    true, false},
                      AvailableCase{"availableWithoutAddress", true, VersionVerdict::updateAvailable(std::nullopt), true,
                                    false},
                      AvailableCase{"notShown", false, VersionVerdict::updateAvailable(offered), false, false},
                      AvailableCase{"current", true, VersionVerdict::current(), false, false},
                      AvailableCase{"required", true, VersionVerdict::updateRequired(offered), false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The line's Close grows with the text as the application's other symbols do, and its button stays at
// least as tall as the line's text.
class UpdateLineClose : public ::testing::TestWithParam<TypeSize> {
protected:
    struct Measured {
        // The box around the drawn cross, in widget units relative to the button, so it can be
        // compared with the button's size whatever the pixel ratio.
        QRectF cross;
        QSize button;
    };
    // Builds a fresh harness for each size and sets the size before the line exists, so nothing is
    // carried over from an earlier measurement.
    static Measured measure(TypeSize size)
    {
        Harness harness(Platform::Date(1'700'000'000.0), QSize(560, 240));
        harness.setEnvironment(Platform::View::typeSize, size);
        auto* line = new UpdateAvailableLine([] {});
        line->setState(true, VersionVerdict::updateAvailable(std::nullopt));
        auto* host = new QWidget;
        auto* layout = new QVBoxLayout(host);
        layout->addWidget(line);
        layout->addStretch(1);
        harness.setContent(host);
        harness.settle();
        const QImage image = line->closeButton()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The corner pixel serves as the background, which holds as long as the cross does not
        // reach the corner of the button.
        const QColor background = image.pixelColor(0, 0);
        QRect ink;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Sums the differences of the three channels, so faint smoothing at the edges is
                // ignored: 20 + 20 + 20 is 60 and does not count, 21 + 20 + 20 does. Each counted
                // pixel widens the box around the ink.
                if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green())
                        + std::abs(c.blue() - background.blue()) > 60)
                    ink |= QRect(x, y, 1, 1);
            }
        // The grabbed image is in device pixels. At a ratio of 2, ink 24 pixels wide is reported
        // as 12. If no pixel counted, the box stays null and its width and height are 0.
        const double ratio = image.devicePixelRatio();
        return {QRectF(ink.x() / ratio, ink.y() / ratio, ink.width() / ratio, ink.height() / ratio), line->closeButton()->size()};
    }
};

TEST_P(UpdateLineClose, GrowsWithTheTextAndKeepsTheLinesHeight)
{
    const TypeSize size = GetParam();
    const Measured base = measure(TypeSize::large);
    const Measured grown = measure(size);
    // Without this, a cross that was never drawn would pass: the limits below would be 0, and 0
    // meets them.
    ASSERT_GT(base.cross.height(), 0);
    const double scale = Platform::View::scaleFactor(size);
    // Growth is measured against the large size. The factor 0.9 leaves room for rounding to whole
    // pixels: with a scale of 2, a cross 10 high must become at least 18.
    EXPECT_GE(grown.cross.height(), 0.9 * scale * base.cross.height()) << "the cross " << base.cross.height() << " at the default size";
    EXPECT_GE(grown.cross.width(), 0.9 * scale * base.cross.width());
    const double line = QFontMetricsF(Platform::View::font(Platform::View::TextStyle::subheadline, size)).height();
    // The font's height may be fractional while a widget's is whole, so it is rounded up: a text
    // height of 19.2 asks for a button of at least 20.
    EXPECT_GE(grown.button.height(), std::ceil(line)) << "Close is shorter than the line's text";
    EXPECT_GE(grown.button.width(), grown.button.height());
}

INSTANTIATE_TEST_SUITE_P(Sizes, UpdateLineClose,
                         ::testing::Values(TypeSize::xxxLarge, TypeSize::accessibility3, TypeSize::accessibility5),
                         [](const auto& info) {
                             // Whatever is not one of the first two sizes is named accessibility5.
                             // A size added to the list needs its own branch here, or two tests
                             // would get the same name.
                             return info.param == TypeSize::xxxLarge        ? std::string("xxxLarge")
                                    : info.param == TypeSize::accessibility3 ? std::string("accessibility3")
                                                                             : std::string("accessibility5");
                         });

// ---- Move-to-Applications line ----------------------------------------------------------------------------

TEST(MoveLine, ShownWhileOutsideAndItsButtonReveals)
{
    Harness harness;
    int revealed = 0;
    auto* line = new MoveToApplicationsLine([&revealed] { ++revealed; });
    harness.setContent(line);
    harness.settle();
    // The line starts hidden and appears only once it is told that the application is outside the
    // folder.
    EXPECT_FALSE(harness.exists(moveLineId));
    line->setOutsideApplications(true);
    harness.settle();
    ASSERT_TRUE(harness.exists(moveLineId));
    EXPECT_TRUE(textsBelow(line).contains(
        QStringLiteral("Move Halvorn.app to ~/Applications to get updates automatically.")));
    // The expected words go through the same PlatformWords replacement, so the test does not fix
    // the wording for one platform.
    EXPECT_EQ(line->revealButton()->text(), PlatformWords::replaced(u"Show in Finder"));
    harness.click(line->revealButton());
    EXPECT_EQ(revealed, 1);
    line->setOutsideApplications(false);
    harness.settle();
    EXPECT_FALSE(harness.exists(moveLineId));
}

// ---- Phone-app line -----------------------------------------------------------------------------------------

TEST(PhoneLine, ALinkOnlyWithAStorePage)
{
    Harness harness;
    OpenedURLs opened;
    harness.setEnvironment(UI::openURL, opened.action());
    auto* soon = new PhoneAppLine(std::nullopt);
    harness.setContent(soon);
    EXPECT_EQ(soon->label()->text(), PlatformWords::replaced(u"The iPhone app is coming soon."));
    // Plain text cannot carry a link, so without a store page there is nothing to click.
    EXPECT_EQ(soon->label()->textFormat(), Qt::PlainText);

    // The ampersand and the quotation marks have a meaning in markup, so an address pasted in
    // unescaped could be cut short or altered.
    const QUrl store(QStringLiteral("https://apps.example/app/halvorn?id=1&x=\"y\""));
    auto* link = new PhoneAppLine(store);
    harness.setContent(link);
    EXPECT_EQ(link->label()->textFormat(), Qt::RichText);
    EXPECT_EQ(link->label()->accessibleName(), PlatformWords::replaced(u"Get the iPhone app on the App Store"));
    // Sends the signal with a string that is no address. Only a handler that opens the stored page
    // can pass.
    emit link->label()->linkActivated(QStringLiteral("anything"));
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls.front(), store) << "the store page itself, not what the label's markup says";
}

// The updating view's bar is busy: a short piece of accent on its track, never a full bar that reads as
// an update already done.
TEST(UpdatingViewLook, TheBusyBarShowsAPieceNotAFullBar)
{
    for (const Platform::View::ColorScheme scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        Harness harness(Platform::Date(1'700'000'000.0), QSize(360, 260));
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        auto* view = new UpdatingView;
        harness.setContent(view);
        // Advances by a fixed amount in place of settling, since a busy bar keeps moving. Both
        // schemes are thus pictured at the same point.
        harness.advance(0.3);
        auto* bar = view->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        const QImage image(harness.render(QStringLiteral("updating-view-") + (scheme == Platform::View::ColorScheme::dark ? "dark" : "light"), scheme));
        const QColor accent = UI::Palette::accent().resolved(scheme);
        // The rendered image has two pixels for each widget unit, so a bar at (20, 100) starts at
        // pixel (40, 200).
        const QPoint origin = bar->mapTo(harness.root(), QPoint(0, 0)) * 2;
        int filled = 0;
        for (int x = origin.x(); x < origin.x() + bar->width() * 2; ++x) {
            // Reads one row through the middle of the bar: half its height times the two pixels
            // per unit is just its height. A bar 6 high covers 12 pixel rows, and row 6 is read.
            const QColor pixel = image.pixelColor(x, origin.y() + bar->height());
            if (std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) + std::abs(pixel.blue() - accent.blue()) < 30)
                ++filled;
        }
        // For a bar 200 wide, 400 pixels are read: 100 in the accent give 0.25 and pass, while a
        // full bar gives 1.0 and an undrawn piece gives 0, and both fail.
        const double share = filled / (bar->width() * 2.0);
        EXPECT_GT(share, 0.15) << "the busy piece is drawn in the accent";
        EXPECT_LT(share, 0.4) << "the bar reads as full";
    }
}

// The store link is drawn in the application's link colour (the accent, as every other link), not the
// toolkit's pure blue, which on the dark window reads at 1.8:1.
TEST(PhoneAppLineLook, TheLinkTakesTheAccentInBothSchemes)
{
    for (const Platform::View::ColorScheme scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        Harness harness(Platform::Date(1'700'000'000.0), QSize(360, 60));
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        auto* link = new PhoneAppLine(QUrl(QStringLiteral("https://apps.example/halvorn")));
        harness.setContent(link);
        harness.settle();
        const QColor background = Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme);
        QImage image(link->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        // A new QImage holds undefined pixels, and DrawChildren leaves out the widget's own
        // background, so the window colour has to be painted first.
        image.fill(background);
        link->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const QColor accent = UI::Palette::accent().resolved(scheme);
        // The ink: the pixel that differs most from the background.
        QColor ink = background;
        // Smoothed edge pixels mix the text colour with the background, so the farthest pixel
        // comes closest to the true colour. If nothing is drawn, ink stays the background colour
        // and is compared with the accent as such.
        int farthest = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const int distance = std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green())
                                     + std::abs(pixel.blue() - background.blue());
                if (distance > farthest) {
                    farthest = distance;
                    ink = pixel;
                }
            }
        const std::string what = scheme == Platform::View::ColorScheme::dark ? "dark" : "light";
        // The limit is on the sum of the three channels: being off by 8 in each gives 24 and still
        // passes.
        EXPECT_LE(std::abs(ink.red() - accent.red()) + std::abs(ink.green() - accent.green()) + std::abs(ink.blue() - accent.blue()), 24)
            << what << ": the link is drawn in " << ink.name().toStdString() << ", the accent is " << accent.name().toStdString();
    }
}

// ---- Mail-download notice ----------------------------------------------------------------------------------

struct NoticeCase {
    const char* name;
    // The total comes first and the downloaded count second, so {100, 79} reads "79 of 100".
    MailDownloadProgress progress;
    const char* text;
    double fraction;
};

class MailNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(MailNotice, CountsAndBar)
{
    const NoticeCase& c = GetParam();
    Harness harness;
    auto* notice = new MailDownloadNotice(c.progress);
    harness.setContent(notice);
    EXPECT_TRUE(textsBelow(notice).contains(QString::fromUtf8(c.text)));
    EXPECT_NEAR(notice->fraction(), c.fraction, 1e-6);
    auto* bar = notice->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // Compares the ratio, so the bar may use a maximum of its own. The cast prevents integer
    // division, which would turn 79 / 100 into 0. The tolerance is wider than for fraction()
    // because a bar holds whole steps. A busy bar with maximum 0 fails here.
    EXPECT_NEAR(static_cast<double>(bar->value()) / bar->maximum(), c.fraction, 1e-4);
}

// The last case guards the arithmetic near the top of int: multiplying 1000000000 by 100 before
// dividing would overflow, while the right share is about 0.466.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailNotice,
    ::testing::Values(NoticeCase{"seventyNine", {100, 79}, "Mail is still downloading: 79 of 100 recent emails", 0.79},
                      NoticeCase{"threeOfFive", {5, 3}, "Mail is still downloading: 3 of 5 recent emails", 0.6},
                      NoticeCase{"nearTheTop", {INT_MAX, 1000000000},
                                 "Mail is still downloading: 1000000000 of 2147483647 recent emails",
                                 1000000000.0 / 2147483647.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Pictures ---------------------------------------------------------------------------------------------------

TEST(GateLinesLook, RendersInBothAppearancesAndTheLargestTextSize)
{
    const QUrl download(QStringLiteral("https://halvorn.example/download"));
    struct Picture {
        const char* name;
        QSize size;
        // A factory rather than a widget, because every picture is drawn four times, in two text
        // sizes and two schemes, and each harness gets a new widget. Five pictures give twenty
        // images.
        std::function<QWidget*()> make;
    };
    // Some of the factories capture download by reference, so they may be called only while this
    // test is running.
    const std::vector<Picture> pictures{
        {"gate-download", {780, 560}, [&] { return new GateScreen(MacGate::updateRequired(download), false); }},
        {"gate-nobutton", {780, 560}, [] { return new GateScreen(MacGate::updateRequired(std::nullopt), false); }},
        {"gate-updating", {780, 560}, [&] { return new GateScreen(MacGate::updateRequired(download), true); }},
        {"line-update", {560, 240}, [&] {
             auto* host = new QWidget;
             auto* layout = new QVBoxLayout(host);
             layout->setContentsMargins(16, 16, 16, 16);
             auto* line = new UpdateAvailableLine([] {});
             line->setState(true, VersionVerdict::updateAvailable(download));
             layout->addWidget(line);
             auto* move = new MoveToApplicationsLine([] {});
             // Needed for the picture, since this line stays hidden until it is told so.
             move->setOutsideApplications(true);
             layout->addWidget(move);
             auto* phone = new PhoneAppLine(QUrl(QStringLiteral("https://apps.example/halvorn")));
             layout->addWidget(phone);
             layout->addStretch(1);
             return host;
         }},
        {"mail-notice", {420, 120}, [] {
             auto* host = new QWidget;
             auto* layout = new QVBoxLayout(host);
             layout->setContentsMargins(16, 16, 16, 16);
             layout->addWidget(new MailDownloadNotice({100, 79}));
             layout->addStretch(1);
             return host;
         }},
    };
    for (const Picture& picture : pictures) {
        for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                Harness harness(Platform::Date(1'700'000'000.0), picture.size);
                harness.setEnvironment(Platform::View::typeSize, size);
                harness.setContent(picture.make());
                harness.settle();
                // Each combination gets its own name, such as macui-gate-download-ax3-dark, so no
                // two pictures share one.
                const QString name = QStringLiteral("macui-%1-%2-%3")
                                         .arg(QString::fromLatin1(picture.name),
                                              size == TypeSize::large ? QStringLiteral("default") : QStringLiteral("ax3"),
                                              scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                // The image is twice the asked width, 1560 pixels for 780. The height is not
                // compared, because larger text may need more of it.
                const QImage image(harness.render(name, scheme));
                ASSERT_FALSE(image.isNull()) << name.toStdString();
                // A root grows to what its content needs at the larger text sizes.
                EXPECT_EQ(image.width(), picture.size.width() * 2) << name.toStdString();
            }
        }
    }
}

} // namespace
