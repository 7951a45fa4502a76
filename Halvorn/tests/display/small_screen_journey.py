#!/usr/bin/python3
"""The demo on a small screen: on a display of 1024x600 with a 24-pixel panel at the top (the journey
makes one of the tray host) and the window manager's title bar, there is less height than the main
window's usual minimum. The main window opens with its frame, title bar included, inside the room the
window manager leaves, and the sidebar's Settings button and the add button at its foot lie inside that
room too.

    HALVORN_DISPLAY_SIZE=1024x600 with-display.sh /usr/bin/python3 small_screen_journey.py \
        --app <Halvorn> --grab <HalvornScreenGrab> --out <folder>

Exits 0 when every step saw what it expected; the folder gets numbered grabs, steps.log and the
application's output.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_journey import MAIN_TITLE, run_demo  # noqa: E402
from display_driver import PATIENCE_SECONDS, Driver, describe, run  # noqa: E402


def work_area():
    """The room the window manager leaves windows (the screen less the tray's strut): x, y, w, h."""
    values = [int(v) for v in re.findall(r"\d+", run("xprop", "-root", "_NET_WORKAREA").split("=", 1)[-1])]
    return tuple(values[:4]) if len(values) >= 4 else None


def frame_of(driver, window):
    """The window with the frame the window manager drew round it, once it has drawn one: x, y, w, h."""
    x, y, w, h, state = driver.window_geometry(window)
    extents = run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False)
    values = [int(v) for v in re.findall(r"\d+", extents.split("=", 1)[-1])] if "=" in extents else []
    if state != "IsViewable" or len(values) != 4 or values[2] == 0:
        return None
    left, right, top, bottom = values
    return x - left, y - top, w + left + right, h + top + bottom


def inside(box, room):
    x, y, w, h = box
    rx, ry, rw, rh = room
    return x >= rx and y >= ry and x + w <= rx + rw and y + h <= ry + rh


def journey(driver, process, out_dir):
    windows = driver.wait_for("main", lambda: driver.visible_windows(MAIN_TITLE), PATIENCE_SECONDS)
    driver.check("start the demo", "a window \"Halvorn (demo)\"", windows, bool(windows))
    main = windows[0]
    room = driver.wait_for("work area", work_area, PATIENCE_SECONDS)
    driver.check("the room", "the window manager's work area", room, room is not None)
    heading = driver.find("Halvorn", "label", "Now", PATIENCE_SECONDS)
    driver.check("main window content", "the \"Now\" heading on the bus", describe(heading) if heading else None,
                 heading is not None)

    # The window is framed, and fitted again once its frame is known: its last place is the one to judge.
    framed = driver.wait_for("framed", lambda: frame_of(driver, main), PATIENCE_SECONDS)
    driver.check("main window framed", "a title bar round the window", framed, framed is not None)
    fitted = driver.wait_for("inside", lambda: (lambda f: f if f and inside(f, room) else None)(frame_of(driver, main)),
                             PATIENCE_SECONDS)
    driver.grab("main")
    driver.check("main window inside", f"its frame inside {room}", frame_of(driver, main), fitted is not None)

    for role, name in (("push button", "Settings"), ("push button", "Add a task")):
        control = driver.find("Halvorn", role, name, PATIENCE_SECONDS)
        where = driver.extents(control) if control else None
        driver.check(f"\"{name}\"", f"inside {room}", where, where is not None and inside(where, room))


PANEL_HEIGHT = 24


def reserve_panel_room():
    """Makes the tray host a panel that keeps its 24 pixels at the top of the screen to itself, as a
    desktop's top panel does (trayer sets no strut of its own), before the application starts."""
    def docks():
        return [w for w in run("xdotool", "search", "--class", "trayer", check=False).split()
                if "_NET_WM_WINDOW_TYPE_DOCK" in run("xprop", "-id", w, "_NET_WM_WINDOW_TYPE", check=False)]

    # The tray takes icons before its panel window is marked a dock.
    found = Driver.wait_for("the tray's panel", docks, PATIENCE_SECONDS)
    if not found:
        return False
    width = int(re.search(r"dimensions:\s+(\d+)x", run("xdpyinfo")).group(1))
    run("xprop", "-id", found[0], "-f", "_NET_WM_STRUT_PARTIAL", "32c", "-set", "_NET_WM_STRUT_PARTIAL",
        f"0, 0, {PANEL_HEIGHT}, 0, 0, 0, 0, 0, 0, {width - 1}, 0, 0")
    run("xprop", "-id", found[0], "-f", "_NET_WM_STRUT", "32c", "-set", "_NET_WM_STRUT", f"0, 0, {PANEL_HEIGHT}, 0")
    return Driver.wait_for("strut", lambda: (lambda a: a and a[1] == PANEL_HEIGHT)(work_area()), PATIENCE_SECONDS)


def main():
    if not reserve_panel_room():
        print("the tray host's room at the top could not be reserved", file=sys.stderr)
        return 1
    return run_demo("small-screen", journey)


if __name__ == "__main__":
    sys.exit(main())
