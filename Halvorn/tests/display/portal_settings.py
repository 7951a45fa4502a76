#!/usr/bin/python3
"""The desktop portal's Settings on the session bus, for a journey that needs a desktop setting the
private display has no portal for (its text size, its colour scheme).

    portal_settings.py '<JSON: {"group": {"key": value}}>'

Answers Read from the JSON (values wrapped twice, as the portal does; JSON integers go out as uint32,
numbers with a fraction as double) and prints "ready" once it holds the name.
"""
import json
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib


def typed(value, level):
    if isinstance(value, bool):
        return dbus.Boolean(value, variant_level=level)
    if isinstance(value, int):
        return dbus.UInt32(value, variant_level=level)
    if isinstance(value, float):
        return dbus.Double(value, variant_level=level)
    return dbus.String(value, variant_level=level)


class Settings(dbus.service.Object):
    def __init__(self, bus, settings):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.settings = settings

    @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
    def Read(self, group, key):
        if key not in self.settings.get(group, {}):
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")
        return typed(self.settings[group][key], 2)

    @dbus.service.signal("org.freedesktop.portal.Settings", signature="ssv")
    def SettingChanged(self, group, key, value):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus, do_not_queue=True)
    portal = Settings(bus, json.loads(sys.argv[1]))
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == "__main__":
    main()
