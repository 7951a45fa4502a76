#include <PlatformDesktop/Compositing.h>

#include <QByteArray>
#include <QGuiApplication>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

using Platform::Desktop::compositingManagerRunning;

namespace {

// Another client of the display that takes and gives up the compositing manager's selection, as a
// compositor does when it starts and stops.
class ManagerSelection {
public:
    ManagerSelection() : m_connection(xcb_connect(nullptr, &m_screenNumber))
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < m_screenNumber; ++i)
            xcb_screen_next(&screens);
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(m_screenNumber);
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        m_selection = atom->atom;
        std::free(atom);
    }
    ~ManagerSelection()
    {
        xcb_destroy_window(m_connection, m_window);
        xcb_disconnect(m_connection);
    }
    void own(bool owned)
    {
        xcb_set_selection_owner(m_connection, owned ? m_window : xcb_window_t(XCB_WINDOW_NONE), m_selection, XCB_CURRENT_TIME);
        // Answered only once the server has done it.
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    int m_screenNumber = 0;
    xcb_connection_t* m_connection;
    xcb_window_t m_window = 0;
    xcb_atom_t m_selection = 0;
};

// On X11 the answer follows whoever owns the selection, a manager that starts after the application
// included; anywhere else it is no.
TEST(Compositing, FollowsTheManagersSelectionOnX11AndIsNoElsewhere)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        EXPECT_FALSE(compositingManagerRunning()) << QGuiApplication::platformName().toStdString();
        return;
    }
    ASSERT_FALSE(compositingManagerRunning()) << "the test display runs no compositor of its own";
    ManagerSelection manager;
    manager.own(true);
    EXPECT_TRUE(compositingManagerRunning());
    manager.own(false);
    EXPECT_FALSE(compositingManagerRunning());
}

} // namespace
