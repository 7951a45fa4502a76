/*
 * Finds the window that owns a per-screen X selection, over the connection Qt already holds.
 * selectionOwner() appends the default screen's number to the prefix, has existingAtom() turn that
 * name into an atom, then asks the server who owns it. Both lookups block until the server
 * answers, and a failed reply ends as the same "none" value as an absent atom or owner.
 */
#include "X11Selections.h"

#include <QGuiApplication>
#include <QString>

#include <cstdlib>

namespace Platform::Desktop::X11 {

namespace {

// The screen the connection opened by default: the number after the display's ".", 0 without one.
int defaultScreenNumber()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // The search starts at the colon because a host name may hold dots itself: "a.b:1.2" gives 2,
    // while "a.b:1" gives 0.
    const qsizetype dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int number = display.mid(dot + 1).toInt(&ok);
    return ok && number >= 0 ? number : 0;
}

} // namespace

// Qt keeps ownership of the connection, so callers must not disconnect it.
xcb_connection_t* connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t existingAtom(xcb_connection_t* connection, const QByteArray& name)
{
    // The 1 means "only if it exists": the server then makes no new atom for an unknown name.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return XCB_ATOM_NONE;
    const xcb_atom_t found = atom->atom;
    std::free(atom);
    return found;
}

xcb_window_t selectionOwner(xcb_connection_t* connection, const QByteArray& prefix)
{
    // An atom nobody interned yet was never a selection anyone owned.
    const xcb_atom_t selection = existingAtom(connection, prefix + QByteArray::number(defaultScreenNumber()));
    if (selection == XCB_ATOM_NONE)
        return XCB_WINDOW_NONE;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return XCB_WINDOW_NONE;
    const xcb_window_t window = owner->owner;
    std::free(owner);
    return window;
}

} // namespace Platform::Desktop::X11
