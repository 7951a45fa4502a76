#!/usr/bin/python3
"""Start-up, memory and idle figures of the built application on the X display (not a test: it reports
what it measures and fails only when a program does not come up).

    scripts/with-display.sh /usr/bin/python3 Halvorn/tests/display/figures.py --build <build folder> [--rest 60]

- Cold start: from the exec of the program to its window mapped and painted (more than 50 colours inside
  it, read from the X server in this process), for the demo's main window, the live application's setup
  window and a bare Qt program with a 1000x720 window; the first start and the median of 5 more.
- Memory at rest: RSS and PSS (/proc/PID/smaps_rollup) --rest seconds after the window showed, for the
  bare program, the demo and the live application after its first engine run (a backend served here).
- Idle CPU over --rest seconds at rest: user and system time of all the process's threads (/proc/PID/stat)
  and their context switches, the demo's main window open and then all windows closed (Ctrl+Q).
The load average is stated beside them.
"""
import argparse
import ctypes
import ctypes.util
import glob
import os
import plistlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from live_journey import Backend, World, become_subreaper, start_keyring  # noqa: E402

PROCESS_SECONDS = 60


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads pixels of the X screen in this process, so that a poll costs no process start."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no X display")
        self.root = self.x.XDefaultRootWindow(self.display)

    def colours(self, x, y, w, h):
        ZPixmap, AllPlanes = 2, 0xFFFFFFFF
        image = self.x.XGetImage(self.display, self.root, x, y, w, h, AllPlanes, ZPixmap)
        if not image:
            return 0
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"{img.bits_per_pixel} bits per pixel")
            size = img.bytes_per_line * img.height
            raw = ctypes.string_at(img.data, size)
            seen = set()
            for row in range(0, img.height, 2):
                line = raw[row * img.bytes_per_line: row * img.bytes_per_line + img.width * 4]
                seen.update(line[i:i + 3] for i in range(0, len(line), 8))
            return len(seen)
        finally:
            self.x.XFree(ctypes.cast(img.data, ctypes.c_void_p))
            self.x.XFree(ctypes.cast(image, ctypes.c_void_p))


def visible_windows(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], capture_output=True, text=True)
    return [int(w) for w in out.stdout.split()]


def geometry(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
            int(values["Height"]))


def time_to_painted(screen, command, env, title, log_path):
    """Seconds from the exec of the command to its window mapped with more than 50 colours in it."""
    with open(log_path, "a") as log:
        started = time.monotonic()
        process = subprocess.Popen(command, env=env, stdout=log, stderr=log)
        deadline = started + PROCESS_SECONDS
        window = None
        seconds = None
        while time.monotonic() < deadline and process.poll() is None:
            if window is None:
                found = visible_windows(title)
                if found:
                    window = found[0]
                    area = geometry(window)
                else:
                    time.sleep(0.01)
                    continue
            if screen.colours(*area) > 50:
                seconds = time.monotonic() - started
                break
            time.sleep(0.005)
    return process, seconds


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=PROCESS_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0]) / 1024
    return values


