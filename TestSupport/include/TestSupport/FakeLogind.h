#pragma once

#include <QString>

namespace TestSupport {

// logind as far as the wake signal sees it: the manager object, which says PrepareForSleep(true)
// before a suspend and PrepareForSleep(false) after the resume. "suspend" is one whole sleep,
// "sleep" only its start. With "impostor" it takes no name and sends the same signals as itself.
inline const QString fakeLogindScript = QStringLiteral(R"(
import os, sys, dbus, dbus.service, dbus.bus, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
impostor = len(sys.argv) > 2 and sys.argv[2] == 'impostor'
if not impostor:
    name = dbus.service.BusName('org.freedesktop.login1', bus, do_not_queue=True)
class Manager(dbus.service.Object):
    @dbus.service.signal('org.freedesktop.login1.Manager', signature='b')
    def PrepareForSleep(self, start):
        pass
manager = Manager(bus, '/org/freedesktop/login1')
pending = b''
def command(fd, condition):
    global pending
    chunk = os.read(fd, 4096)
    if not chunk:
        GLib.MainLoop().quit()
        sys.exit(0)
    pending += chunk
    while b'\n' in pending:
        line, pending = pending.split(b'\n', 1)
        if line == b'suspend':
            manager.PrepareForSleep(True)
            manager.PrepareForSleep(False)
        elif line == b'sleep':
            manager.PrepareForSleep(True)
    return True
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, command)
print('ready', flush=True)
GLib.MainLoop().run()
)");

} // namespace TestSupport
