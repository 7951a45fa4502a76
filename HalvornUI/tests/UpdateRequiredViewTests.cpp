/*
 * Checks the screen that asks for an update: its parts stand in order from top to bottom, and a
 * button appears only for an https page and opens exactly that page. A table of URLs drives this
 * check, with the opening action replaced by one that records. The symbol is rendered alone and
 * judged by single pixels, and the last test renders whole screens in both colour schemes and two
 * type sizes.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/update/UpdateRequiredView.h"

#include <PlatformView/Rendering.h>
#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>

#include <gtest/gtest.h>

using namespace Halvorn::UI;
using Platform::View::ColorScheme;

namespace {

const QString macText = QStringLiteral("This version of Halvorn is too old. Download the new version to keep it working.");

struct UpdateCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    std::optional<QString> url;
    bool button;
};

class UpdateRequiredScreen : public testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateRequiredScreen, ShowsTheButtonOnlyForAnHttpsPage)
{
    const UpdateCase& c = GetParam();
    Platform::View::Testing::Harness harness;
    std::vector<QUrl> opened;
    // The click is recorded here instead of opening a browser. It is set before the view is given
    // to the harness.
    harness.setEnvironment(openURL, OpenURLAction([&opened](const QUrl& url) { opened.push_back(url); }));
    // Keeps "no URL" apart from an empty QUrl.
    const std::optional<QUrl> url = c.url ? std::optional<QUrl>(QUrl(*c.url)) : std::nullopt;
    auto* view = new UpdateRequiredView(macText, QStringLiteral("Download update"), url);
    harness.setContent(view);

    // Top to bottom: the symbol, the heading, the text and, with a page to open, the button.
    std::vector<QWidget*> elements{view->findChild<GateSymbol*>()};
    // The indices below rely on the heading coming before the text among the view's children.
    // Another TextView anywhere inside the view, even in the button, would upset the count.
    for (auto* text : view->findChildren<Platform::View::TextView*>())
        elements.push_back(text);
    if (auto* button = view->findChild<StyledButton*>())
        elements.push_back(button);
    ASSERT_EQ(elements.size(), c.button ? 4u : 3u);
    // The symbol is pushed even if it was not found, so the right count alone does not prove it is
    // there.
    ASSERT_TRUE(elements[0]);
    EXPECT_EQ(static_cast<Platform::View::TextView*>(elements[1])->text(), "Update required");
    EXPECT_EQ(elements[2], harness.find(AXID::updateRequiredText));
    EXPECT_EQ(static_cast<Platform::View::TextView*>(elements[2])->text(), macText);
    // Positions are mapped to the view because the parts may have different parents, whose own
    // coordinates could not be compared.
    for (std::size_t i = 1; i < elements.size(); ++i)
        EXPECT_GT(elements[i]->mapTo(view, QPoint()).y(), elements[i - 1]->mapTo(view, QPoint()).y()) << i;
    EXPECT_EQ(harness.exists(AXID::updateRequiredButton), c.button);

    if (c.button) {
        EXPECT_EQ(harness.find(AXID::updateRequiredButton)->accessibleName(), "Download update");
        harness.click(AXID::updateRequiredButton);
        ASSERT_EQ(opened.size(), 1u);
        // The whole URL must arrive, query included, as the https case with `from=1.0` shows.
        EXPECT_EQ(opened[0], *url);
    }
}

// The last two cases pass a URL that is present but not https, so having a URL is not enough to
// get a button.
INSTANTIATE_TEST_SUITE_P(Cases, UpdateRequiredScreen,
                         testing::Values(UpdateCase{"https", QStringLiteral("https://halvorn.example/download?from=1.0"), true},
                                         UpdateCase{"none", std::nullopt, false},
                                         UpdateCase{"http", QStringLiteral("http://halvorn.example/download"), false},
                                         UpdateCase{"file", QStringLiteral("file:///tmp/Halvorn.zip"), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GateSymbol, AnAccentDiscAtTwelvePercentHiddenFromScreenReaders)
{
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        GateSymbol symbol(QStringLiteral("arrow.down.circle"));
        EXPECT_TRUE(symbol.accessibleName().isEmpty());
        const QImage image = Platform::View::renderWidget(&symbol, QSize(GateSymbol::side, GateSymbol::side), scheme);
        // The corner lies outside the round disc, so it gives the scheme's plain background to
        // blend against.
        const QColor background = image.pixelColor(0, 0);
        const QColor accent = Palette::accent().resolved(scheme);
        // Inside the disc, outside the 32-point symbol in its middle.
        const QColor disc = image.pixelColor(8, 36);
        // Works out 12 percent accent over the background for one channel: 255 under 0 gives
        // 224.4, rounded to 224. The checks allow 2 either way for rounding in the painting.
        const auto blend = [&](int under, int over) { return static_cast<int>(std::lround(under * 0.88 + over * 0.12)); };
        const std::string what = scheme == ColorScheme::dark ? "dark" : "light";
        EXPECT_NEAR(disc.red(), blend(background.red(), accent.red()), 2) << what;
        EXPECT_NEAR(disc.green(), blend(background.green(), accent.green()), 2) << what;
        EXPECT_NEAR(disc.blue(), blend(background.blue(), accent.blue()), 2) << what;
        // The symbol's stroke somewhere on the middle row is the accent itself.
        bool strokeFound = false;
        // Columns 20 to 51 are the 32 points of the symbol around the centre at 36. One matching
        // pixel is enough, so the symbol's exact shape may change.
        for (int x = 20; x < 52 && !strokeFound; ++x) {
            const QColor c = image.pixelColor(x, 36);
            strokeFound = std::abs(c.red() - accent.red()) <= 12 && std::abs(c.green() - accent.green()) <= 12
                          && std::abs(c.blue() - accent.blue()) <= 12;
        }
        EXPECT_TRUE(strokeFound) << what;
    }
}

// The table's cases run under the name `Cases/UpdateRequiredScreen`, so this plain test does not
// mix with them.
TEST(UpdateRequiredScreen, Screenshots)
{
    for (const auto size : {Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3}) {
        // Keeps the names of the eight pictures distinct, for example
        // `updateRequired-noButton-ax3-dark`.
        const QString suffix = size == Platform::View::TypeSize::large ? QString() : QStringLiteral("-ax3");
        for (const bool withButton : {true, false}) {
            Platform::View::Testing::Harness harness(Platform::Date(1'700'000'000.0), QSize(480, 620));
            // The type size is set before the view is given to the harness, and each combination
            // gets a new harness, so no setting carries over.
            harness.setEnvironment(Platform::View::typeSize, size);
            harness.setContent(new UpdateRequiredView(macText, QStringLiteral("Download update"),
                                                      withButton ? std::optional<QUrl>(QUrl("https://halvorn.example/download"))
                                                                 : std::nullopt));
            const QString name = QStringLiteral("updateRequired-") + (withButton ? "button" : "noButton") + suffix;
            harness.render(name + "-light");
            harness.render(name + "-dark", ColorScheme::dark);
        }
    }
}

} // namespace
