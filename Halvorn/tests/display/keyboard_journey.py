#!/usr/bin/python3
"""The demo used with the keyboard alone, on a real X display: Now, tick a task, Undo while its pill is
shown, Review and answer a question, Tasks, a task's detail and Back, then Replan, Settings, and at the
end the tray panel by its key and Quit from its More menu. No pointer moves
after the start; every key goes through the X server, and every step is checked on the accessibility
bus or in the X window state, waiting on the application's accessibility events, not on a clock.

    with-display.sh /usr/bin/python3 keyboard_journey.py --app <Halvorn> --grab <HalvornScreenGrab> --out <folder>

Exits 0 when every step saw what it expected; the folder gets numbered grabs, steps.log and the
application's output.
"""
import os
import re
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_journey import MAIN_TITLE, engine_runs, panel_window, run_demo  # noqa: E402
from display_driver import FocusWatcher, check_named, describe  # noqa: E402

# Generous: a loaded shared machine can be slow to answer, and the wait ends at the event anyway.
DEADLINE = 30.0
TO_REVIEW = re.compile(r"^(\d+) to review$")
POSITION = re.compile(r"^\d+ of \d+$|^All caught up$")


class Events:
    """The application's accessibility events, waited on: every wait runs the bus's main loop until an
    event arrives, then asks its question again, until the answer comes or the deadline passes."""

    KINDS = ("object:state-changed", "object:children-changed", "object:property-change:accessible-name",
             "object:text-changed", "window")

    def __init__(self):
        self._context = GLib.MainContext.default()
        self._arrived = 0
        self.focus_moves = 0
        self.focused = None
        # Every control a focus event named, as (role, name), in the order the events came.
        self.focus_log = []
        # Every control a showing event named as it came on screen, in the order the events came.
        self.shown = []
        for kind in self.KINDS:
            pyatspi.Registry.registerEventListener(self._on_event, kind)

    def _on_event(self, event):
        self._arrived += 1
        if event.type.startswith("object:state-changed:focused") and event.detail1:
            self.focus_moves += 1
            self.focused = event.source
            self.focus_log.append(role_and_name(event.source))
        elif event.type.startswith("object:state-changed:showing") and event.detail1:
            self.shown.append(event.source)

    def drain(self):
        while self._context.pending():
            self._context.iteration(False)

    def until(self, probe, seconds=DEADLINE, every=None):
        """The probe's first truthy answer, asked now and after each event (and every `every` seconds,
        for a change the application announces with no event); None at the deadline."""
        deadline = time.monotonic() + seconds
        self.drain()
        while True:
            try:
                value = probe()
            except (GLib.Error, NotImplementedError):
                # The probe met an object the application took away meanwhile (pyatspi says the interfaces
                # of one gone as not implemented): ask again after the next event.
                value = None
            if value:
                return value
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return None
            expired = []
            wait = remaining if every is None else min(remaining, every)
            timer = GLib.timeout_add(max(1, int(wait * 1000)), lambda: expired.append(True) and False)
            seen = self._arrived
            while not expired and self._arrived == seen:
                self._context.iteration(True)
            if not expired:
                GLib.source_remove(timer)
            self.drain()


def role_and_name(accessible):
    try:
        return accessible.getRoleName(), accessible.name or ""
    except Exception:
        return None, ""


def matches(accessible, role, name):
    found_role, found_name = role_and_name(accessible)
    if found_role is None or (role is not None and found_role != role):
        return False
    return name is None or (found_name == name if isinstance(name, str) else bool(name.search(found_name)))


