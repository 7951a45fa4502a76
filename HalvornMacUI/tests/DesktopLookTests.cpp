/*
 * Checks how the desktop's colour scheme, text scaling and animation setting reach the
 * application's windows. A Python service plays the settings portal on a private bus,
 * DesktopAppearance reads it over the bus connection, and DesktopLook turns the readings into the
 * application palette and the environment values that windows see. A test starts the portal first,
 * then builds the appearance and the look, and calls settled() before it checks a reading; drain()
 * follows where a repaint matters. The table at the end checks the mapping from scale factor to
 * text size without a bus.
 */
#include "DemoModelHome.h"

#include <HalvornMacUI/panel/MenuBarIcon.h>
#include <HalvornMacUI/app/DesktopLook.h>
#include <HalvornMacUI/app/HalvornScenes.h>
#include <PlatformDesktop/StatusItem.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformView/UiScheduler.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Motion.h>
#include <TestSupport/PrivateBus.h>

#include <QApplication>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Halvorn;
using Platform::Desktop::DesktopAppearance;
using Platform::View::ColorScheme;
using Platform::View::TypeSize;

namespace {

// The portal's Settings on a private bus: answers Read from the JSON settings it starts with
// ({"group": {"key": value}}, wrapped twice as the portal does), or never when the mode is "silent";
// `set ["group", "key", value]` on standard input changes a setting and announces it.
const QString lookPortalScript = QStringLiteral(R"(
import os, sys, json, dbus, dbus.service, dbus.bus, dbus.exceptions, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
settings = json.loads(sys.argv[2])
silent = sys.argv[3] == 'silent'
kept = []
def typed(value, level):
    if isinstance(value, bool):
        return dbus.Boolean(value, variant_level=level)
    if isinstance(value, int):
        return dbus.UInt32(value, variant_level=level)
    return dbus.Double(value, variant_level=level)
class Settings(dbus.service.Object):
    @dbus.service.method('org.freedesktop.portal.Settings', in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Read(self, group, key, reply, error):
        if silent:
            kept.append(reply)
        elif key in settings.get(group, {}):
            reply(typed(settings[group][key], 2))
        else:
            error(dbus.exceptions.DBusException('not found', name='org.freedesktop.portal.Error.NotFound'))
    @dbus.service.signal('org.freedesktop.portal.Settings', signature='ssv')
    def SettingChanged(self, group, key, value):
        pass
name = dbus.service.BusName('org.freedesktop.portal.Desktop', bus, do_not_queue=True)
portal = Settings(bus, '/org/freedesktop/portal/desktop')
pending = b''
def command(fd, condition):
    global pending
    chunk = os.read(fd, 4096)
    if not chunk:
        sys.exit(0)
    pending += chunk
    while b'\n' in pending:
        line, pending = pending.split(b'\n', 1)
        word, _, rest = line.decode().partition(' ')
        if word == 'set':
            group, key, value = json.loads(rest)
            settings.setdefault(group, {})[key] = value
            portal.SettingChanged(group, key, typed(value, 1))
    return True
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
print('ready', flush=True)
GLib.MainLoop().run()
)");

// A window root that paints itself in the window background of the scheme it reads, and counts its
// paints.
class LookProbeWindow final : public QWidget {
public:
    // The observer's update() is the probe's own way to a repaint when the scheme changes. At 120
    // by 80 the pixel (60, 40) that the tests sample lies in the middle.
    LookProbeWindow()
    {
        resize(120, 80);
        Platform::View::Environment::observe<ColorScheme>(this, Platform::View::colorScheme,
                                                          [this](const ColorScheme&) { update(); });
    }
    int paints = 0;
    QColor painted;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        painted = Platform::View::systemColor(Platform::View::SystemColor::windowBackground).resolved(this);
        QPainter(this).fillRect(rect(), painted);
    }
};

QColor background(ColorScheme scheme)
{
    return Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme);
}

class DesktopLookOverPortal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.ready());
        // The look changes the palette of the whole application, so it is saved here and put back
        // in TearDown; otherwise a dark test would colour the ones after it.
        originalPalette = QApplication::palette();
    }
    void TearDown() override { QApplication::setPalette(originalPalette); }

    // The arguments reach the script as the bus address, the JSON settings and the mode. The
    // script compares the mode with "silent" alone, so another word means that it answers. The
    // check is EXPECT because ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<PythonService> startPortal(const char* settings, const char* mode = "answering")
    {
        auto portal = std::make_unique<PythonService>(lookPortalScript, bus.address(),
                                                      QStringList{QString::fromUtf8(settings), QString::fromLatin1(mode)});
        EXPECT_TRUE(portal->ready());
        return portal;
    }
    // Makes a round trip to the portal on the connection that the appearance also uses, so that
    // tests check after the bus traffic and not during it. It works with the silent portal too, so
    // it does not depend on Read being answered.
    bool settled()
    {
        return roundTrip(bus.connection(), QStringLiteral("org.freedesktop.portal.Desktop"),
                         QStringLiteral("/org/freedesktop/portal/desktop"));
    }
    // Lets queued repaints happen.
    static void drain()
    {
        // Handling one event can post another, as when a change asks for an update and the update
        // leads to a paint, so a few passes are made. processEvents() returns when nothing is
        // pending and does not wait.
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }

    PrivateBus bus;
    QPalette originalPalette;
};

