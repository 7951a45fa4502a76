"""Drives an application on the X display as a user would.

Controls are found on the accessibility bus by role and accessible name (Qt gives the bus no object
identifiers); clicks and keys go through the X server (xdotool, XTEST), so they meet the application the
way a person's would. Every step goes into a log with its time, what was done, what was expected and
what was seen, and the screen is grabbed into numbered PNGs.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi


# Generous bounds for the application to get somewhere on a loaded machine; a pass never waits them out.
PATIENCE_SECONDS = 60


class StepFailed(Exception):
    pass


def run(*command, check=True):
    done = subprocess.run(command, capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise StepFailed(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


class Driver:
    def __init__(self, out_dir, grab_tool):
        self.out_dir = out_dir
        self.grab_tool = grab_tool
        self.started = time.monotonic()
        self.grabs = 0
        os.makedirs(out_dir, exist_ok=True)
        for name in os.listdir(out_dir):
            if name.endswith(".png") or name in ("steps.log", "accessibility-tree.txt", "panel-tree.txt"):
                os.remove(os.path.join(out_dir, name))
        self.log_file = open(os.path.join(out_dir, "steps.log"), "w", encoding="utf-8")

    # The record ---------------------------------------------------------------------------------
    def log(self, action, expected, seen, ok=True):
        line = f"{time.monotonic() - self.started:8.2f}s  {'ok  ' if ok else 'FAIL'}  {action} | expected: {expected} | seen: {seen}"
        print(line, flush=True)
        self.log_file.write(line + "\n")
        self.log_file.flush()

    def check(self, action, expected, seen, ok):
        self.log(action, expected, seen, ok)
        if not ok:
            self.grab(f"failed-{re.sub(r'[^a-z0-9]+', '-', action.lower())[:40]}")
            raise StepFailed(f"{action}: expected {expected}, saw {seen}")

    def grab(self, label, region=None):
        """Saves the screen as NN-label.png; with a region (x, y, w, h) answers its number of colours."""
        self.grabs += 1
        path = os.path.join(self.out_dir, f"{self.grabs:02d}-{label}.png")
        args = [self.grab_tool, path] + ([str(v) for v in region] if region else [])
        out = run(*args)
        match = re.search(r"colours (\d+)", out)
        return path, int(match.group(1)) if match else 0

    # Waiting ------------------------------------------------------------------------------------
    @staticmethod
    def wait_for(what, probe, seconds=PATIENCE_SECONDS, interval=0.1):
        """Polls a real display with a deadline; answers the probe's first truthy value or None."""
        deadline = time.monotonic() + seconds
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > deadline:
                return None
            time.sleep(interval)

    # The X server -------------------------------------------------------------------------------
    @staticmethod
    def visible_windows(name_pattern):
        out = run("xdotool", "search", "--onlyvisible", "--name", name_pattern, check=False)
        return [int(w) for w in out.split()]

    @staticmethod
    def window_geometry(window):
        out = run("xwininfo", "-id", str(window))
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Map State"):
            match = re.search(rf"{key}:\s+(\S+)", out)
            values[key] = match.group(1) if match else None
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]), values["Map State"])

    @staticmethod
    def active_window():
        out = run("xprop", "-root", "_NET_ACTIVE_WINDOW")
        match = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(match.group(1), 16) if match else None

    @staticmethod
    def tray_icons(owner_name):
        """The windows named owner_name that sit inside the tray host's window, with their geometry."""
        tree = run("xwininfo", "-root", "-tree")
        icons = []
        tray_depth = None
        for line in tree.splitlines():
            match = re.match(r'^(\s*)(0x[0-9a-f]+) (".*?"|\(has no name\)): \((.*?)\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)', line)
            if not match:
                continue
            depth = len(match.group(1))
            name = match.group(3).strip('"')
            if tray_depth is not None and depth <= tray_depth:
                tray_depth = None
            if tray_depth is None and '"trayer"' in match.group(4) and name == "panel":
                tray_depth = depth
                continue
            if tray_depth is not None and name == owner_name:
                icons.append((int(match.group(2), 16), int(match.group(7)), int(match.group(8)),
                              int(match.group(5)), int(match.group(6))))
        return icons

    @staticmethod
    def pointer():
        out = run("xdotool", "getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"])

    @staticmethod
    def click_at(x, y):
        # --sync waits for the pointer to arrive; one already there sends no motion, and xdotool would
        # sit out a wait of its own (16 s) before it clicked.
        if Driver.pointer() != (x, y):
            run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "click", "1")

    @staticmethod
    def key(*keys):
        run("xdotool", "key", "--clearmodifiers", *keys)

    @staticmethod
    def type_text(text):
        run("xdotool", "type", "--delay", "20", text)

    # The accessibility bus ----------------------------------------------------------------------
    # The process whose controls are looked for, when several of one name were on the bus (a relaunch).
    pid = None

    def application(self, name):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.name != name:
                    continue
                if self.pid is not None and app.get_process_id() != self.pid:
                    continue
            except Exception:
                continue
            return app
        return None

    @staticmethod
    def showing(accessible):
        try:
            return accessible.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    @staticmethod
    def gone(accessible):
        """Whether the application took the control away: one it deleted answers no question, or says
        it is defunct."""
        try:
            return accessible.getState().contains(pyatspi.STATE_DEFUNCT)
        except Exception:
            return True

    @staticmethod
    def extents(accessible):
        e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def find_all(self, app, role=None, name=None, showing=True):
        """Controls under app with the role (a pyatspi role name, e.g. 'push button') and name (a
        string for equality, a compiled pattern for search)."""
        found = []

        def walk(node, depth):
            if node is None or depth > 40:
                return
            try:
                role_name = node.getRoleName()
                node_name = node.name or ""
            except Exception:
                return
            name_ok = (name is None or (node_name == name if isinstance(name, str) else name.search(node_name)))
            if (role is None or role_name == role) and name_ok and (not showing or self.showing(node)):
                found.append(node)
            try:
                children = list(node)
            except Exception:
                return
            for child in children:
                walk(child, depth + 1)

        walk(app, 0)
        return found

    def find(self, app_name, role, name, seconds=PATIENCE_SECONDS):
        def probe():
            app = self.application(app_name)
            if app is None:
                return None
            hits = self.find_all(app, role, name)
            return hits[0] if hits else None

        return self.wait_for(f"{role} {name}", probe, seconds)

    def click(self, accessible):
        x, y, w, h = self.extents(accessible)
        self.click_at(x + w // 2, y + h // 2)
        return x, y, w, h


def describe(accessible):
    try:
        return f"{accessible.getRoleName()} '{accessible.name}'"
    except Exception:
        return "(gone)"


# The controls a screen reader user acts on or types into: each needs a name to be told apart.
ACTIONABLE_ROLES = {"push button", "toggle button", "check box", "radio button", "combo box", "text", "password text",
                    "entry", "spin button", "slider", "link", "list item", "menu item", "check menu item",
                    "radio menu item", "page tab"}


def unnamed_controls(driver, root, roles=None):
    """The showing controls under root that a user can act on (or of `roles`), and those of them
    without a name, described."""
    roles = ACTIONABLE_ROLES if roles is None else roles
    controls = []
    for node in driver.find_all(root):
        try:
            role, name = node.getRoleName(), node.name or ""
        except Exception:
            # Taken away since the walk found it (a ticked row collapsing): no control on screen now.
            continue
        if role in roles:
            controls.append((f"{role} '{name}'", name))
    return [text for text, _ in controls], [text for text, name in controls if not name.strip()]


def check_named(driver, where, app_name="Halvorn"):
    """A step: the application shows controls, and every one has a name a screen reader can say."""
    app = driver.application(app_name)
    controls, unnamed = unnamed_controls(driver, app) if app is not None else ([], [])
    driver.check(f"names on {where}", "controls shown, every one with a name",
                 f"{len(controls)} controls: {', '.join(controls)}; unnamed {unnamed}", bool(controls) and not unnamed)


def dump(accessible, depth=0, stream=sys.stdout):
    try:
        e = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        where = (e.x, e.y, e.width, e.height)
    except Exception:
        where = None
    stream.write("  " * depth + f"{describe(accessible)} {where} {'showing' if Driver.showing(accessible) else ''}\n")
    for child in accessible:
        if child is not None and depth < 40:
            dump(child, depth + 1, stream)


def record_failure(driver, failure, out, app_name="Halvorn"):
    """Ends a journey that failed: the failure in the step log and the accessibility tree as it stood."""
    driver.log("journey", "every step", f"{type(failure).__name__}: {failure}", ok=False)
    app = driver.application(app_name)
    if app is not None:
        with open(os.path.join(out, "accessibility-tree.txt"), "w") as stream:
            dump(app, stream=stream)


class FocusWatcher:
    """Remembers the controls that take the keyboard focus: the controls of the tray panel and of a
    menu are reached from a focused control inside them, wherever the window sits on the bus."""

    def __init__(self):
        from gi.repository import GLib

        self._context = GLib.MainContext.default()
        self.focused = []
        pyatspi.Registry.registerEventListener(self._on_event, "object:state-changed:focused")

    def _on_event(self, event):
        if event.detail1:
            self.focused.append(event.source)

    def pump(self):
        while self._context.iteration(False):
            pass

    def clear(self):
        self.pump()
        self.focused.clear()

    def latest(self):
        self.pump()
        return self.focused[-1] if self.focused else None

    @staticmethod
    def window_of(accessible):
        """The top-level control (window or popup) that holds accessible."""
        node = accessible
        for _ in range(60):
            parent = node.parent
            if parent is None or parent.getRoleName() == "application":
                return node
            node = parent
        return node
