#!/usr/bin/python3
"""Waits, with a deadline, until an X selection has an owner.

    x11-wait.py SELECTION SECONDS

A tray host owns _NET_SYSTEM_TRAY_S<screen> once it accepts icons; a window manager owns WM_S<screen>.
Talks to libX11 directly so that it needs nothing beyond the X client library. Exits 0 once owned,
1 when the deadline passes, 2 when the display cannot be opened.
"""
import ctypes
import ctypes.util
import sys
import time


def main():
    selection, seconds = sys.argv[1], float(sys.argv[2])
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        print("x11-wait: cannot open the display", file=sys.stderr)
        return 2
    try:
        atom = x11.XInternAtom(display, selection.encode(), 0)
        deadline = time.monotonic() + seconds
        while True:
            if x11.XGetSelectionOwner(display, atom):
                return 0
            if time.monotonic() > deadline:
                print(f"x11-wait: nobody owns {selection} after {seconds:g} s", file=sys.stderr)
                return 1
            time.sleep(0.05)
    finally:
        x11.XCloseDisplay(display)


if __name__ == "__main__":
    sys.exit(main())