TEST_F(DesktopLookOverPortal, DarkFromTheStartThenALightChangeRepaintsTheOpenWindow)
{
    const auto portal = startPortal(R"({"org.freedesktop.appearance": {"color-scheme": 1}})");
    DesktopAppearance appearance(bus.connection());
    DesktopLook look(appearance);
    LookProbeWindow window;
    window.show();
    ASSERT_TRUE(settled());
    drain();
    EXPECT_EQ(Platform::View::Environment::value(&window, Platform::View::colorScheme), ColorScheme::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Platform::View::schemePalette(ColorScheme::dark).color(QPalette::Window));
    EXPECT_EQ(window.grab().toImage().pixelColor(60, 40), background(ColorScheme::dark));

    // grab() paints the window itself, so the count is taken after it. From here on the test reads
    // the count and the last painted colour and grabs nothing, because a grab would paint in the
    // new scheme and hide a missing repaint.
    const int paintsBefore = window.paints;
    portal->send(R"(set ["org.freedesktop.appearance", "color-scheme", 2])");
    ASSERT_TRUE(settled());
    drain();
    EXPECT_GT(window.paints, paintsBefore) << "the change alone repaints the window";
    EXPECT_EQ(window.painted, background(ColorScheme::light));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              Platform::View::schemePalette(ColorScheme::light).color(QPalette::Window));
}

