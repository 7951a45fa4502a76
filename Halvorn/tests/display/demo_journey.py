#!/usr/bin/python3
"""The demo, used on a real X display as a person would: the window, the tray icon and its panel,
answering a review question, a re-plan, closing the windows and quitting through the panel.

    with-display.sh /usr/bin/python3 demo_journey.py --app <Halvorn> --grab <HalvornScreenGrab> --out <folder>

Exits 0 when every step saw what it expected; the folder gets numbered grabs, steps.log and the
application's output.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from display_driver import PATIENCE_SECONDS, Driver, FocusWatcher, StepFailed, describe, dump, record_failure, run, \
    unnamed_controls  # noqa: E402

MAIN_TITLE = r"^Halvorn \(demo\)$"


def start_application(app, out_dir, scratch):
    env = dict(os.environ)
    home = os.path.join(scratch, "home")
    for sub in ("", "config", "data", "cache", "tmp"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=os.path.join(home, "tmp"))
    stdout = open(os.path.join(out_dir, "app-stdout.log"), "w")
    stderr = open(os.path.join(out_dir, "app-stderr.log"), "w")
    return subprocess.Popen([app, "-HalvornDemo", "YES"], env=env, stdout=stdout, stderr=stderr)


def panel_from_focus(driver, watcher, button_name):
    """After a click on the tray icon: the panel, found through the control Tab moves the focus to."""

    def probe():
        focused = watcher.latest()
        if focused is None:
            driver.key("Tab")
            return None
        root = watcher.window_of(focused)
        hits = driver.find_all(root, "push button", button_name)
        return (root, hits[0]) if hits else None

    return driver.wait_for("panel", probe, PATIENCE_SECONDS, 0.4)


def open_panel(driver, watcher, icon, step):
    _, ix, iy, iw, ih = icon
    watcher.clear()
    driver.click_at(ix + iw // 2, iy + ih // 2)
    found = panel_from_focus(driver, watcher, "Open Halvorn")
    driver.check(f"{step}: click the tray icon", "the panel with \"Open Halvorn\"",
                 describe(found[0]) if found else "no panel took the focus", found is not None)
    return found


CONTROL_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "link", "text",
                 "spin button", "slider", "menu item", "list item"}


def panel_window(driver):
    """The panel as the application's own window on the bus (a popup would be left out), or None."""
    app = driver.application("Halvorn")
    if app is None:
        return None
    for child in app:
        if child is not None and driver.showing(child) and driver.find_all(child, "push button", "Open Halvorn"):
            return child
    return None


def check_panel_reach(driver, out_dir):
    """The panel is listed as a window of the application, every control in it has a name, and Escape
    closes it."""
    window = driver.wait_for("panel window", lambda: panel_window(driver), PATIENCE_SECONDS)
    driver.check("panel on the bus", "a window of the application holding \"Open Halvorn\"",
                 describe(window) if window else "no such window", window is not None)
    with open(os.path.join(out_dir, "panel-tree.txt"), "w") as stream:
        dump(window, 0, stream)
    controls, unnamed = unnamed_controls(driver, window, CONTROL_ROLES)
    driver.check("panel controls named", "every control of the panel with a name",
                 f"{len(controls)} controls: {', '.join(controls)}; unnamed {unnamed}",
                 bool(controls) and not unnamed)
    driver.key("Escape")
    gone = driver.wait_for("closed", lambda: panel_window(driver) is None or None, PATIENCE_SECONDS)
    driver.check("Escape", "the panel closes", "closed" if gone else "still open", bool(gone))


def engine_runs(out_dir):
    with open(os.path.join(out_dir, "app-stderr.log"), encoding="utf-8", errors="replace") as log:
        return sum(1 for line in log if "engine: runStarted" in line)


