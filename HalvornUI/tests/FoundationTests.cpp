/*
 * Covers small building blocks that the screens share: routes, the clock, environment values,
 * accessibility identifiers and palette colours. Routes are compared, hashed and then run through
 * a navigator; the clock is tried by itself and through a widget that inherits its date from a
 * parent. The identifier and colour tests check tables of constants, so adding or changing an
 * entry there may need a matching edit here. The tests share no state and can run in any order.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformView/Navigation.h>
#include <PlatformViewTesting/Harness.h>

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <unordered_set>

using namespace Halvorn;
using namespace Halvorn::UI;

TEST(HalvornRoute, TaskRoutesAreEqualByIdAndNeverEqualReview)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    EXPECT_EQ(HalvornRoute::task(a), HalvornRoute::task(a));
    // Equal routes must hash alike for the same seed, or hashed containers would treat them as
    // different.
    EXPECT_EQ(qHash(HalvornRoute::task(a), 3), qHash(HalvornRoute::task(a), 3));
    EXPECT_NE(HalvornRoute::task(a), HalvornRoute::task(b));
    EXPECT_NE(HalvornRoute::task(QUuid()), HalvornRoute::review()) << "a null id is still a task";
    EXPECT_EQ(HalvornRoute::review(), HalvornRoute::review());
    // Of the three routes given, the two with the same id collapse into one, which leaves two.
    std::unordered_set<HalvornRoute> set{HalvornRoute::task(a), HalvornRoute::task(a), HalvornRoute::review()};
    EXPECT_EQ(set.size(), 2u);
}

// Setting a path of two routes builds two pages. Shortening it to the first builds nothing new, so
// the count stays at 2 and the page for the task is kept.
TEST(HalvornRoute, DrivesANavigator)
{
    Platform::View::Testing::Harness harness;
    std::vector<HalvornRoute> built;
    Platform::View::Navigator<HalvornRoute> navigator(new QWidget, [&](const HalvornRoute& r) {
        built.push_back(r);
        return new QWidget;
    });
    harness.setContent(navigator.widget());
    const QUuid id = QUuid::createUuid();
    navigator.setPath({HalvornRoute::task(id), HalvornRoute::review()});
    navigator.setPath({HalvornRoute::task(id)});
    EXPECT_EQ(built.size(), 2u);
    EXPECT_EQ(navigator.path(), std::vector<HalvornRoute>{HalvornRoute::task(id)});
}

TEST(Clock, UsesTheFixedDateOrAsksItsSourceAtEveryUse)
{
    int asked = 0;
    // The source returns 10, then 20, and so on, so a cached answer would show up as a repeated
    // value.
    Clock clock{std::nullopt, [&] { return Platform::Date(++asked * 10.0); }};
    EXPECT_EQ(clock.now(), Platform::Date(10));
    EXPECT_EQ(clock.now(), Platform::Date(20)) << "nothing cached";
    clock.fixed = Platform::Date(5);
    EXPECT_EQ(clock.now(), Platform::Date(5));
    // Still two: once a fixed date is set, the source is no longer asked.
    EXPECT_EQ(asked, 2);
}

// Looks at the defaults first, then sets both values on the window and reads them through its
// child.
TEST(UIEnvironment, ScreensReadHalvornNowAndTheAnalyticsSinkFromAbove)
{
    QWidget window;
    auto* screen = new QWidget(&window);
    EXPECT_FALSE(Platform::View::Environment::value(screen, halvornNow).has_value());
    EXPECT_EQ(Platform::View::Environment::value(screen, halvornAnalytics), nullptr);
    // Taken before the clock is asked, so the clock's real time cannot be earlier than this.
    const double before = Platform::Date::wallNow().secondsSince1970();
    EXPECT_GE(Clock::of(screen).now().secondsSince1970(), before) << "real time when absent";

    Platform::View::Environment::set(&window, halvornNow, std::optional(Platform::Date(1'750'000'000)));
    auto sink = std::make_shared<RecordingSink>();
    // The explicit type is needed because sink points to the derived RecordingSink while the key
    // holds the base type.
    Platform::View::Environment::set<std::shared_ptr<AnalyticsSink>>(&window, halvornAnalytics, sink);
    EXPECT_EQ(Clock::of(screen).now(), Platform::Date(1'750'000'000));
    EXPECT_EQ(Platform::View::Environment::value(screen, halvornAnalytics), sink);
}

TEST(AXID, IdentifiersAreUniqueAndFollowTheNamingRule)
{
    QSet<QString> seen;
    // Two parts around one dot, letters only, both starting in lower case.
    const QRegularExpression rule(QStringLiteral("^([a-z][A-Za-z]*)\\.([a-z][A-Za-z]*)$"));
    for (const auto& entry : AXID::all) {
        // Built from pointer and length, so the entry does not have to end in a null character.
        const QString identifier = QString::fromLatin1(entry.identifier.data(), static_cast<qsizetype>(entry.identifier.size()));
        const QString constant = QString::fromLatin1(entry.constant.data(), static_cast<qsizetype>(entry.constant.size()));
        EXPECT_FALSE(seen.contains(identifier)) << identifier.toStdString();
        seen.insert(identifier);
        const auto match = rule.match(identifier);
        // Stops here on a mismatch, because the next step changes the first character of a capture
        // that would then be empty.
        ASSERT_TRUE(match.hasMatch()) << identifier.toStdString();
        QString control = match.captured(2);
        control[0] = control[0].toUpper();
        // The constant's name is derived from the identifier: "now.reviewLink" splits into "now"
        // and "reviewLink", the second part gets a capital, and the result is "nowReviewLink".
        EXPECT_EQ(constant, match.captured(1) + control) << identifier.toStdString();
    }
    // Adding or removing an identifier means changing this number too.
    EXPECT_EQ(seen.size(), 84);
    EXPECT_STREQ(AXID::nowReviewLink, "now.reviewLink");
    EXPECT_STREQ(AXID::updateRequiredButton, "updateRequired.button");
}

TEST(Palette, DynamicColorsResolvePerAppearance)
{
    const auto accent = dynamicColor(0x4B5BF0, 0x7C89FF);
    // The hex value splits into red, green and blue bytes: 0x4B is 75, 0x5B is 91 and 0xF0 is 240.
    EXPECT_EQ(accent.resolved(Platform::View::ColorScheme::light), QColor(75, 91, 240));
    EXPECT_EQ(accent.resolved(Platform::View::ColorScheme::dark), QColor(124, 137, 255));
    EXPECT_EQ(Palette::accent(), accent);
    // Suggestion shares the accent colour and looksDone shares done, so changing one of a pair
    // alone fails here.
    EXPECT_EQ(Palette::suggestion(), Palette::accent());
    EXPECT_EQ(Palette::looksDone(), Palette::done());
    EXPECT_EQ(Palette::done().light, QColor(0x30, 0xB5, 0x66));
    EXPECT_EQ(Palette::done().dark, QColor(0x3C, 0xCB, 0x78));
    EXPECT_EQ(Palette::attention().light, QColor(0xD9, 0x8A, 0x1F));
    // Attention mixes its sources: a fixed colour in light, the system orange in dark.
    EXPECT_EQ(Palette::attention().dark, Platform::View::systemColor(Platform::View::SystemColor::orange).dark);
    EXPECT_EQ(Palette::urgent(), Platform::View::systemColor(Platform::View::SystemColor::red));
    EXPECT_EQ(Palette::track().light, QColor(0xE6, 0xE8, 0xF5));
    // In dark the track is white with an alpha of 31 out of 255, about 12 percent, so the
    // background shows through.
    EXPECT_EQ(Palette::track().dark, QColor(255, 255, 255, 31));
}
