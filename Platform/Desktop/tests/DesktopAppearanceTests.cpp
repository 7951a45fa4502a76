/*
 * Runs DesktopAppearance against a scripted settings portal on a private D-Bus and checks the
 * colour scheme, animations and text scaling it reports. Tests with a portal start the script
 * first, build the object, then wait for three "read" lines, the sign that its reads have arrived.
 * A round trip over the bus, with further turns of the event loop where needed, lets answers and
 * signals come in before the values are compared. The last test covers a bus without a portal and
 * a connection that does not exist.
 */
#include "PlatformDesktop/DesktopAppearance.h"

#include <TestSupport/EventLoop.h>
#include <TestSupport/PrivateBus.h>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>

using Platform::Desktop::DesktopAppearance;

namespace {

using Scheme = DesktopAppearance::ColorScheme;

// The desktop portal's Settings as a stand-in on a private bus. Its settings come as JSON
// ({"group": {"key": value}}; JSON integers go out as uint32, numbers with a fraction as double).
// Modes: "nested" answers Read with the value wrapped twice, as the portal does; "plain" once;
// "held" keeps every answer (made from the settings as they were when asked) until the command
// "answer". The command `set ["group", "key", value]` changes a setting and says so with
// SettingChanged. It prints "read" for every Read it gets.
const QString fakePortalScript = QStringLiteral(R"(
import os, sys, json, dbus, dbus.service, dbus.bus, dbus.exceptions, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
settings = json.loads(sys.argv[2])
mode = sys.argv[3]
held = []
def typed(value, level):
    if isinstance(value, bool):
        return dbus.Boolean(value, variant_level=level)
    if isinstance(value, int):
        return dbus.UInt32(value, variant_level=level)
    if isinstance(value, float):
        return dbus.Double(value, variant_level=level)
    return dbus.String(value, variant_level=level)
def answer(source, group, key, reply, error):
    if key not in source.get(group, {}):
        error(dbus.exceptions.DBusException('Requested setting not found', name='org.freedesktop.portal.Error.NotFound'))
    else:
        reply(typed(source[group][key], 1 if mode == 'plain' else 2))
class Settings(dbus.service.Object):
    @dbus.service.method('org.freedesktop.portal.Settings', in_signature='ss', out_signature='v',
                         async_callbacks=('reply', 'error'))
    def Read(self, group, key, reply, error):
        print('read', flush=True)
        if mode == 'held':
            asked = settings.get(group, {})
            held.append((group, key, {key: asked[key]} if key in asked else {}, reply, error))
        else:
            answer(settings, group, key, reply, error)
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
        elif word == 'answer':
            for group, key, asked, reply, error in held:
                answer({group: asked}, group, key, reply, error)
            held.clear()
    return True
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
print('ready', flush=True)
GLib.MainLoop().run()
)");

// Both must match the bus name and object path the script registers, or the round trip in
// settled() has no portal to reach.
const QString portalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalObject = QStringLiteral("/org/freedesktop/portal/desktop");

// The member defaults are the values expected of DesktopAppearance when it has learnt nothing, so
// Look{} stands for "defaults" throughout the tests. If the class's own defaults change, these
// must follow.
struct Look {
    Scheme scheme = Scheme::light;
    bool animations = true;
    double scaling = 1.0;

    // The scaling is compared exactly, which works because 1.0 and 1.25 have exact binary forms; a
    // value such as 1.1 would need the same care on both sides.
    friend bool operator==(const Look&, const Look&) = default;
    // gtest uses this to print a readable look when a comparison fails.
    friend std::ostream& operator<<(std::ostream& out, const Look& look)
    {
        return out << (look.scheme == Scheme::dark ? "dark" : "light") << ", animations "
                   << (look.animations ? "on" : "off") << ", text x" << look.scaling;
    }
};

Look lookOf(const DesktopAppearance& appearance)
{
    return {appearance.colorScheme(), appearance.animationsEnabled(), appearance.textScalingFactor()};
}

// gtest builds a new fixture, and so a new bus, for every test. The portal is a local of the test
// body and is therefore destroyed before the bus it is connected to.
class PortalAppearance : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ready()); }

    std::unique_ptr<PythonService> startPortal(const char* settings, const char* mode = "nested")
    {
        // The arguments reach the script in this order: bus address, settings as JSON, mode.
        auto portal = std::make_unique<PythonService>(fakePortalScript, bus.address(),
                                                      QStringList{QString::fromUtf8(settings), QString::fromLatin1(mode)});
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and cannot
        // stand in a function that returns one. The test is marked failed but goes on.
        EXPECT_TRUE(portal->ready());
        return portal;
    }
    // D-Bus keeps the order of messages between two peers, so a reply from the portal arrives
    // behind the answers and signals it sent earlier.
    bool settled() { return roundTrip(bus.connection(), portalName, portalObject); }

    PrivateBus bus;
};