// The status item's icon is drawn in the panel's text colour, again whenever the desktop's scheme
// changes: dark on a light desktop, light on a dark one, each with its contrasting rim.
TEST_F(DesktopLookOverPortal, TheStatusIconFollowsTheSchemeInThePanelsTextColour)
{
    const auto portal = startPortal(R"({"org.freedesktop.appearance": {"color-scheme": 2}})");
    DesktopAppearance appearance(bus.connection());
    DesktopLook look(appearance);
    ASSERT_TRUE(settled());
    const Platform::Date start(1'772'614'200.0);
    TestSupportMac::DemoModelHome home(start);
    Platform::View::setUiScheduler(std::make_shared<Platform::VirtualScheduler>(start));
    std::unique_ptr<AppModel> model = home.start();
    Platform::Desktop::WindowRegistry registry;
    auto scenes = std::make_unique<HalvornScenes>(*model, registry, HalvornScenes::Options{});
    scenes->launch();
    drain();
    ASSERT_NE(scenes->statusItem(), nullptr);
    const auto label = [](ColorScheme scheme) {
        return Platform::View::systemColor(Platform::View::SystemColor::label, scheme);
    };
    // The mark in the text colour with its rim, where the tray publishes no colour of its own.
    const auto drawnFor = [&label](ColorScheme scheme) {
        // Comparing two QImages also compares their formats, so this image and the shown one are
        // both converted to ARGB32. The shown one is asked for at 18 by 18 with a ratio of 2,
        // which is 36 by 36 pixels.
        return MenuBarIcon::image(2.0, label(scheme), MenuBarIcon::Rim::contrasting).convertToFormat(QImage::Format_ARGB32);
    };
    const auto shown = [&scenes] {
        QImage image = scenes->statusItem()->icon().pixmap(QSize(18, 18), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
        image.setDevicePixelRatio(2.0);
        return image;
    };
    EXPECT_TRUE(shown() == drawnFor(ColorScheme::light)) << "not the light scheme's mark";

    portal->send(R"(set ["org.freedesktop.appearance", "color-scheme", 1])");
    ASSERT_TRUE(settled());
    drain();
    EXPECT_TRUE(shown() == drawnFor(ColorScheme::dark)) << "not drawn again for the dark desktop";

    // The order matters: the scenes hold the model and the registry by reference and go first.
    // Windows that carry an id are then deleted, and the deferred deletions are sent by hand
    // because processEvents() alone may leave them waiting. The model follows once those windows
    // are gone, and the shared UI scheduler is cleared last, so nothing is left without it on the
    // way down.
    scenes.reset();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!Platform::Desktop::windowId(window).isEmpty())
            window->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model.reset();
    Platform::View::setUiScheduler(nullptr);
}

// Under a tray the panel is a window of its own, not a popup the look leaves out: it opens in the
// desktop's scheme and text size and follows their changes.
TEST_F(DesktopLookOverPortal, ThePanelUnderATrayFollowsTheSchemeAndTheTextSize)
{
    const auto portal = startPortal(R"({"org.freedesktop.appearance": {"color-scheme": 1}, "org.gnome.desktop.interface": {"text-scaling-factor": 2.0}})");
    DesktopAppearance appearance(bus.connection());
    DesktopLook look(appearance);
    ASSERT_TRUE(settled());
    // Made after the look has its readings, so the first checks cover what a new panel starts
    // with, and the change sent later covers following. The panel is declared before the item that
    // points to it and so outlives it.
    LookProbeWindow panel;
    Platform::Desktop::StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    item.show(true);
    item.showPanel();
    drain();
    EXPECT_EQ(Platform::View::Environment::value(&panel, Platform::View::colorScheme), ColorScheme::dark);
    EXPECT_EQ(Platform::View::Environment::value(&panel, Platform::View::typeSize), TypeSize::accessibility2);
    EXPECT_EQ(panel.grab().toImage().pixelColor(60, 40), background(ColorScheme::dark));
    portal->send(R"(set ["org.freedesktop.appearance", "color-scheme", 2])");
    ASSERT_TRUE(settled());
    drain();
    EXPECT_EQ(Platform::View::Environment::value(&panel, Platform::View::colorScheme), ColorScheme::light);
}

// A window made after the look was read and measured before it first shows (the tray panel, placed
// under its icon from its size) is measured in the desktop's text size, not in the default one it gets
// only as it shows.
TEST_F(DesktopLookOverPortal, AWindowMeasuredBeforeItFirstShowsHasTheDesktopsTextSize)
{
    const auto portal = startPortal(R"({"org.gnome.desktop.interface": {"text-scaling-factor": 2.0}})");
    DesktopAppearance appearance(bus.connection());
    DesktopLook look(appearance);
    ASSERT_TRUE(settled());
    drain();
    LookProbeWindow panel;
    panel.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // adjustSize() polishes the widget before it measures, although the widget stays hidden. No
    // events are processed between this call and the check, so the text size must be in place by
    // the time the measuring is done.
    panel.adjustSize();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_EQ(Platform::View::Environment::value(&panel, Platform::View::typeSize), TypeSize::accessibility2);
}

TEST_F(DesktopLookOverPortal, TextScalingAndAnimationsReachWindowsOpenedLater)
{
    // The setting and the environment value have opposite senses: enable-animations false must
    // give reduceMotion true. No colour scheme is set, so the portal answers that read with an
    // error and the window stays light.
    const auto portal = startPortal(R"({"org.gnome.desktop.interface": {"text-scaling-factor": 1.25, "enable-animations": false}})");
    DesktopAppearance appearance(bus.connection());
    DesktopLook look(appearance);
    ASSERT_TRUE(settled());
    LookProbeWindow later;
    later.show();
    drain();
    EXPECT_EQ(Platform::View::Environment::value(&later, Platform::View::typeSize), TypeSize::xxLarge);
    EXPECT_TRUE(Platform::View::Environment::value(&later, Platform::View::reduceMotion));
    EXPECT_EQ(Platform::View::Environment::value(&later, Platform::View::colorScheme), ColorScheme::light);

    portal->send(R"(set ["org.gnome.desktop.interface", "enable-animations", true])");
    ASSERT_TRUE(settled());
    // Checked without drain(): the environment value changes with the setting and needs no
    // repaint.
    EXPECT_FALSE(Platform::View::Environment::value(&later, Platform::View::reduceMotion));
}

struct QuietCase {
    const char* name;
    bool portal;
};

// The parameter comes through WithParamInterface because the base fixture is already a Test;
// TestWithParam would bring in a second one.
class DesktopLookWithoutAnswers : public DesktopLookOverPortal, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(DesktopLookWithoutAnswers, TheDefaultsHold)
{
    std::unique_ptr<PythonService> portal;
    if (GetParam().portal)
        portal = startPortal(R"({"org.freedesktop.appearance": {"color-scheme": 1}})", "silent");
    DesktopAppearance appearance(bus.connection());
    DesktopLook look(appearance);
    LookProbeWindow window;
    window.show();
    drain();
    // Without a portal there is nobody to make the round trip with.
    if (portal) {
        ASSERT_TRUE(settled());
    }
    EXPECT_EQ(Platform::View::Environment::value(&window, Platform::View::colorScheme), ColorScheme::light);
    EXPECT_FALSE(Platform::View::Environment::value(&window, Platform::View::reduceMotion));
    EXPECT_EQ(Platform::View::Environment::value(&window, Platform::View::typeSize), TypeSize::large);
    EXPECT_EQ(window.grab().toImage().pixelColor(60, 40), background(ColorScheme::light));
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopLookWithoutAnswers,
                         ::testing::Values(QuietCase{"noPortal", false}, QuietCase{"silentPortal", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScalingCase {
    double factor;
    TypeSize size;
};

class NearestTypeSize : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(NearestTypeSize, ByScaleFactor)
{
    EXPECT_EQ(DesktopLook::nearestTypeSize(GetParam().factor), GetParam().size) << GetParam().factor;
}

INSTANTIATE_TEST_SUITE_P(Cases, NearestTypeSize,
                         ::testing::Values(ScalingCase{1.0, TypeSize::large}, ScalingCase{1.25, TypeSize::xxLarge},
                                           ScalingCase{0.5, TypeSize::xSmall}, ScalingCase{0.9, TypeSize::small},
                                           ScalingCase{1.1, TypeSize::xLarge}, ScalingCase{1.4, TypeSize::xxxLarge},
                                           ScalingCase{2.0, TypeSize::accessibility2},
                                           ScalingCase{3.0, TypeSize::accessibility5},
                                           ScalingCase{std::nan(""), TypeSize::large}));

} // namespace