def run_journey(driver, process, out_dir):
    watcher = FocusWatcher()

    # The main window: mapped, viewable and painted.
    windows = driver.wait_for("main", lambda: driver.visible_windows(MAIN_TITLE), PATIENCE_SECONDS)
    driver.check("start the demo", "a window \"Halvorn (demo)\"", windows, bool(windows))
    main = windows[0]
    x, y, w, h, state = driver.window_geometry(main)
    driver.check("main window mapped", "IsViewable", f"{state} at {x},{y} {w}x{h}", state == "IsViewable")
    heading = driver.find("Halvorn", "label", "Now", PATIENCE_SECONDS)
    driver.check("main window content", "the \"Now\" heading on the bus", describe(heading) if heading else None,
                 heading is not None)
    painted = driver.wait_for("painted", lambda: (lambda c: c if c > 50 else None)(driver.grab("main", (x, y, w, h))[1]), PATIENCE_SECONDS, 0.5)
    driver.check("main window painted", "more than 50 colours inside the window", painted, bool(painted))

    # The tray icon sits inside the tray host.
    icons = driver.wait_for("icon", lambda: driver.tray_icons("Halvorn"), PATIENCE_SECONDS)
    driver.check("tray icon embedded", "one window of the application inside trayer", icons,
                 bool(icons) and len(icons) == 1 and icons[0][3] > 0 and icons[0][4] > 0)
    icon = icons[0]
    _, ix, iy, iw, ih = icon
    icon_colours = driver.grab("tray-icon", (ix, iy, iw, ih))[1]
    driver.check("tray icon painted", "more than 2 colours in the icon", icon_colours, icon_colours > 2)

    # Its panel opens just below it. The main window is minimised first, so that only the panel's
    # button can make it the active one.
    run("xdotool", "windowminimize", "--sync", str(main))
    hidden = driver.wait_for("minimised", lambda: driver.active_window() != main or None, PATIENCE_SECONDS)
    driver.check("minimise main", "another active window", f"{driver.active_window() or 0:#x}", bool(hidden))
    panel, open_button = open_panel(driver, watcher, icon, "panel")
    px, py, pw, ph = driver.extents(panel)
    below = iy + ih <= py <= iy + ih + 4 and px <= ix + iw // 2 <= px + pw
    driver.check("panel placement", f"top at {iy + ih}..{iy + ih + 4}, under x={ix + iw // 2}",
                 f"{px},{py} {pw}x{ph}", below)
    driver.grab("panel")
    check_panel_reach(driver, out_dir)
    panel, open_button = open_panel(driver, watcher, icon, "panel again")

    # "Open Halvorn" brings the main window back and makes it the active one.
    driver.click(open_button)
    active = driver.wait_for("active", lambda: driver.active_window() == main or None, PATIENCE_SECONDS)
    driver.check("\"Open Halvorn\"", f"_NET_ACTIVE_WINDOW {main:#x}", f"{driver.active_window() or 0:#x}", bool(active))
    driver.grab("main-active")

    # Replan first: an answered question makes a plan call of its own, after which a re-plan waits out
    # its cool-down. The button says so while the plan is made again, then clears; the engine runs once.
    runs_before = engine_runs(out_dir)
    driver.click(driver.find("Halvorn", "push button", "Replan"))
    busy = driver.find("Halvorn", "push button", "Replanning\u2026", PATIENCE_SECONDS)
    driver.check("Replan", "\"Replanning\u2026\"", describe(busy) if busy else None, busy is not None)
    driver.grab("replanning")
    # Cleared: the plan call just made holds the next re-plan back, so the button may count down.
    cleared = driver.find("Halvorn", "push button", re.compile(r"^Replan( \(in \d+ min\))?$"), PATIENCE_SECONDS)
    driver.check("Replan finished", "\"Replan\" again (or counting down)", describe(cleared) if cleared else None,
                 cleared is not None)
    # The demo runs nothing by itself at launch: the re-plan's run is the only one.
    runs = engine_runs(out_dir) - runs_before
    driver.check("Replan's run", "one engine run in the log", runs, runs == 1)
    driver.grab("replanned")

    # Review: an answer typed and sent leaves one question fewer to review.
    to_review = re.compile(r"^(\d+) to review$")
    driver.click(driver.find("Halvorn", "list item", "Now"))
    counter = driver.find("Halvorn", "push button", to_review, PATIENCE_SECONDS)
    driver.check("Now", "\"N to review\"", describe(counter) if counter else None, counter is not None)
    waiting_before = int(to_review.match(counter.name).group(1))
    driver.click(driver.find("Halvorn", "list item", "Review"))
    position = driver.find("Halvorn", None, re.compile(r"^\d+ of \d+$"), PATIENCE_SECONDS)
    driver.check("Review", "\"N of M\" above the card", describe(position) if position else None, position is not None)
    position_before = position.name
    field = driver.find("Halvorn", "text", "Your answer")
    driver.check("answer field", "a text field \"Your answer\"", describe(field) if field else None, field is not None)
    driver.click(field)
    driver.type_text("By email, please")
    typed = driver.wait_for("typed", lambda: "By email" in (field.queryText().getText(0, -1) or "") or None, PATIENCE_SECONDS)
    driver.check("type an answer", "the field holds the answer", field.queryText().getText(0, -1), bool(typed))
    driver.grab("review-answer")
    driver.click(driver.find("Halvorn", "push button", "Send"))
    moved = driver.wait_for("next card", lambda: (lambda n: n.name if n is not None and n.name != position_before else None)(
        driver.find("Halvorn", None, re.compile(r"^\d+ of \d+$|^All caught up$"), 0.2)), PATIENCE_SECONDS)
    driver.check("Send", f"the next card after \"{position_before}\"", moved, moved is not None)
    driver.grab("review-sent")
    driver.click(driver.find("Halvorn", "list item", "Now"))

    def fewer():
        now = driver.find("Halvorn", "push button", to_review, 0.2)
        return now.name if now is not None and int(to_review.match(now.name).group(1)) < waiting_before else None

    after = driver.wait_for("count", fewer, PATIENCE_SECONDS)
    driver.check("the count", f"fewer than {waiting_before} to review", after, after is not None)
    driver.grab("review-count")

    # Ctrl+Q closes the windows; the application and its icon stay.
    driver.key("ctrl+q")
    closed = driver.wait_for("closed", lambda: not driver.visible_windows(MAIN_TITLE), PATIENCE_SECONDS)
    driver.check("Ctrl+Q", "no window, the process running",
                 f"windows {driver.visible_windows(MAIN_TITLE)}, exit status {process.poll()}",
                 bool(closed) and process.poll() is None)
    still = driver.tray_icons("Halvorn")
    driver.check("icon after Ctrl+Q", "the tray icon still embedded", still, len(still) == 1)
    driver.grab("windows-closed")

    # Quit through the panel's More menu: Cancel keeps the application, Quit ends it.
    for answer in ("Cancel", "Quit"):
        panel, _ = open_panel(driver, watcher, still[0], f"quit ({answer})")
        more = driver.find_all(panel, None, "More")
        driver.check("More", "a \"More\" control in the panel", [describe(m) for m in more], bool(more))
        watcher.clear()
        driver.click(more[0])

        def quit_item():
            focused = watcher.latest()
            if focused is not None and focused.name == "Quit Halvorn":
                return focused
            driver.key("Down")
            return None

        item = driver.wait_for("menu", quit_item, PATIENCE_SECONDS, 0.3)
        driver.check("More menu", "\"Quit Halvorn\" selected", describe(item) if item else describe(watcher.latest()) if watcher.latest() else None,
                     item is not None)
        driver.grab(f"menu-{answer.lower()}")
        driver.key("Return")
        question = driver.find("Halvorn", "push button", answer, PATIENCE_SECONDS)
        driver.check("the question", f"a \"{answer}\" button", describe(question) if question else None, question is not None)
        driver.grab(f"question-{answer.lower()}")
        driver.click(question)
        if answer == "Cancel":
            gone = driver.wait_for("dismissed", lambda: driver.find("Halvorn", "push button", "Cancel", 0.2) is None or None, PATIENCE_SECONDS)
            driver.check("Cancel", "the question gone, the process running", f"exit status {process.poll()}",
                         bool(gone) and process.poll() is None)
        else:
            try:
                status = process.wait(timeout=PATIENCE_SECONDS)
            except subprocess.TimeoutExpired:
                status = None
            driver.check("Quit", "the process ends with status 0", status, status == 0)

    # Nothing but the application's own log lines on its error output: no warning from Qt.
    with open(os.path.join(out_dir, "app-stderr.log"), encoding="utf-8", errors="replace") as stderr:
        foreign = [line.rstrip() for line in stderr if line.strip() and not line.startswith("com.halvorn/")]
    driver.check("the application's error output", "only its own log lines", foreign[:5] or "nothing else", not foreign)


def run_demo(name, journey):
    """Starts the demo for one journey, runs it, and ends the demo whatever happened; the exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--grab", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    driver = Driver(args.out, args.grab)
    scratch = tempfile.mkdtemp(prefix=f"halvorn-{name}-journey.")
    process = start_application(args.app, args.out, scratch)
    try:
        journey(driver, process, args.out)
        return 0
    except (StepFailed, Exception) as failure:  # every failure ends in the log, with the tree seen
        record_failure(driver, failure, args.out)
        return 1
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    return run_demo("demo", run_journey)


if __name__ == "__main__":
    sys.exit(main())