// The name becomes the end of the test's name, so it must be unique among the rows and hold only
// letters, digits and underscores.
struct PortalCase {
    const char* name;
    const char* settings;
    const char* mode;
    Look look;
};

class PortalAnswers : public PortalAppearance, public ::testing::WithParamInterface<PortalCase> {};

TEST_P(PortalAnswers, TheValuesAreThePortalsAndChangeTellsWhenTheyDifferFromTheDefaults)
{
    const PortalCase& row = GetParam();
    const auto portal = startPortal(row.settings, row.mode);
    DesktopAppearance appearance(bus.connection());
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    // The reads go out once the portal is known to be there, and their answers are taken on later turns
    // of the loop than the round trip's own: wait for the look the row expects, bounded.
    ASSERT_TRUE(portal->waitForLines("read", 3));
    ASSERT_TRUE(settled());
    // The result is not checked here: if the look never comes, the comparison below fails and
    // prints both looks.
    TestSupport::turnEventLoopUntil([&] { return lookOf(appearance) == row.look; });
    EXPECT_EQ(lookOf(appearance), row.look);
    // The signal must have come exactly when the result differs from the defaults. The "dark" row
    // needs at least one; "preferLight" reads 2, ends at light as it began, and must stay silent.
    EXPECT_EQ(changed.isEmpty(), row.look == Look{});
}

// Members left out of a look keep their defaults: {Scheme::dark} also expects animations on and
// scaling 1.0. Keys missing from the settings are answered with a NotFound error, which must leave
// the default too. In the unfit row the scheme is a string, the animations value 0 goes out as
// uint32 rather than boolean, and the scaling 0.0 has the right type but is no usable factor.
INSTANTIATE_TEST_SUITE_P(
    Settings, PortalAnswers,
    ::testing::Values(
        PortalCase{"dark", R"({"org.freedesktop.appearance": {"color-scheme": 1}})", "nested", {Scheme::dark}},
        PortalCase{"preferLight", R"({"org.freedesktop.appearance": {"color-scheme": 2}})", "nested", {}},
        PortalCase{"noPreference", R"({"org.freedesktop.appearance": {"color-scheme": 0}})", "nested", {}},
        PortalCase{"gnomeSettings",
                   R"({"org.freedesktop.appearance": {"color-scheme": 0},
                       "org.gnome.desktop.interface": {"enable-animations": false, "text-scaling-factor": 1.25}})",
                   "nested", {Scheme::light, false, 1.25}},
        PortalCase{"wrappedOnce",
                   R"({"org.freedesktop.appearance": {"color-scheme": 1},
                       "org.gnome.desktop.interface": {"enable-animations": false, "text-scaling-factor": 1.25}})",
                   "plain", {Scheme::dark, false, 1.25}},
        PortalCase{"unfitValuesKeepTheDefaults",
                   R"({"org.freedesktop.appearance": {"color-scheme": "dark"},
                       "org.gnome.desktop.interface": {"enable-animations": 0, "text-scaling-factor": 0.0}})",
                   "nested", {}},
        PortalCase{"onlyTheSchemeWrappedOnce", R"({"org.freedesktop.appearance": {"color-scheme": 1}})", "plain",
                   {Scheme::dark}}),
    [](const ::testing::TestParamInfo<PortalCase>& info) { return std::string(info.param.name); });

