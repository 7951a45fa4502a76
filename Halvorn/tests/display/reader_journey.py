#!/usr/bin/python3
"""The demo worked while a screen reader reads it: a second accessibility client (tree_reader.py) reads
every control of the application over and over, as Orca or an inspector does, while tasks are ticked
and the ticks undone, by keyboard and by mouse, on Now, on Tasks and in the tray panel. Rows leave,
Undo pills come and go and the focus moves under the reader's questions; the application must stay up
through all of it.

    with-display.sh /usr/bin/python3 reader_journey.py --app <Halvorn> --grab <HalvornScreenGrab> --out <folder>

Exits 0 when every step saw what it expected; the folder gets numbered grabs, steps.log, the reader's
output and the application's output.
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_journey import MAIN_TITLE, panel_window, run_demo  # noqa: E402
from display_driver import describe  # noqa: E402
from keyboard_journey import KeyboardJourney  # noqa: E402

# Each way of ticking is tried this often: the fault it looks for came in most runs, not in all.
ROUNDS = 3


class ReaderJourney(KeyboardJourney):
    def alive(self, step):
        self.driver.check(step, "the application running", f"exit status {self.process.poll()}",
                          self.process.poll() is None)

    def reader_passes(self):
        with open(os.path.join(self.out_dir, "reader.log"), encoding="utf-8") as log:
            return sum(1 for line in log if line.startswith("pass "))

    def start_reader(self):
        self.reader_log = open(os.path.join(self.out_dir, "reader.log"), "w")
        here = os.path.dirname(os.path.abspath(__file__))
        self.reader = subprocess.Popen([sys.executable, os.path.join(here, "tree_reader.py"), "Halvorn",
                                        str(self.process.pid)], stdout=self.reader_log, stderr=subprocess.STDOUT)
        # The reader's first pass shows in its log, not on the bus: looked for between events too.
        reading = self.events.until(lambda: self.reader_passes() > 0 or None, every=0.1)
        self.driver.check("the reader", "reading the application's controls", f"{self.reader_passes()} passes",
                          bool(reading))

    def stop_reader(self):
        self.reader.terminate()
        self.reader.wait(timeout=30)
        self.reader_log.close()

    # Ticks ------------------------------------------------------------------------------------
    # The pill offers Undo for five seconds after the tick; every undo below is made as soon as the row
    # has left, well inside them, and each step says how long after the tick it came.
    def wait_row_gone(self, where, tick, title):
        """Waits for the ticked row to leave the list (its tick deleted): one question per look, asked at
        each event and often between, since a deleted row sends none."""
        left = self.events.until(lambda: self.driver.gone(tick) or None, every=0.05)
        self.driver.check(f"{where}: the row of \"{title}\"", "gone from the list", "gone" if left else "still there",
                          bool(left))

    def undo_shown(self, since):
        """The Undo button of a pill that came on screen after the showing event numbered `since`: named
        by a showing event, itself or inside the control an event named."""
        for node in self.events.shown[since:]:
            hits = self.driver.find_all(node, "push button", "Undo")
            if hits:
                return hits[0]
        return None

    def undone(self, where, title, rows, after, how):
        """The task open again after an Undo made `after` seconds after its tick."""
        d = self.driver
        # The row comes back fading in and taking its place: a title and a tick not yet on one line send
        # no event when they get there, so the rows are looked at again between events too.
        back = self.events.until(lambda: title in [name for _, _, name in rows()] or None, every=0.25)
        d.check(f"{where}: {how} {after:.1f} s after the tick", f"\"{title}\" open again",
                [name for _, _, name in rows()], bool(back))

    def tick_by_keyboard(self, where, rows):
        """Space on a tick: the focus goes to the pill's Undo, the row leaves under the reader's questions,
        and Return on Undo brings the task back."""
        d = self.driver
        tick = self.tab_to("push button", "Mark done", f"{where}: Tab to a tick")
        where_tick = d.extents(tick)
        title = next((name for t, _, name in rows() if d.extents(t) == where_tick), None)
        d.check(f"{where}: the ticked task", "a title beside the tick", title, bool(title))
        heard = len(self.events.focus_log)
        self.press("space")
        ticked_at = time.monotonic()
        # Heard from the focus event itself: asking the tree which control has the focus walks all of it,
        # which under load can outlast the pill.
        undo = self.events.until(lambda: ("push button", "Undo") in self.events.focus_log[heard:] or None)
        d.check(f"{where}: Space on the tick of \"{title}\"", "a focus event naming \"Undo\"",
                self.events.focus_log[heard:], bool(undo))
        self.alive(f"{where}: after a keyboard tick")
        self.wait_row_gone(where, tick, title)
        self.alive(f"{where}: after the row left")
        still = self.focused_is("push button", "Undo")
        d.check(f"{where}: the row gone {time.monotonic() - ticked_at:.1f} s after the tick", "the focus still on \"Undo\"",
                self.focused_text(), still is not None)
        self.press("Return")
        self.undone(where, title, rows, time.monotonic() - ticked_at, "Return on Undo")
        self.alive(f"{where}: after a keyboard Undo")

    def tick_by_mouse(self, where, rows):
        """A click on a tick, and once its row has left (nothing moves the pill after that), a click on
        the Undo that a showing event named."""
        d = self.driver
        listed = self.events.until(rows, every=0.25)
        d.check(f"{where}: rows", "open tasks with their ticks", [name for _, _, name in listed or []], bool(listed))
        tick, _, title = listed[0]
        since = len(self.events.shown)
        d.click(tick)
        ticked_at = time.monotonic()
        undo = self.events.until(lambda: self.undo_shown(since))
        d.check(f"{where}: click the tick of \"{title}\"", "an \"Undo\" button", describe(undo) if undo else None,
                undo is not None)
        self.alive(f"{where}: after a click on a tick")
        self.wait_row_gone(where, tick, title)
        self.alive(f"{where}: after the row left")
        d.click(undo)
        self.undone(where, title, rows, time.monotonic() - ticked_at, "click on Undo")
        self.alive(f"{where}: after a click on Undo")

    def panel_rows(self):
        """The panel's ticks with their rows: a "Mark done" tick and the row button on its line."""
        panel = panel_window(self.driver)
        if panel is None:
            return []
        buttons = []
        for node in self.driver.find_all(panel, "push button", None):
            try:
                buttons.append((node, self.driver.extents(node), node.name or ""))
            except Exception:
                continue
        rows = []
        for tick, (tx, ty, tw, th), _ in (b for b in buttons if b[2] == "Mark done"):
            middle = ty + th // 2
            for other, (x, y, w, h), name in buttons:
                if name and name != "Mark done" and x >= tx + tw and y <= middle <= y + h:
                    rows.append((tick, other, name))
                    break
        return rows

    def open_panel(self, step):
        d = self.driver
        icons = self.events.until(lambda: d.tray_icons("Halvorn"))
        d.check(f"{step}: the tray icon", "one icon in the tray", icons, bool(icons) and len(icons) == 1)
        _, ix, iy, iw, ih = icons[0]
        d.click_at(ix + iw // 2, iy + ih // 2)
        panel = self.events.until(lambda: panel_window(d))
        d.check(f"{step}: click the tray icon", "the panel", describe(panel) if panel else None, panel is not None)
        return panel

    # The journey ------------------------------------------------------------------------------
    def run(self):
        d = self.driver
        windows = self.events.until(lambda: d.visible_windows(MAIN_TITLE), 60)
        d.check("start the demo", "a window \"Halvorn (demo)\"", windows, bool(windows))
        heading = self.wait_showing("label", "Now")
        d.check("Now", "the \"Now\" heading", describe(heading) if heading else None, heading is not None)
        self.start_reader()
        try:
            for round_ in range(ROUNDS):
                self.tick_by_keyboard(f"Now {round_ + 1}", self.rows)
                self.tick_by_mouse(f"Now {round_ + 1}", self.rows)
            d.grab("now")
            self.choose_in_sidebar("Tasks")
            heading = self.wait_showing("label", "Tasks")
            d.check("Tasks", "the \"Tasks\" heading", describe(heading) if heading else None, heading is not None)
            for round_ in range(ROUNDS):
                self.tick_by_keyboard(f"Tasks {round_ + 1}", self.rows)
                self.tick_by_mouse(f"Tasks {round_ + 1}", self.rows)
            d.grab("tasks")
            for round_ in range(ROUNDS):
                where = f"panel {round_ + 1}"
                self.open_panel(where)
                self.tick_by_mouse(where, self.panel_rows)
                self.tick_by_keyboard(where, self.panel_rows)
                d.grab(f"panel-{round_ + 1}")
                self.press("Escape")
                closed = self.events.until(lambda: panel_window(d) is None or None)
                d.check(f"{where}: Escape", "the panel closed", "closed" if closed else "open", bool(closed))
        finally:
            passes = self.reader_passes()
            self.stop_reader()
        d.check("the reader read throughout", "more than one pass", passes, passes > 1)
        self.alive("the end")


def main():
    return run_demo("reader", lambda driver, process, out: ReaderJourney(driver, process, out).run())


if __name__ == "__main__":
    sys.exit(main())
