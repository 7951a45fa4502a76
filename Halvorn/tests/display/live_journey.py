#!/usr/bin/python3
"""The live application, used on a real X display as a new user would: setup from its first page to the
done page (with a relaunch on the access page and a Messages database that only becomes readable later),
the main window with the tasks of the first run, a tick and its Undo in the tray panel, an about-me text
typed into the settings, and a SIGTERM.

    with-display.sh /usr/bin/python3 live_journey.py --bundle <Halvorn.app> --grab <HalvornScreenGrab> \
        --home-tool <HalvornLiveHome> --out <folder>

The application runs from a copy of the bundle whose Info.plist points at a backend this script serves
on 127.0.0.1, over a home, configuration and keyring of its own. Exits 0 when every step saw what it
expected; the folder gets numbered grabs, steps.log, the backend's requests and the application's output.
"""
import argparse
import ctypes
import glob
import json
import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyatspi  # noqa: E402
from display_driver import Driver, FocusWatcher, StepFailed, check_named, describe, dump, record_failure, run  # noqa: E402

SETUP_TITLE = r"^Set up Halvorn$"
MAIN_TITLE = r"^Halvorn$"
TOKEN = "live-journey-device-token"
ABOUT_ME = "I run a small joinery"
# Generous bounds for another process to get somewhere on a loaded machine; a pass never waits them out.
PROCESS_SECONDS = 60


def wire_date(moment):
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


# The backend ---------------------------------------------------------------------------------------
class Backend:
    """The maker's backend on 127.0.0.1: the version document, "me", one task per conversation from
    triage, and a plan that puts every task into a slot from the next full hour. Every request is
    kept, with its body, in order."""

    def __init__(self, out_dir, app_version):
        self.requests = []
        self.lock = threading.Lock()
        self.app_version = app_version
        self.requests_dir = os.path.join(out_dir, "requests")
        shutil.rmtree(self.requests_dir, ignore_errors=True)
        os.makedirs(self.requests_dir)
        backend = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self, status, document):
                body = json.dumps(document).encode()
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def handle_any(self, method):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                path = self.path.split("?")[0]
                backend.keep(method, path, dict(self.headers), body)
                if path == "/v1/version":
                    entry = {"minimum": "0.0.0", "latest": backend.app_version}
                    return self.answer(200, {"mac": entry, "iphone": entry})
                if self.headers.get("Authorization") != "Bearer " + TOKEN:
                    return self.answer(401, {"code": "unauthorized"})
                if method == "GET" and path == "/v1/me":
                    return self.answer(200, {"analyticsID": "live-journey-user"})
                if method == "POST" and path == "/v1/triage":
                    return self.answer(200, backend.triage(json.loads(body)))
                if method == "POST" and path == "/v1/plan":
                    return self.answer(200, backend.plan(json.loads(body)))
                return self.answer(404, {"code": "bad_request"})

            def do_GET(self):
                self.handle_any("GET")

            def do_POST(self):
                self.handle_any("POST")

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}/"

    def keep(self, method, path, headers, body):
        with self.lock:
            self.requests.append((method, path, body))
            number = len(self.requests)
        name = f"{number:03d}-{method}-{path.strip('/').replace('/', '-')}.json"
        with open(os.path.join(self.requests_dir, name), "wb") as f:
            f.write(body)

    def bodies(self, path):
        with self.lock:
            return [json.loads(body) for method, p, body in self.requests if p == path and body]

    @staticmethod
    def usage():
        return {"model": "journey", "inputTokens": 0, "outputTokens": 0, "cacheReadTokens": 0,
                "cacheWriteTokens": 0, "costMicros": 0}

    def triage(self, request):
        items = []
        for conversation in request.get("conversations", []):
            messages = conversation.get("messages") or []
            if not messages:
                continue
            label = conversation.get("label") or "a conversation"
            items.append({"msgRef": messages[-1]["ref"], "title": f"Reply to {label}", "confidence": "high",
                          "bucket": "now", "durationMin": 15, "reason": "They are waiting for an answer."})
        return {"items": items, "done": [], "answered": [], "people": [], "needMore": [], "usage": self.usage()}

    def plan(self, request):
        start = datetime.now(timezone.utc).replace(minute=0, second=0, microsecond=0) + timedelta(hours=1)
        tasks, slots = [], []
        for index, task in enumerate(request.get("tasks", [])):
            tasks.append({"ref": task["ref"], "bucket": "now", "reason": "Planned for today.", "durationMin": 15})
            begin = start + timedelta(minutes=20 * index)
            slots.append({"taskRef": task["ref"], "start": wire_date(begin), "end": wire_date(begin + timedelta(minutes=15))})
        return {"tasks": tasks, "slots": slots, "travel": [], "usage": self.usage()}

    def close(self):
        self.server.shutdown()
        self.server.server_close()