def cpu_and_switches(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rpartition(")")[2].split()
    ticks = int(fields[11]) + int(fields[12])  # utime, stime: every thread's
    switches = 0
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
        except OSError:
            continue
    return ticks * 1000 / os.sysconf("SC_CLK_TCK"), switches


def idle(pid, seconds):
    cpu0, switches0 = cpu_and_switches(pid)
    time.sleep(seconds)
    cpu1, switches1 = cpu_and_switches(pid)
    return cpu1 - cpu0, switches1 - switches0


def fresh_env(scratch, name):
    home = os.path.join(scratch, name)
    for sub in ("", "config", "data", "cache", "tmp"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               TMPDIR=os.path.join(home, "tmp"), TZ="Europe/Berlin", LANG="C.UTF-8")
    return env


def starts(screen, label, make_command, title, scratch, log_path, runs=6):
    times = []
    for number in range(runs):
        command, env = make_command(number)
        process, seconds = time_to_painted(screen, command, env, title, log_path)
        status = stop(process)
        if seconds is None:
            raise RuntimeError(f"{label}: no painted window \"{title}\" (status {status})")
        times.append(seconds)
    first, rest = times[0], times[1:]
    print(f"cold start  {label:<22} first {first:.3f} s   median of {len(rest)} {statistics.median(rest):.3f} s   "
          f"(all: {', '.join(f'{t:.3f}' for t in times)})", flush=True)
    return first, statistics.median(rest)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--rest", type=float, default=60)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    app = os.path.join(build, "Halvorn.app", "Contents", "MacOS", "Halvorn")
    bare = os.path.join(build, "Halvorn", "tests", "display", "HalvornBareWindow")
    home_tool = os.path.join(build, "Halvorn", "tests", "display", "HalvornLiveHome")
    scratch = tempfile.mkdtemp(prefix="halvorn-figures.")
    log_path = os.path.join(scratch, "programs.log")
    screen = Screen()
    become_subreaper()
    print(f"load average at the start: {' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
    try:
        starts(screen, "bare Qt 1000x720", lambda n: ([bare], fresh_env(scratch, f"bare{n}")), "^Bare Qt window$",
               scratch, log_path)
        starts(screen, "demo main window", lambda n: ([app, "-HalvornDemo", "YES"], fresh_env(scratch, f"demo{n}")),
               r"^Halvorn \(demo\)$", scratch, log_path)

        # The live setup window: a bundle copy of its own, a new home each time, no backend needed.
        backend = Backend(os.path.join(scratch, "backend"), "0.0.0")
        live_bundle_source = os.path.join(build, "Halvorn.app")

        def live_setup(number):
            world = World(os.path.join(scratch, f"live{number}"), live_bundle_source, backend.base_url)
            return [world.executable], world.environment()

        starts(screen, "live setup window", live_setup, "^Set up Halvorn$", scratch, log_path)

        # The yardstick's memory at rest.
        process, seconds = time_to_painted(screen, [bare], fresh_env(scratch, "bare-rest"), "^Bare Qt window$", log_path)
        if seconds is None:
            raise RuntimeError("the bare program did not show its window")
        time.sleep(args.rest)
        mem = memory(process.pid)
        print(f"memory      bare Qt, {args.rest:.0f} s after the window   RSS {mem['Rss']:.1f} MB   PSS {mem['Pss']:.1f} MB",
              flush=True)
        stop(process)

        # Memory and idle CPU of the demo: at rest with the main window open, then with every window closed.
        process, seconds = time_to_painted(screen, [app, "-HalvornDemo", "YES"], fresh_env(scratch, "demo-rest"),
                                           r"^Halvorn \(demo\)$", log_path)
        if seconds is None:
            raise RuntimeError("the demo did not show its window")
        time.sleep(args.rest)
        mem = memory(process.pid)
        print(f"memory      demo, {args.rest:.0f} s after the window   RSS {mem['Rss']:.1f} MB   PSS {mem['Pss']:.1f} MB",
              flush=True)
        cpu, switches = idle(process.pid, args.rest)
        print(f"idle        demo, main window open, {args.rest:.0f} s   CPU {cpu:.0f} ms   context switches {switches}", flush=True)
        window = visible_windows(r"^Halvorn \(demo\)$")[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], capture_output=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+q"], capture_output=True)
        deadline = time.monotonic() + PROCESS_SECONDS
        while visible_windows(r"^Halvorn \(demo\)$") and time.monotonic() < deadline:
            time.sleep(0.1)
        if visible_windows(r"^Halvorn \(demo\)$") or process.poll() is not None:
            raise RuntimeError("Ctrl+Q did not close the demo's windows, or ended it")
        time.sleep(2)
        cpu, switches = idle(process.pid, args.rest)
        print(f"idle        demo, all windows closed, {args.rest:.0f} s   CPU {cpu:.0f} ms   context switches {switches}",
              flush=True)
        stop(process)

        # The live application after its first engine run: setup finished beforehand, data and a backend.
        start_keyring(scratch)
        world = World(os.path.join(scratch, "live-rest"), live_bundle_source, backend.base_url)
        os.makedirs(os.path.dirname(world.suite), exist_ok=True)
        with open(world.suite, "wb") as f:
            plistlib.dump({"CloudDatabasePath": world.cloud_database, "onboardingFinished": True,
                           "onboardingPrivacyAcknowledged": True}, f, fmt=plistlib.FMT_BINARY)
        world.write_contacts_and_calendar()
        sample = subprocess.run([home_tool, os.path.join(world.scratch, "samples")], capture_output=True, text=True,
                                check=True).stdout.strip()
        os.makedirs(os.path.join(world.home, "Library", "Messages"))
        shutil.copyfile(os.path.join(sample, "chat.db"), os.path.join(world.home, "Library", "Messages", "chat.db"))
        shutil.copytree(os.path.join(sample, "Library", "Mail"), os.path.join(world.home, "Library", "Mail"))
        with open(log_path, "a") as log:
            live = subprocess.Popen([world.executable], env=world.environment(), stdout=log, stderr=log)
        deadline = time.monotonic() + PROCESS_SECONDS
        while not backend.bodies("/v1/plan") and time.monotonic() < deadline and live.poll() is None:
            time.sleep(0.1)
        if not backend.bodies("/v1/plan"):
            raise RuntimeError("the live application made no plan request")
        time.sleep(args.rest)
        mem = memory(live.pid)
        print(f"memory      live, {args.rest:.0f} s after its first run   RSS {mem['Rss']:.1f} MB   PSS {mem['Pss']:.1f} MB",
              flush=True)
        cpu, switches = idle(live.pid, args.rest)
        print(f"idle        live, no window open, {args.rest:.0f} s   CPU {cpu:.0f} ms   context switches {switches}", flush=True)
        status = stop(live)
        print(f"live application after SIGTERM: status {status}", flush=True)
        backend.close()
        print(f"load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}", flush=True)
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