TEST_F(PortalAppearance, FollowsSettingChanged)
{
    // Starts dark, so that the later switch to 2 (light) is a real change.
    const auto portal = startPortal(R"({"org.freedesktop.appearance": {"color-scheme": 1}})");
    DesktopAppearance appearance(bus.connection());
    ASSERT_TRUE(portal->waitForLines("read", 3));
    ASSERT_TRUE(settled());
    TestSupport::turnEventLoopUntil([&] { return appearance.colorScheme() == Scheme::dark; });
    ASSERT_EQ(appearance.colorScheme(), Scheme::dark);
    // Created only after the first answer has been taken, so the counts below cover SettingChanged
    // alone.
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);

    portal->send(R"(set ["org.freedesktop.appearance", "color-scheme", 2])");
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(appearance.colorScheme(), Scheme::light);

    portal->send(R"(set ["org.gnome.desktop.interface", "text-scaling-factor", 1.25])");
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_EQ(lookOf(appearance), (Look{Scheme::light, true, 1.25}));
    // One for the scheme, one for the scaling.
    EXPECT_EQ(changed.count(), 2);

    // Neither another setting nor the same value again is a change.
    portal->send(R"(set ["org.gnome.desktop.interface", "gtk-theme", "Adwaita-dark"])");
    portal->send(R"(set ["org.gnome.desktop.interface", "text-scaling-factor", 1.25])");
    portal->send(R"(set ["org.freedesktop.appearance", "accent-color", 3])");
    // No signal is expected, so there is nothing to wait for; the round trip gives a wrong one the
    // chance to arrive first.
    ASSERT_TRUE(settled());
    EXPECT_EQ(changed.count(), 2);

    portal->send(R"(set ["org.gnome.desktop.interface", "enable-animations", false])");
    ASSERT_TRUE(changed.wait(10000));
    // Only the animations moved: the scheme and scaling from the earlier signals are kept, and the
    // ignored ones did not stop the object listening.
    EXPECT_EQ(lookOf(appearance), (Look{Scheme::light, false, 1.25}));
}

TEST_F(PortalAppearance, ASlowPortalHoldsNothingUpAndItsLaterAnswerCounts)
{
    const auto portal = startPortal(
        R"({"org.freedesktop.appearance": {"color-scheme": 1}, "org.gnome.desktop.interface": {"text-scaling-factor": 1.25}})",
        "held");
    DesktopAppearance appearance(bus.connection());
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    // The script prints "read" even when it holds the answer back, so this passes with all three
    // still open.
    ASSERT_TRUE(portal->waitForLines("read", 3));
    QCoreApplication::processEvents();
    // Getting here shows that the constructor did not wait for the portal, which answers only on
    // command.
    EXPECT_EQ(lookOf(appearance), Look{});
    EXPECT_TRUE(changed.isEmpty());

    portal->send("answer");
    ASSERT_TRUE(settled());
    // The animations key is not in the settings, so its held read ends in an error and the value
    // stays on.
    EXPECT_EQ(lookOf(appearance), (Look{Scheme::dark, true, 1.25}));
}

TEST_F(PortalAppearance, AnAnswerOlderThanAChangeIsDropped)
{
    const auto portal = startPortal(R"({"org.freedesktop.appearance": {"color-scheme": 1}})", "held");
    DesktopAppearance appearance(bus.connection());
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    // The reads must be in before the setting changes, because the script copies the value at the
    // time of asking. Otherwise it would hold 2 and there would be no outdated answer to drop.
    ASSERT_TRUE(portal->waitForLines("read", 3));

    portal->send(R"(set ["org.freedesktop.appearance", "color-scheme", 2])");
    // Answered with what it said when it was asked: dark.
    portal->send("answer");
    ASSERT_TRUE(settled());
    // The signal brought 2 and the late answer 1; taking the answer would turn the scheme dark.
    EXPECT_EQ(appearance.colorScheme(), Scheme::light);
    // The signal's light equals the default, so even the accepted value is no change.
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(PortalAppearance, WithoutAPortalTheDefaultsStay)
{
    DesktopAppearance appearance(bus.connection());
    QSignalSpy changed(&appearance, &DesktopAppearance::changed);
    // With no portal to call, the round trip goes to the bus daemon itself, which answers on any
    // bus.
    ASSERT_TRUE(roundTrip(bus.connection(), QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus")));
    EXPECT_EQ(lookOf(appearance), Look{});

    // A connection looked up by a name nobody registered is a disconnected one, so this covers a
    // session without a bus.
    const DesktopAppearance noBus(QDBusConnection(QStringLiteral("no-such-bus")));
    EXPECT_EQ(lookOf(noBus), Look{});
    EXPECT_TRUE(changed.isEmpty());
}

} // namespace
