#include <PlatformDesktop/TrayColors.h>

#include <QByteArray>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

using Platform::Desktop::trayForeground;

namespace {

// Another client of the display that writes the tray host's colours on the window owning the tray's
// selection, as a tray host does when its theme changes.
class TrayHostWindow {
public:
    TrayHostWindow() : m_connection(xcb_connect(nullptr, &m_screenNumber))
    {
        m_owner = ownerOf("_NET_SYSTEM_TRAY_S" + QByteArray::number(m_screenNumber));
        m_colors = atom("_NET_SYSTEM_TRAY_COLORS");
    }
    ~TrayHostWindow() { xcb_disconnect(m_connection); }

    bool hasTray() const { return m_owner != XCB_WINDOW_NONE; }
    void publish(const std::array<uint32_t, 12>& values)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_owner, m_colors, XCB_ATOM_CARDINAL, 32,
                            static_cast<uint32_t>(values.size()), values.data());
        sync();
    }
    void withdraw()
    {
        xcb_delete_property(m_connection, m_owner, m_colors);
        sync();
    }

private:
    xcb_atom_t atom(const QByteArray& name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }
    xcb_window_t ownerOf(const QByteArray& selection)
    {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom(selection)), nullptr);
        const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return owner;
    }
    // Answered only once the server has done what came before.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    int m_screenNumber = 0;
    xcb_connection_t* m_connection;
    xcb_window_t m_owner = XCB_WINDOW_NONE;
    xcb_atom_t m_colors = XCB_ATOM_NONE;
};

// On X11 the answer follows what the tray host publishes, a change after launch included; without
// colours, and anywhere else, there is none.
TEST(TrayColors, FollowWhatTheTrayHostPublishesOnX11AndAreNoneElsewhere)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        EXPECT_FALSE(trayForeground().has_value()) << QGuiApplication::platformName().toStdString();
        return;
    }
    TrayHostWindow host;
    ASSERT_TRUE(host.hasTray()) << "the test display runs a tray host";
    host.withdraw();
    EXPECT_FALSE(trayForeground().has_value());

    host.publish({0x2000, 0x4000, 0xffff, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
    ASSERT_TRUE(trayForeground().has_value());
    EXPECT_EQ(trayForeground()->rgba64(), QColor::fromRgba64(0x2000, 0x4000, 0xffff).rgba64());

    host.publish({0xffff, 0xffff, 0xffff, 0xffff, 0, 0, 0xffff, 0xffff, 0, 0, 0xffff, 0});
    EXPECT_EQ(trayForeground(), QColor(Qt::white));

    host.withdraw();
    EXPECT_FALSE(trayForeground().has_value());
}

} // namespace