# The world -----------------------------------------------------------------------------------------
class World:
    def __init__(self, scratch, bundle, backend_url):
        self.scratch = scratch
        self.home = os.path.join(scratch, "home")
        self.config = os.path.join(scratch, "config")
        self.data = os.path.join(scratch, "data")
        self.cache = os.path.join(scratch, "cache")
        self.tmp = os.path.join(scratch, "tmp")
        for folder in (self.home, self.config, self.data, self.cache, self.tmp):
            os.makedirs(folder, exist_ok=True)
        # A bundle of its own, so that its Info.plist can name the backend.
        self.bundle = os.path.join(scratch, "Halvorn.app")
        shutil.copytree(bundle, self.bundle, symlinks=True)
        info_path = os.path.join(self.bundle, "Contents", "Info.plist")
        with open(info_path, "rb") as f:
            info = plistlib.load(f)
        info["HalvornAPIBaseURL"] = backend_url
        info["HalvornAnalyticsURL"] = backend_url
        with open(info_path, "wb") as f:
            plistlib.dump(info, f)
        self.version = info["CFBundleShortVersionString"]
        self.executable = os.path.join(self.bundle, "Contents", "MacOS", info["CFBundleExecutable"])
        self.cloud_database = os.path.join(scratch, "cloud", "Halvorn.cloud")
        os.makedirs(os.path.dirname(self.cloud_database))
        self.suite = os.path.join(self.config, "Halvorn", "com.halvorn.mac.plist")

    def environment(self):
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data, XDG_CACHE_HOME=self.cache,
                   TMPDIR=self.tmp, TZ="Europe/Berlin", LANG="C.UTF-8")
        return env

    def write_defaults(self):
        os.makedirs(os.path.dirname(self.suite), exist_ok=True)
        with open(self.suite, "wb") as f:
            # The tick's sound is off: this display has no sound server, and Qt Multimedia warns on
            # standard error ("PulseAudioService: pa_context_connect() failed", "No audio device
            # detected") the first time a sound is made without one.
            plistlib.dump({"CloudDatabasePath": self.cloud_database, "sound.taskDone": False}, f, fmt=plistlib.FMT_BINARY)

    def read_defaults(self):
        with open(self.suite, "rb") as f:
            return plistlib.load(f)

    def write_contacts_and_calendar(self):
        contacts = os.path.join(self.data, "Halvorn", "contacts")
        calendars = os.path.join(self.data, "Halvorn", "calendars")
        os.makedirs(contacts, exist_ok=True)
        os.makedirs(calendars, exist_ok=True)
        with open(os.path.join(contacts, "ana.vcf"), "w") as f:
            f.write("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Berg;Ana;;;\r\nFN:Ana Berg\r\nTEL:+15550103\r\nEND:VCARD\r\n")
        today = datetime.now(timezone.utc).replace(hour=12, minute=0, second=0, microsecond=0)
        stamp = "%Y%m%dT%H%M%SZ"
        with open(os.path.join(calendars, "work.ics"), "w") as f:
            f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//journey//EN\r\nX-WR-CALNAME:Work\r\n"
                    "BEGIN:VEVENT\r\nUID:journey-busy@example.com\r\n"
                    f"DTSTAMP:{today.strftime(stamp)}\r\nDTSTART:{today.strftime(stamp)}\r\n"
                    f"DTEND:{(today + timedelta(hours=1)).strftime(stamp)}\r\nSUMMARY:Site visit\r\n"
                    "END:VEVENT\r\nEND:VCALENDAR\r\n")