class KeyboardJourney:
    def __init__(self, driver, process, out_dir):
        self.driver = driver
        self.process = process
        self.out_dir = out_dir
        self.events = Events()

    # Questions to the bus ---------------------------------------------------------------------
    def app(self):
        return self.driver.application("Halvorn")

    def showing(self, role, name):
        app = self.app()
        return self.driver.find_all(app, role, name) if app is not None else []

    def first(self, role, name):
        hits = self.showing(role, name)
        return hits[0] if hits else None

    def focused_now(self):
        """The control the last focus event named, while it still says it has the focus (events from
        one move may come in any order)."""
        focused = self.events.focused
        try:
            if focused is not None and focused.getState().contains(pyatspi.STATE_FOCUSED):
                return focused
        except Exception:
            pass
        app = self.app()
        if app is None:
            return None
        # A list says its current item has the focus even when the list has not.
        hits = [node for node in self.driver.find_all(app) if node.getState().contains(pyatspi.STATE_FOCUSED)]
        hits.sort(key=lambda node: role_and_name(node)[0] == "list item")
        return hits[0] if hits else None

    def focused_is(self, role, name):
        focused = self.focused_now()
        return focused if focused is not None and matches(focused, role, name) else None

    def focused_text(self):
        focused = self.focused_now()
        return describe(focused) if focused is not None else "nothing focused"

    def wait_showing(self, role, name):
        return self.events.until(lambda: self.first(role, name))

    # Keys -------------------------------------------------------------------------------------
    def press(self, *keys):
        self.driver.key(*keys)

    def tab_to(self, role, name, step, backwards=False, most=40):
        """Presses Tab (Shift+Tab) until the control (role, name) has the focus; every press waits for
        the focus to move. `last_press` keeps where the focus was before the last press and where the
        focus log stood then."""
        self.last_press = None
        for _ in range(most):
            hit = self.focused_is(role, name)
            if hit is not None:
                return hit
            self.last_press = (self.focused_text(), len(self.events.focus_log))
            self.press_and_follow("shift+Tab" if backwards else "Tab")
        hit = self.focused_is(role, name)
        self.driver.check(step, f"the focus on {role} {name if isinstance(name, str) else name.pattern}",
                          self.focused_text(), hit is not None)
        return hit

    def focus_events_since(self, start, control):
        """The (role, name) of every focus event since the log stood at `start`. A question to
        `control` first: its answer comes after every event the application sent before it, so the
        events of a move already made are all in."""
        try:
            control.getState()
        except GLib.Error:
            pass
        self.events.drain()
        return self.events.focus_log[start:]

    def press_and_follow(self, key):
        """Presses a key that moves the focus, and waits for the move."""
        before = self.events.focus_moves
        self.press(key)
        self.events.until(lambda: self.events.focus_moves != before or None)

    # The journey ------------------------------------------------------------------------------
    def run(self):
        d = self.driver
        windows = self.events.until(lambda: d.visible_windows(MAIN_TITLE), 60)
        d.check("start the demo", "a window \"Halvorn (demo)\"", windows, bool(windows))
        main = windows[0]
        active = self.events.until(lambda: d.active_window() == main or None)
        d.check("main window active", f"_NET_ACTIVE_WINDOW {main:#x}", f"{d.active_window() or 0:#x}", bool(active))
        heading = self.wait_showing("label", "Now")
        d.check("Now", "the \"Now\" heading", describe(heading) if heading else None, heading is not None)
        d.grab("now")
        check_named(self.driver, "Now")

        self.tick_and_undo()
        # A sent answer makes a plan call of its own, after which Replan waits out its cool-down (and a
        # disabled button is no Tab stop): the re-plan comes before the answer.
        self.replan()
        self.review()
        self.detail_and_back()
        self.settings()

        d.check("still running", "the application running", f"exit status {self.process.poll()}", self.process.poll() is None)
        self.quit_through_the_panel()

    def rows(self):
        """The listed open tasks: each "Mark done" tick with the title button on its line."""
        buttons = []
        for node in self.showing("push button", None):
            try:
                buttons.append((node, self.driver.extents(node)))
            except GLib.Error:
                # A row leaving (a tick collapsing it) takes its buttons with it between the walk and this
                # question; it is no open task any more.
                continue
        rows = []
        for tick, (tx, ty, tw, th) in ((b, e) for b, e in buttons if role_and_name(b)[1] == "Mark done"):
            middle = ty + th // 2
            for other, (x, y, w, h) in buttons:
                name = role_and_name(other)[1]
                if name and name != "Mark done" and x >= tx + tw and y <= middle <= y + h and x - (tx + tw) < 60:
                    rows.append((tick, other, name))
        return rows

    def task_titles(self):
        return [name for _, _, name in self.rows()]

    def tick_and_undo(self):
        d = self.driver
        titles = self.events.until(self.task_titles)
        d.check("Now's tasks", "open tasks with their ticks", titles, bool(titles))
        tick = self.tab_to("push button", "Mark done", "Tab to a tick")
        if tick is not None and self.last_press is not None:
            # Tab from the toolbar enters the screen at its first tick; a screen reader hears of the tick
            # alone, not of a control the focus passed on the way.
            came_from, start = self.last_press
            heard = self.focus_events_since(start, tick)
            d.check(f"Tab from {came_from} to the tick", "focus events naming only the tick",
                    heard, bool(heard) and all(event == ("push button", "Mark done") for event in heard))
        where = self.driver.extents(tick)
        title = next((name for t, _, name in self.rows() if self.driver.extents(t) == where), None)
        d.check("the ticked task", "a title beside the tick", title, bool(title))

        self.press("space")
        undo = self.events.until(lambda: self.focused_is("push button", "Undo"))
        d.check("Space on the tick", "the focus on the pill's \"Undo\"",
                self.focused_text(), undo is not None)
        # Beside Undo, the pill's text is read as text: the pill was made while the bus listened.
        beside = [role_and_name(node) for node in undo.parent]
        d.check("the pill's text", f"a label \"Done: {title}\" beside Undo", beside, ("label", f"Done: {title}") in beside)
        done = self.events.until(lambda: title not in self.task_titles() or None)
        d.check("ticked", f"\"{title}\" gone from the open tasks", self.task_titles(), bool(done))
        d.grab("ticked-undo-pill")
        check_named(self.driver, "Now with the Undo pill")

        # Undo answers at once, well within the pill's few seconds.
        self.press("Return")
        back = self.events.until(lambda: title in self.task_titles() or None)
        d.check("Return on Undo", f"\"{title}\" open again", self.task_titles(), bool(back))
        pill_gone = self.events.until(lambda: not self.showing("push button", "Undo") or None)
        d.check("the pill", "gone after Undo", "gone" if pill_gone else "still shown", bool(pill_gone))
        def on_its_row():
            focused = self.focused_now()
            if focused is None:
                return None
            where = self.driver.extents(focused)
            return any(name == title and where in (self.driver.extents(t), self.driver.extents(b))
                       for t, b, name in self.rows()) or None

        in_row = self.events.until(on_its_row)
        d.check("focus after Undo", f"on \"{title}\" or its tick",
                self.focused_text(), in_row)
        d.grab("undone")

    def review(self):
        d = self.driver
        counter = self.tab_to("push button", TO_REVIEW, "Tab to \"N to review\"")
        waiting = int(TO_REVIEW.match(counter.name).group(1))
        self.press("Return")
        position = self.wait_showing(None, POSITION)
        d.check("Return on \"N to review\"", "Review's \"N of M\"", describe(position) if position else None,
                position is not None)
        before = position.name
        field = self.tab_to("text", "Your answer", "Tab to the answer field")
        self.driver.type_text("By email, please")
        typed = self.events.until(lambda: "By email, please" in (field.queryText().getText(0, -1) or "") or None)
        d.check("type an answer", "the field holds the answer", field.queryText().getText(0, -1), bool(typed))
        d.grab("review-answer")
        check_named(self.driver, "Review")
        self.tab_to("push button", "Send", "Tab to Send")
        self.press("Return")
        moved = self.events.until(lambda: (lambda p: p.name if p is not None and p.name != before else None)(
            self.first(None, POSITION)))
        d.check("Return on Send", f"the next card after \"{before}\"", moved, moved is not None)
        d.grab("review-sent")
        self.review_count_after = waiting

    def sidebar_items(self):
        now = self.first("list item", "Now")
        return [child for child in now.parent] if now is not None else []

    def choose_in_sidebar(self, item):
        """Tab to the sidebar's list, then arrows to the item: the list's current item is its selection."""
        d = self.driver
        for _ in range(40):
            if self.focused_is("list", None) or self.focused_is("list item", None):
                break
            self.press_and_follow("Tab")
        d.check("Tab to the sidebar", "the focus in the sidebar's list", self.focused_text(),
                bool(self.focused_is("list", None) or self.focused_is("list item", None)))
        names = [role_and_name(child)[1] for child in self.sidebar_items()]
        wanted = names.index(item)

        def selected():
            return next((i for i, child in enumerate(self.sidebar_items())
                         if child.getState().contains(pyatspi.STATE_SELECTED)), None)

        for _ in range(len(names)):
            current = selected()
            if current is None or current == wanted:
                break
            self.press("Down" if current < wanted else "Up")
            self.events.until(lambda: selected() != current or None)
        chosen = selected()
        d.check(f"arrows to {item}", f"\"{item}\" selected", names[chosen] if chosen is not None else None,
                chosen == wanted)

    def detail_and_back(self):
        d = self.driver
        self.choose_in_sidebar("Tasks")
        heading = self.wait_showing("label", "Tasks")
        d.check("Tasks", "the \"Tasks\" heading", describe(heading) if heading else None, heading is not None)
        d.grab("tasks")
        check_named(self.driver, "Tasks")
        # The list's rows: buttons beside a "Mark done" tick, as on Now.
        titles = self.events.until(self.task_titles)
        d.check("Tasks' rows", "tasks with their ticks", titles, bool(titles))
        row = self.tab_to("push button", re.compile("^(" + "|".join(re.escape(t) for t in titles) + ")$"),
                          "Tab to a task row")
        title = row.name
        self.press("Return")
        back = self.wait_showing("push button", "Back")
        d.check("Return on the row", f"the detail of \"{title}\" with \"Back\"", describe(back) if back else None,
                back is not None)
        heading = self.wait_showing(None, title)
        d.check("the detail", f"\"{title}\" on the page", describe(heading) if heading else None, heading is not None)
        d.grab("task-detail")
        check_named(self.driver, "a task's detail")
        self.tab_to("push button", "Back", "Tab to Back", backwards=True)
        self.press("Return")
        left = self.events.until(lambda: not self.showing("push button", "Back") or None)
        d.check("Return on Back", "the detail left", "left" if left else "still shown", bool(left))
        returned = self.events.until(lambda: self.focused_is("push button", title))
        d.check("focus after Back", f"on the row \"{title}\"",
                self.focused_text(), returned is not None)
        d.grab("tasks-back")

    def settings(self):
        d = self.driver
        self.tab_to("push button", "Settings", "Tab to Settings")
        self.press("Return")
        chosen = self.events.until(lambda: self.focused_is("push button", "Settings") and self.first(None, re.compile(r"^Connections$", re.I)))
        d.check("Return on Settings", "the settings screen", describe(chosen) if chosen else None, chosen is not None)
        d.grab("settings")
        check_named(self.driver, "Settings")

    def quit_through_the_panel(self):
        """The panel by its key from the main window, its More menu and Quit, all by keyboard."""
        d = self.driver
        self.press("F10")
        in_panel = self.events.until(lambda: (lambda f: f if f is not None and panel_window(d) is not None
                                              and FocusWatcher.window_of(f) == panel_window(d) else None)(self.focused_now()))
        d.check("F10", "the panel open with the focus on a control in it", self.focused_text(), in_panel is not None)
        d.grab("panel-by-key")
        more = self.tab_to(None, "More", "Tab to More")
        self.press("space")
        item = None
        for _ in range(6):
            item = self.events.until(lambda: self.focused_is(None, "Quit Halvorn"), 2)
            if item is not None:
                break
            self.press_and_follow("Down")
        d.check("Space on More", "\"Quit Halvorn\" in the menu", self.focused_text(), item is not None and more is not None)
        # A screen reader finds the open menu on the application's tree, and the windows as windows.
        roles = [role_and_name(child) for child in self.app() or []]
        d.check("the application's children", "the main window and the panel as frames, the open menu",
                roles, ("frame", "Halvorn (demo)") in roles and ("frame", "Halvorn") in roles
                and any(role in ("menu", "popup menu") for role, _ in roles))
        d.grab("panel-more-menu")
        self.press("Return")
        cancel = self.events.until(lambda: self.focused_is("push button", "Cancel"))
        d.check("Return on Quit Halvorn", "the question with the focus on \"Cancel\"", self.focused_text(), cancel is not None)
        d.grab("quit-question")
        self.tab_to("push button", "Quit", "Tab to Quit")
        self.press("Return")
        try:
            status = self.process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            status = None
        d.check("Return on Quit", "the process ends with status 0", status, status == 0)

    def replan(self):
        d = self.driver
        runs_before = engine_runs(self.out_dir)
        self.tab_to("push button", "Replan", "Tab to Replan")
        self.press("Return")
        busy = self.wait_showing("push button", "Replanning\u2026")
        d.check("Return on Replan", "\"Replanning\u2026\"", describe(busy) if busy else None, busy is not None)
        d.grab("replanning")
        cleared = self.wait_showing("push button", re.compile(r"^Replan( \(in \d+ min\))?$"))
        d.check("Replan finished", "\"Replan\" again (or counting down)", describe(cleared) if cleared else None,
                cleared is not None)
        runs = engine_runs(self.out_dir) - runs_before
        d.check("Replan's run", "one engine run in the log", runs, runs == 1)


def main():
    return run_demo("keyboard", lambda driver, process, out: KeyboardJourney(driver, process, out).run())


if __name__ == "__main__":
    sys.exit(main())
