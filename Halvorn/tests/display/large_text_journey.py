#!/usr/bin/python3
"""The tray panel at the desktop's largest-but-one text size (text scaling 2.0, told by a portal of the
journey's own): opened from the tray icon, the first time and again, it lies inside the screen with
every control of it, More, Check now and the pill's Undo among them, so that each can be reached.

    with-display.sh /usr/bin/python3 large_text_journey.py --app <Halvorn> --grab <HalvornScreenGrab> --out <folder>

Exits 0 when every step saw what it expected; the folder gets numbered grabs, steps.log and the
application's output.
"""
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_journey import MAIN_TITLE, panel_window, run_demo  # noqa: E402
from display_driver import PATIENCE_SECONDS, describe, run  # noqa: E402

TEXT_SCALING = 2.0


def screen_size():
    match = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", run("xdpyinfo"))
    return int(match.group(1)), int(match.group(2))


def check_inside(driver, step, panel, screen):
    """The panel's window and every showing control in it lie on the screen."""
    width, height = screen
    x, y, w, h = driver.extents(panel)
    driver.check(f"{step}: the panel", f"inside 0,0 {width}x{height}", f"{x},{y} {w}x{h}",
                 x >= 0 and y >= 0 and x + w <= width and y + h <= height)
    outside = []
    for node in driver.find_all(panel):
        try:
            role = node.getRoleName()
            if role not in ("push button", "toggle button", "check box", "link"):
                continue
            cx, cy, cw, ch = driver.extents(node)
        except Exception:
            continue
        if cx < 0 or cy < 0 or cx + cw > width or cy + ch > height:
            outside.append(f"{describe(node)} at {cx},{cy} {cw}x{ch}")
    driver.check(f"{step}: its controls", "every one on the screen", outside or "all", not outside)


def journey(driver, process, out_dir):
    windows = driver.wait_for("main", lambda: driver.visible_windows(MAIN_TITLE), PATIENCE_SECONDS)
    driver.check("start the demo", "a window \"Halvorn (demo)\"", windows, bool(windows))
    screen = screen_size()
    icons = driver.wait_for("icon", lambda: driver.tray_icons("Halvorn"), PATIENCE_SECONDS)
    driver.check("tray icon embedded", "one icon in the tray", icons, bool(icons) and len(icons) == 1)
    _, ix, iy, iw, ih = icons[0]
    for opening in ("first", "second"):
        driver.click_at(ix + iw // 2, iy + ih // 2)
        panel = driver.wait_for("panel", lambda: panel_window(driver), PATIENCE_SECONDS)
        driver.check(f"{opening} opening", "the panel on the bus", describe(panel) if panel else None, panel is not None)
        # The panel is placed once, as it shows: its place then is the one to judge.
        more = driver.wait_for("More", lambda: driver.find_all(panel, None, "More"), PATIENCE_SECONDS)
        driver.check(f"{opening} opening: More", "a \"More\" control", [describe(m) for m in more or []], bool(more))
        driver.grab(f"panel-{opening}")
        check_inside(driver, f"{opening} opening", panel, screen)
        driver.key("Escape")
        closed = driver.wait_for("closed", lambda: panel_window(driver) is None or None, PATIENCE_SECONDS)
        driver.check(f"{opening} opening: Escape", "the panel closed", "closed" if closed else "open", bool(closed))


def main():
    portal = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "portal_settings.py"),
                               json.dumps({"org.gnome.desktop.interface": {"text-scaling-factor": TEXT_SCALING}})],
                              stdout=subprocess.PIPE, text=True)
    try:
        if portal.stdout.readline().strip() != "ready":
            print("the portal stand-in did not start", file=sys.stderr)
            return 1
        return run_demo("large-text", journey)
    finally:
        portal.terminate()
        portal.wait()


if __name__ == "__main__":
    sys.exit(main())