def start_keyring(scratch):
    """An unlocked Secret Service on this session's bus, holding the device token."""
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "keyring"))
    os.makedirs(env["XDG_DATA_HOME"], exist_ok=True)
    done = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"], input="live-journey-keyring",
                          capture_output=True, text=True, env=env, timeout=PROCESS_SECONDS)
    if done.returncode != 0:
        raise StepFailed(f"gnome-keyring-daemon: {done.stderr.strip()}")
    stored = subprocess.run(["secret-tool", "store", "--label=Halvorn device token", "service", "com.halvorn.device-token",
                             "account", "device"], input=TOKEN, capture_output=True, text=True, timeout=PROCESS_SECONDS)
    if stored.returncode != 0:
        raise StepFailed(f"secret-tool store: {stored.stderr.strip()}")


def become_subreaper():
    """A relaunched application is started in a session of its own by the one it replaces; as the
    subreaper this script becomes its parent, so that it can wait for its exit status."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_CHILD_SUBREAPER = 36
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def processes_of(executable):
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") == executable:
                pids.append(int(entry))
        except OSError:
            continue
    return sorted(pids)


def wait_status(pid, seconds):
    """The exit status of a child (or an adopted process); None while it runs past the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


# The journey ---------------------------------------------------------------------------------------
class Journey:
    def __init__(self, driver, world, backend, home_tool, out_dir):
        self.driver = driver
        self.world = world
        self.backend = backend
        self.home_tool = home_tool
        self.out_dir = out_dir
        self.pid = None
        self.watcher = None
        self.stderr = open(os.path.join(out_dir, "app-stderr.log"), "w")
        self.stdout = open(os.path.join(out_dir, "app-stdout.log"), "w")

    def start(self):
        # Spawned rather than a Popen: its status is collected with waitpid, as a relaunched instance's is.
        self.pid = self.driver.pid = os.posix_spawn(self.world.executable, [self.world.executable], self.world.environment(),
                                  file_actions=[(os.POSIX_SPAWN_DUP2, self.stdout.fileno(), 1),
                                                (os.POSIX_SPAWN_DUP2, self.stderr.fileno(), 2)])

    def running(self):
        try:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
        except ChildProcessError:
            return False
        return done == 0

    def windows(self, title):
        return self.driver.visible_windows(title)

    def find(self, role, name, seconds=PROCESS_SECONDS):
        return self.driver.find("Halvorn", role, name, seconds)

    def click(self, role, name, step, seconds=PROCESS_SECONDS):
        control = self.find(role, name, seconds)
        self.driver.check(step, f"a {role} \"{name if isinstance(name, str) else name.pattern}\"",
                          describe(control) if control else None, control is not None)
        self.driver.click(control)
        return control

    def page_title(self, text, step, seconds=PROCESS_SECONDS):
        title = self.find(None, text, seconds)
        self.driver.check(step, f"the page \"{text}\"", describe(title) if title else None, title is not None)
        return title

    def setup_window(self, step):
        windows = self.driver.wait_for("setup", lambda: self.windows(SETUP_TITLE), PROCESS_SECONDS)
        mains = self.windows(MAIN_TITLE)
        self.driver.check(step, "only the window \"Set up Halvorn\"", f"setup {windows}, main {mains}",
                          bool(windows) and len(windows) == 1 and not mains)
        window = windows[0]
        x, y, w, h, state = self.driver.window_geometry(window)
        painted = self.driver.wait_for(
            "painted", lambda: (lambda c: c if c > 50 else None)(self.driver.grab("setup-window", (x, y, w, h))[1]), PROCESS_SECONDS, 0.5)
        self.driver.check(f"{step}: painted", "more than 50 colours inside the window", painted, bool(painted))
        return window

    def reactivate(self, window, step):
        """Another window first, then this one: the application becomes active again, as when the user
        comes back from the file manager."""
        run("xdotool", "windowminimize", "--sync", str(window))
        away = self.driver.wait_for("away", lambda: self.driver.active_window() != window or None, PROCESS_SECONDS)
        self.driver.check(f"{step}: leave the window", "another active window", f"{self.driver.active_window() or 0:#x}",
                          bool(away))
        # Qt takes a focus that comes back within a moment for one that never left; the application
        # must have seen itself inactive (its frame loses the active state) before it comes back.
        inactive = self.driver.wait_for("inactive", lambda: self.frame_active() is False or None, PROCESS_SECONDS)
        self.driver.check(f"{step}: the application inactive", "its frame not active", self.frame_active(), bool(inactive))
        run("xdotool", "windowactivate", "--sync", str(window))
        back = self.driver.wait_for("back", lambda: self.driver.active_window() == window or None, PROCESS_SECONDS)
        self.driver.check(f"{step}: come back", f"_NET_ACTIVE_WINDOW {window:#x}", f"{self.driver.active_window() or 0:#x}",
                          bool(back))

    def frame_active(self):
        """Whether one of the application's windows has the active state; None while it is not on the bus."""
        app = self.driver.application("Halvorn")
        if app is None:
            return None
        try:
            return any(top.getState().contains(pyatspi.STATE_ACTIVE) for top in app if top is not None)
        except Exception:
            return None

    def panel(self, step, button_name):
        icons = self.driver.wait_for("icon", lambda: self.driver.tray_icons("Halvorn"), PROCESS_SECONDS)
        self.driver.check(f"{step}: tray icon", "one icon of the application in the tray", icons,
                          bool(icons) and len(icons) == 1)
        _, ix, iy, iw, ih = icons[0]
        self.watcher.clear()
        self.driver.click_at(ix + iw // 2, iy + ih // 2)

        def probe():
            focused = self.watcher.latest()
            if focused is None:
                self.driver.key("Tab")
                return None
            root = self.watcher.window_of(focused)
            hits = self.driver.find_all(root, "push button", button_name)
            return root if hits else None

        root = self.driver.wait_for("panel", probe, PROCESS_SECONDS, 0.4)
        self.driver.check(f"{step}: click the tray icon", f"the panel with \"{button_name}\"",
                          describe(root) if root else None, root is not None)
        return root

    def run(self):
        driver = self.driver
        self.watcher = FocusWatcher()
        world = self.world
        world.write_defaults()
        world.write_contacts_and_calendar()
        samples = subprocess.run([self.home_tool, os.path.join(world.scratch, "samples")], capture_output=True, text=True,
                                 timeout=PROCESS_SECONDS)
        driver.check("write the sample Messages and Mail data", "a folder with chat.db and Library/Mail",
                     samples.stdout.strip() or samples.stderr.strip(), samples.returncode == 0)
        sample = samples.stdout.strip()
        messages = os.path.join(world.home, "Library", "Messages")
        os.makedirs(messages)
        # Not a database: the access page must hold until it is one.
        with open(os.path.join(messages, "chat.db"), "wb") as f:
            f.write(b"this is not an SQLite database, just some bytes" * 40)

        # 1. Only the setup window; its first page.
        self.start()
        setup = self.setup_window("start the live application")
        self.page_title("What Halvorn reads, and where it goes", "first page")
        driver.grab("setup-privacy")
        check_named(self.driver, "the privacy page")
        self.click("push button", "I understand", "the privacy page")

        # 2. The access page holds while chat.db cannot be read; Relaunch starts a new process on the
        # same executable, which shows the same page.
        self.page_title("Let Halvorn read Messages and Mail", "access page")
        driver.grab("setup-access")
        check_named(self.driver, "the access page")
        first_pid = self.pid
        self.click("push button", "Relaunch", "Relaunch")
        first_status = wait_status(first_pid, PROCESS_SECONDS)
        driver.check("Relaunch: the first process", "ends with status 0", first_status, first_status == 0)
        relaunched = driver.wait_for("relaunched", lambda: [p for p in processes_of(world.executable) if p != first_pid],
                                     PROCESS_SECONDS)
        driver.check("Relaunch: a new process", f"a pid other than {first_pid} on {world.executable}", relaunched,
                     bool(relaunched) and len(relaunched) == 1)
        self.pid = self.driver.pid = relaunched[0]
        setup = self.setup_window("the relaunched application")
        self.page_title("Let Halvorn read Messages and Mail", "access page again")
        driver.grab("setup-access-relaunched")

        # 3. A readable chat.db and a return to the window: the next page, without "Check again".
        shutil.copyfile(os.path.join(sample, "chat.db"), os.path.join(messages, "chat.db"))
        self.reactivate(setup, "activate with a readable chat.db")
        self.page_title("Set up Apple Mail", "mail page after the activation")
        driver.grab("setup-mail")
        check_named(self.driver, "the mail page")

        # 4. Mail data and "Check again": the contacts and calendar page.
        shutil.copytree(os.path.join(sample, "Library", "Mail"), os.path.join(world.home, "Library", "Mail"))
        self.click("push button", "Check again", "Check again on the mail page")
        self.page_title("Allow Contacts and Calendar", "contacts and calendar page")
        driver.grab("setup-contacts")
        check_named(self.driver, "the contacts page")
        self.click("push button", "Allow Contacts and Calendar", "allow contacts and calendar")

        # 5. The cloud database is named in the defaults, so the done page follows.
        self.page_title("You're all set", "done page")
        driver.grab("setup-done")
        check_named(self.driver, "the done page")
        self.click("push button", "Open Halvorn", "Open Halvorn")
        mains = driver.wait_for("main", lambda: self.windows(MAIN_TITLE), PROCESS_SECONDS)
        driver.check("the main window", "a window \"Halvorn\", no setup window",
                     f"main {mains}, setup {self.windows(SETUP_TITLE)}", bool(mains) and not self.windows(SETUP_TITLE))
        main = mains[0]
        autostart = os.path.join(world.config, "autostart", "halvorn.desktop")
        driver.check("login item", "the autostart entry", autostart if os.path.exists(autostart) else None,
                     os.path.exists(autostart))

        # 6. The first run's tasks on Now.
        task = driver.wait_for("tasks", lambda: self.find(None, re.compile(r"^Reply to "), 0.5), PROCESS_SECONDS, 0.5)
        driver.check("tasks of the first run", "a task \"Reply to …\" on screen", describe(task) if task else None,
                     task is not None)
        triaged = self.backend.bodies("/v1/triage")
        driver.check("the first run", "a triage request with conversations",
                     [len(t.get("conversations", [])) for t in triaged],
                     bool(triaged) and any(t.get("conversations") for t in triaged))
        planned = driver.wait_for("plan", lambda: self.backend.bodies("/v1/plan"), PROCESS_SECONDS)
        driver.check("the morning plan", "a plan request", len(planned or []), bool(planned))
        driver.grab("main-first-run")

        # 7. A tick in the panel, then Undo: the task is open again.
        store = glob.glob(os.path.join(world.data, "Halvorn", "*.store"))
        driver.check("the store", "one store file", store, len(store) == 1)
        panel = self.panel("tick", "Open Halvorn")
        ticks = driver.find_all(panel, None, "Mark done")
        if not ticks:
            with open(os.path.join(self.out_dir, "panel-tree.txt"), "w") as stream:
                dump(panel, stream=stream)
        driver.check("tick in the panel", "a \"Mark done\" control", [describe(t) for t in ticks], bool(ticks))
        driver.grab("panel-before-tick")
        done_before = done_tasks(store[0])
        driver.check("the store before the tick", "a count of done tasks", done_before, done_before >= 0)
        driver.click(ticks[0])

        # The ticked row stays a moment and then leaves, and the pill below it moves up into its place:
        # Undo is pressed where it stands once that row is gone, while the pill still offers it.
        def pill_in_place():
            pill = driver.find_all(panel, "label", re.compile(r"^Done: "))
            buttons = driver.find_all(panel, "push button")
            undo = [b for b in buttons if b.name == "Undo"]
            if not pill or not undo:
                return None
            title = pill[0].name[len("Done: "):]
            if any(b.name == title for b in buttons):
                return None
            return (undo[0], title) if done_tasks(store[0]) == done_before + 1 else None

        settled = driver.wait_for("pill", pill_in_place, PROCESS_SECONDS, 0.05)
        driver.check("tick", f"{done_before + 1} done tasks in the store, the row gone and a pill with \"Undo\"",
                     f"{done_tasks(store[0])} done, pill for {settled[1]!r}" if settled else
                     f"{done_tasks(store[0])} done, {[describe(n) for n in driver.find_all(panel, None, re.compile(r'^Done: |^Undo$'))]}",
                     settled is not None)
        undo, title = settled
        driver.click(undo)
        reopened = driver.wait_for("reopened", lambda: done_tasks(store[0]) == done_before or None, PROCESS_SECONDS)
        driver.check("Undo", f"{done_before} done tasks in the store again", done_tasks(store[0]), bool(reopened))
        shown = driver.wait_for("ticks back", lambda: (lambda n: n if n == len(ticks) else None)(
            len(driver.find_all(panel, None, "Mark done"))) if driver.find_all(panel, "push button", title) else None,
            PROCESS_SECONDS)
        driver.check("Undo on screen", f"{len(ticks)} \"Mark done\" controls in the panel again, \"{title}\" among them",
                     len(driver.find_all(panel, None, "Mark done")), shown is not None)
        driver.grab("panel-undone")
        driver.key("Escape")

        # 8. About me, typed into the settings, lands in the defaults suite.
        run("xdotool", "windowactivate", "--sync", str(main))
        # The sidebar's Settings is a plain button on the bus: being the chosen place is its look.
        self.click("push button", "Settings", "open the settings")
        field = self.find(None, "About me", PROCESS_SECONDS)
        fields = [f for f in ([field] if field else []) if f.getRoleName() in ("text", "entry", "paragraph")]
        if not fields:
            fields = driver.find_all(driver.application("Halvorn"), None, "About me")
            fields = [f for f in fields if f.getRoleName() in ("text", "entry", "paragraph")]
        driver.check("About me", "a text field \"About me\"", [describe(f) for f in fields], bool(fields))
        driver.click(fields[0])
        driver.type_text(ABOUT_ME)
        stored = driver.wait_for("stored", lambda: ABOUT_ME if ABOUT_ME in suite_texts(world.read_defaults()) else None, PROCESS_SECONDS)
        driver.check("About me typed", f"\"{ABOUT_ME}\" in the defaults suite (plistlib)", stored, stored is not None)
        driver.grab("settings-about-me")

        # 9. SIGTERM: status 0, and no question asked on the way out.
        os.kill(self.pid, signal.SIGTERM)
        status = wait_status(self.pid, PROCESS_SECONDS)
        driver.check("SIGTERM", "the process ends with status 0", status, status == 0)
        left = self.windows("Halvorn")
        driver.check("after SIGTERM", "no window of the application", left, not left)

        self.stderr.flush()
        with open(os.path.join(self.out_dir, "app-stderr.log"), encoding="utf-8", errors="replace") as stderr:
            foreign = [line.rstrip() for line in stderr if line.strip() and not line.startswith("com.halvorn/")]
        driver.check("the application's error output", "only its own log lines", foreign[:5] or "nothing else", not foreign)


def done_tasks(store):
    """Tasks marked done in the store, read with the sqlite3 command-line tool."""
    out = subprocess.run(["sqlite3", "-readonly", store, "SELECT count(*) FROM \"TaskItem\" WHERE statusRaw = 'done';"],
                         capture_output=True, text=True, timeout=PROCESS_SECONDS)
    try:
        return int(out.stdout.strip())
    except ValueError:
        return -1


def suite_texts(value):
    """Every text inside a defaults value, JSON held in Data included."""
    if isinstance(value, str):
        return value
    if isinstance(value, bytes):
        return value.decode("utf-8", errors="replace")
    if isinstance(value, dict):
        return "\n".join(suite_texts(v) for v in value.values())
    if isinstance(value, list):
        return "\n".join(suite_texts(v) for v in value)
    return ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bundle", required=True)
    parser.add_argument("--grab", required=True)
    parser.add_argument("--home-tool", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    driver = Driver(args.out, args.grab)
    scratch = tempfile.mkdtemp(prefix="halvorn-live-journey.")
    backend = None
    journey = None
    try:
        become_subreaper()
        start_keyring(scratch)
        version = plistlib.load(open(os.path.join(args.bundle, "Contents", "Info.plist"), "rb"))["CFBundleShortVersionString"]
        backend = Backend(args.out, version)
        world = World(scratch, args.bundle, backend.base_url)
        journey = Journey(driver, world, backend, args.home_tool, args.out)
        journey.run()
        return 0
    except (StepFailed, Exception) as failure:  # every failure ends in the log, with the tree seen
        record_failure(driver, failure, args.out)
        return 1
    finally:
        if journey is not None and journey.pid and journey.running():
            os.kill(journey.pid, signal.SIGKILL)
            wait_status(journey.pid, PROCESS_SECONDS)
        if backend is not None:
            backend.close()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
