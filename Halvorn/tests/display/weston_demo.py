#!/usr/bin/python3
"""The demo on a Wayland compositor: weston, headless, with the application as an X client through
XWayland. There is no tray there, so the panel comes up as a window of its own. The main window and the
panel must paint (the application's own snapshots of each, and the compositor's screenshot), and SIGTERM
must end the application with status 0. No input is sent: XWayland 22.1.9 crashed on XTEST input here.

    weston_demo.py --app <Halvorn> --out <folder>

Exits 0 when every step saw what it expected; the folder gets the snapshots, the compositor's
screenshot, steps.log and the application's and the compositor's output.
"""
import argparse
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from png_colours import png_colours, png_differing_pixels  # noqa: E402

# Generous bounds for another process to get somewhere on a loaded machine; a pass never waits them out.
PROCESS_SECONDS = 60


class Log:
    def __init__(self, out_dir):
        self.started = time.monotonic()
        self.file = open(os.path.join(out_dir, "steps.log"), "w", encoding="utf-8")

    def check(self, action, expected, seen, ok):
        line = f"{time.monotonic() - self.started:8.2f}s  {'ok  ' if ok else 'FAIL'}  {action} | expected: {expected} | seen: {seen}"
        print(line, flush=True)
        self.file.write(line + "\n")
        self.file.flush()
        if not ok:
            raise RuntimeError(f"{action}: expected {expected}, saw {seen}")


def wait_for(probe, seconds, interval=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            return None
        time.sleep(interval)


def file_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def run_journey(log, args, scratch):
    runtime = os.path.join(scratch, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env["XDG_RUNTIME_DIR"] = runtime
    weston_log = os.path.join(args.out, "weston.log")
    # The display is read from this log: one left by an earlier run names that run's display.
    if os.path.exists(weston_log):
        os.remove(weston_log)
    socket = "halvorn-weston"
    # --debug lets weston-screenshooter take the screen; the pixman renderer gives it something to take.
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", "--xwayland", f"--socket={socket}",
                               "--use-pixman", "--width=1280", "--height=800", "--idle-time=0", "--debug", f"--log={weston_log}"],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=scratch)
    app = None
    try:
        display = wait_for(lambda: (lambda m: m.group(1) if m else None)(
            re.search(r"xserver listening on display (:\d+)", file_text(weston_log))), PROCESS_SECONDS)
        log.check("start weston with XWayland", "an X display", display, display is not None and weston.poll() is None)

        shot_env = dict(env, WAYLAND_DISPLAY=socket)
        shots = os.path.join(scratch, "shots")
        os.makedirs(shots)

        def screenshot(name):
            for old in glob.glob(os.path.join(shots, "wayland-screenshot*.png")):
                os.remove(old)
            subprocess.run(["weston-screenshooter"], env=shot_env, cwd=shots, capture_output=True, timeout=PROCESS_SECONDS)
            found = glob.glob(os.path.join(shots, "wayland-screenshot*.png"))
            if not found:
                return None
            path = os.path.join(args.out, name)
            shutil.move(found[0], path)
            return path

        empty = wait_for(lambda: screenshot("01-weston-empty.png"), PROCESS_SECONDS, 0.5)
        log.check("the compositor's screen before the demo", "a screenshot", empty, empty is not None)

        home = os.path.join(scratch, "home")
        for sub in ("", "config", "data", "cache", "tmp"):
            os.makedirs(os.path.join(home, sub), exist_ok=True)
        snapshots = os.path.join(args.out, "snapshots")
        shutil.rmtree(snapshots, ignore_errors=True)
        app_env = dict(env, DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=os.path.join(home, "tmp"))
        stderr_path = os.path.join(args.out, "app-stderr.log")
        with open(stderr_path, "w") as stderr, open(os.path.join(args.out, "app-stdout.log"), "w") as stdout:
            app = subprocess.Popen([args.app, "-HalvornDemo", "YES", "-HalvornDemoSnapshotDir", snapshots],
                                   env=app_env, stdout=stdout, stderr=stderr)

        def saved():
            names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(snapshots, "*.png")))
            return names if len(names) >= 2 else None

        names = wait_for(saved, PROCESS_SECONDS)
        log.check("the demo's windows", "snapshots of the main window and the panel window", names,
                  names is not None and "main.png" in names and app.poll() is None)
        for name in names:
            size, colours = png_colours(os.path.join(snapshots, name))
            log.check(f"snapshot {name}", "a painted window: more than 50 colours", f"{size[0]}x{size[1]}, {colours} colours",
                      colours > 50)

        # The windows on the compositor's screen: most of a 1000x720 main window's pixels changed.
        def painted():
            path = screenshot("02-weston-demo.png")
            if path is None:
                return None
            changed = png_differing_pixels(empty, path)
            return (path, changed) if changed > 400_000 else None

        shot = wait_for(painted, PROCESS_SECONDS, 0.5)
        log.check("the compositor's screen with the demo", "more than 400000 pixels changed",
                  shot[1] if shot else None, shot is not None)

        app.send_signal(signal.SIGTERM)
        try:
            status = app.wait(timeout=PROCESS_SECONDS)
        except subprocess.TimeoutExpired:
            status = None
        log.check("SIGTERM", "the process ends with status 0", status, status == 0)
        foreign = [line for line in file_text(stderr_path).splitlines()
                   if line.strip() and not line.startswith("com.halvorn/") and not line.startswith("Halvorn: saved ")]
        log.check("the application's error output", "only its own lines", foreign[:5] or "nothing else", not foreign)
    finally:
        if app is not None and app.poll() is None:
            app.kill()
            app.wait()
        weston.terminate()
        try:
            weston.wait(timeout=PROCESS_SECONDS)
        except subprocess.TimeoutExpired:
            weston.kill()
            weston.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in glob.glob(os.path.join(args.out, "*.png")):
        os.remove(name)
    log = Log(args.out)
    scratch = tempfile.mkdtemp(prefix="halvorn-weston.")
    try:
        run_journey(log, args, scratch)
        return 0
    except Exception as failure:
        log.file.write(f"FAIL  {type(failure).__name__}: {failure}\n")
        print(f"FAIL  {type(failure).__name__}: {failure}", flush=True)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
