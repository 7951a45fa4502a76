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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo_journey import MAIN_TITLE, panel_window, run_demo  # noqa: E402
from display_driver import describe  # noqa: E402
from keyboard_journey import KeyboardJourney, role_and_name  # noqa: E402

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
        reading = self.events.until(lambda: self.reader_passes() > 0 or None)
        self.driver.check("the reader", "reading the application's controls", f"{self.reader_passes()} passes",
                          bool(reading))

    def stop_reader(self):
        self.reader.terminate()
        self.reader.wait(timeout=30)
        self.reader_log.close()

    # Ticks ------------------------------------------------------------------------------------
    def tick_by_keyboard(self, where, rows):
        d = self.driver
        tick = self.tab_to("push button", "Mark done", f"{where}: Tab to a tick")
        where_tick = d.extents(tick)
        title = next((name for t, _, name in rows() if d.extents(t) == where_tick), None)
        self.press("space")
        undo = self.events.until(lambda: self.focused_is("push button", "Undo"))
        d.check(f"{where}: Space on the tick of \"{title}\"", "the focus on \"Undo\"", self.focused_text(), undo is not None)
        self.alive(f"{where}: after a keyboard tick")
        self.press("Return")
        back = self.events.until(lambda: title in [name for _, _, name in rows()] or None)
        d.check(f"{where}: Return on Undo", f"\"{title}\" open again", [name for _, _, name in rows()], bool(back))
        self.alive(f"{where}: after a keyboard Undo")

    def tick_by_mouse(self, where, rows, undo_buttons):
        d = self.driver
        listed = self.events.until(rows)
        d.check(f"{where}: rows", "open tasks with their ticks", [name for _, _, name in listed or []], bool(listed))
        tick, _, title = listed[0]
        d.click(tick)
        undo = self.events.until(lambda: (undo_buttons() or [None])[0])
        d.check(f"{where}: click the tick of \"{title}\"", "an \"Undo\" button", describe(undo) if undo else None,
                undo is not None)
        self.alive(f"{where}: after a click on a tick")
        # The pill slides in: a click read from its place as it moved can land beside it, and a person
        # would click again while it still shows. A pill that took the click leaves no Undo to retry.
        back = None
        for _ in range(3):
            d.click(undo)
            back = self.events.until(lambda: title in [name for _, _, name in rows()] or None, seconds=5)
            undo = None if back else (undo_buttons() or [None])[0]
            if undo is None:
                break
        d.check(f"{where}: click Undo", f"\"{title}\" open again", [name for _, _, name in rows()], bool(back))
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
            undo_on_screen = lambda: self.showing("push button", "Undo")  # noqa: E731
            for round_ in range(ROUNDS):
                self.tick_by_keyboard(f"Now {round_ + 1}", self.rows)
                self.tick_by_mouse(f"Now {round_ + 1}", self.rows, undo_on_screen)
            d.grab("now")
            self.choose_in_sidebar("Tasks")
            heading = self.wait_showing("label", "Tasks")
            d.check("Tasks", "the \"Tasks\" heading", describe(heading) if heading else None, heading is not None)
            for round_ in range(ROUNDS):
                self.tick_by_keyboard(f"Tasks {round_ + 1}", self.rows)
                self.tick_by_mouse(f"Tasks {round_ + 1}", self.rows, undo_on_screen)
            d.grab("tasks")

            def panel_undo():
                panel = panel_window(d)
                return d.find_all(panel, "push button", "Undo") if panel is not None else []

            for round_ in range(ROUNDS):
                self.open_panel(f"panel {round_ + 1}")
                self.tick_by_mouse(f"panel {round_ + 1}", self.panel_rows, panel_undo)
                listed = self.events.until(self.panel_rows)
                d.check(f"panel {round_ + 1}: rows", "ticks in the panel", [n for _, _, n in listed or []], bool(listed))
                self.press_and_follow("Tab")
                for _ in range(40):
                    if self.events.focused is not None and role_and_name(self.events.focused) == ("push button", "Mark done"):
                        break
                    self.press_and_follow("Tab")
                d.check(f"panel {round_ + 1}: Tab to a tick", "the focus on a panel tick",
                        describe(self.events.focused) if self.events.focused else None,
                        self.events.focused is not None and role_and_name(self.events.focused) == ("push button", "Mark done"))
                tick_at = d.extents(self.events.focused)
                title = next((n for t, _, n in self.panel_rows() if d.extents(t) == tick_at), None)
                self.press("space")
                gone = self.events.until(lambda: title not in [n for _, _, n in self.panel_rows()] or None)
                d.check(f"panel {round_ + 1}: Space on the tick of \"{title}\"", "the row gone",
                        [n for _, _, n in self.panel_rows()], bool(gone))
                self.alive(f"panel {round_ + 1}: after a keyboard tick")
                # The pill may have had its few seconds while the row left: the task then stays done.
                undo = (panel_undo() or [None])[0]
                if undo is not None:
                    try:
                        d.click(undo)
                    except Exception:
                        undo = None
                if undo is not None:
                    self.events.until(lambda: title in [n for _, _, n in self.panel_rows()] or None)
                self.alive(f"panel {round_ + 1}: after the pill")
                d.grab(f"panel-{round_ + 1}")
                self.press("Escape")
                closed = self.events.until(lambda: panel_window(d) is None or None)
                d.check(f"panel {round_ + 1}: Escape", "the panel closed", "closed" if closed else "open", bool(closed))
        finally:
            passes = self.reader_passes()
            self.stop_reader()
        d.check("the reader read throughout", "more than one pass", passes, passes > 1)
        self.alive("the end")


def main():
    return run_demo("reader", lambda driver, process, out: ReaderJourney(driver, process, out).run())


if __name__ == "__main__":
    sys.exit(main())
