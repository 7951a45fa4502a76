/*
 * Checks which Qt platform plugin is picked from the values of QT_QPA_PLATFORM and DISPLAY. The
 * table runs the decision, platformPluginToChoose, on plain values. The last test runs
 * choosePlatformPlugin, which acts on the environment of the whole process, so that test saves
 * both variables and puts them back.
 */
#include "HalvornShell/PlatformChoice.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct PluginCase {
    const char* name;
    const char* qpaPlatform;
    const char* display;
    const char* chosen; // empty: none
};

class PlatformPluginChoice : public ::testing::TestWithParam<PluginCase> {};

TEST_P(PlatformPluginChoice, XcbOnlyWhereTheUserChoseNoneAndAnXDisplayIsThere)
{
    const PluginCase& c = GetParam();
    const auto chosen = platformPluginToChoose(QByteArray(c.qpaPlatform), QByteArray(c.display));
    if (*c.chosen)
        EXPECT_EQ(chosen, QByteArray(c.chosen));
    else
        EXPECT_FALSE(chosen.has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformPluginChoice,
                         ::testing::Values(PluginCase{"unsetWithDisplay", "", ":0", "xcb"},
                                           PluginCase{"unsetWithoutDisplay", "", "", ""},
                                           PluginCase{"userChoseWayland", "wayland", ":0", ""},
                                           PluginCase{"userChoseOffscreen", "offscreen", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformPluginChoice, SetsTheEnvironmentOnlyWhenItChooses)
{
    const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qputenv("DISPLAY", ":7");
    choosePlatformPlugin();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("xcb"));
    // DISPLAY is still ":7" here, so the value already present is the one thing that keeps the
    // second call from writing "xcb".
    qputenv("QT_QPA_PLATFORM", "offscreen");
    choosePlatformPlugin();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen"));
    // qgetenv gives a null array for a variable that was not set. Writing that back can leave the
    // variable present but empty, so it is removed afterwards.
    qputenv("QT_QPA_PLATFORM", savedPlatform);
    if (savedPlatform.isNull())
        qunsetenv("QT_QPA_PLATFORM");
    qputenv("DISPLAY", savedDisplay);
    if (savedDisplay.isNull())
        qunsetenv("DISPLAY");
}

} // namespace
