#!/usr/bin/env python3
"""What one visitor's whiteboard stroke costs the running main window.

Each run starts scripts/run --incoming (the tree built, a private state folder and service
socket) with a visitor of the core stand-in whom the owner has let in: it turns the
whiteboard on, and 5 s later sends one stroke, through the connection manager, to the main
window's receiver. Two measures, each for the big stroke and a 40-point stroke of the same
shape in its place:

  cpu   offscreen at 1920 x 1080 (the receiver composites there): the main window's
        process CPU (utime + stime of /proc/PID/stat) over the 30 s from just before the
        stroke;
  hold  under Xvfb at 1920 x 1080 with openbox (no compositing): the longest time the main
        window's event loop is held in those 30 s, by the window manager's ping
        (build/bench/whiteboard_ping, answered on the window's GUI thread).

The strokes: "across" (cpu's default) goes back and forth between 10% and 90% of the
screen's width while it climbs from 10% to 90% of its height, 4 wide; "up" (hold's default)
is the same turned, 1920 wide (the widest the receiver draws there). Both have 5,000 points,
as many as a stroke may have.

usage: bench/whiteboard/window.py cpu|hold [--runs N] [--shape across|up] [--width W]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCREEN = (1920, 1080)
POINTS = 5000
FEW = 40
# The stroke leaves the connection manager this long after the whiteboard is turned on.
STROKE_AFTER_S = 5.0
# The measure starts this long before the stroke leaves and lasts this long.
LEAD_S = 0.2
SPAN_S = 30.0
STATE_LINE = "Whiteboard: Received command: state"
STROKE_LINE = "Whiteboard: Received command: stroke"


class Failure(Exception):
    pass


def zigzag(shape, points, width):
    pts = []
    for i in range(points):
        side = 0.9 if i % 2 else 0.1
        along = 0.1 + 0.8 * i / points
        x, y = (side, along) if shape == "across" else (along, side)
        pts.append({"x": x, "y": y})
    return {"type": "stroke", "points": pts, "color": 0xFFF44336, "strokeWidth": width, "tool": 0, "isEraser": False}


def visitors(stroke):
    return [{"after_ms": 1000, "id": 1, "name": "Visitor", "peer_id": "123456789", "kind": "remote",
             "authorized": True,
             "steps": [{"after_ms": 1000, "whiteboard": {"type": "state", "enabled": True}},
                       {"after_ms": int(STROKE_AFTER_S * 1000), "whiteboard": stroke}]}]


def wait_for(what, check, timeout_s, step_s=0.02):
    deadline = time.monotonic() + timeout_s
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {timeout_s} s")
        time.sleep(step_s)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are the stat's 14th and 15th fields; the split starts at the 3rd.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def child_named(parent, name):
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
        except OSError:
            continue
        if head.split("(", 1)[1] == name and int(tail.split()[1]) == parent:
            return int(entry)
    return None


class Run:
    """One scripts/run and whatever else the run needs, each in a process group of its own."""

    def __init__(self, scratch, x11):
        self.scratch = scratch
        self.groups = []
        self.env = dict(os.environ)
        self.env["HOME"] = os.path.join(scratch, "home")
        os.makedirs(self.env["HOME"])
        self.env["XDG_STATE_HOME"] = os.path.join(scratch, "state")
        self.env["HARBINET_SERVICE_SOCKET"] = os.path.join(scratch, "service", "ipc_service")
        self.env["HARBINET_RUN_BUILT"] = "1"
        for name in ("ZUB_SERVICE_SOCKET", "HARBINET_CORE_SCENARIO", "HARBINET_CORE_JOURNAL", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        if x11:
            self.start_x()
        else:
            screens = os.path.join(scratch, "screens.json")
            with open(screens, "w") as f:
                json.dump({"screens": [{"name": "bench", "x": 0, "y": 0, "width": SCREEN[0], "height": SCREEN[1],
                                        "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}, f)
            self.env["QT_QPA_PLATFORM"] = f"offscreen:configfile={screens}"

    def spawn(self, argv, log, **options):
        process = subprocess.Popen(argv, env=self.env, start_new_session=True, stdin=subprocess.DEVNULL,
                                   stdout=open(os.path.join(self.scratch, log), "w"), stderr=subprocess.STDOUT,
                                   **options)
        self.groups.append(process)
        return process

    def start_x(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                    "-nolisten", "tcp"], "xvfb.log", pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb gave no display")
        self.env["DISPLAY"] = f":{number}"
        self.env["QT_QPA_PLATFORM"] = "xcb"
        openbox = self.spawn(["openbox", "--sm-disable"], "openbox.log")

        def managed():
            if openbox.poll() is not None:
                raise Failure("openbox ended at start")
            found = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                                   capture_output=True, text=True)
            return found.returncode == 0 and "window id" in found.stdout

        wait_for("openbox as the window manager", managed, 10, 0.1)

    def log_text(self):
        with open(os.path.join(self.scratch, "product.log"), errors="replace") as f:
            return f.read()

    def start_product(self, stroke):
        scenario = os.path.join(self.scratch, "visitors.json")
        with open(scenario, "w") as f:
            json.dump(visitors(stroke), f)
        self.env["HARBINET_VISITOR_SCENARIO"] = scenario
        run = self.spawn([os.path.join(ROOT, "scripts", "run"), "--incoming"], "product.log")

        def main_window():
            if run.poll() is not None:
                raise Failure(f"scripts/run ended with {run.returncode}; see {self.scratch}/product.log")
            return child_named(run.pid, "Velto")

        pid = wait_for("the main window's process", main_window, 60)
        wait_for("the whiteboard turned on in the main window", lambda: main_window() and STATE_LINE in self.log_text(),
                 120)
        return pid, time.monotonic()

    def stop(self):
        for process in reversed(self.groups):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.groups):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if process.poll() is None:
                process.wait(timeout=10)


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


def one_run(mode, stroke, keep):
    scratch = tempfile.mkdtemp(prefix="whiteboard-window-")
    run = Run(scratch, mode == "hold")
    try:
        pid, on = run.start_product(stroke)
        start = on + STROKE_AFTER_S - LEAD_S
        if mode == "cpu":
            sleep_until(start)
            before = cpu_seconds(pid)
            sleep_until(start + SPAN_S)
            result = f"{cpu_seconds(pid) - before:.2f} s CPU"
        else:
            sleep_until(start)
            probe = subprocess.run([os.path.join(ROOT, "build", "bench", "whiteboard_ping"), str(pid), str(SPAN_S), "50"],
                                   env=run.env, capture_output=True, text=True)
            if probe.returncode != 0:
                raise Failure(f"whiteboard_ping: {probe.stderr.strip()}")
            lines = probe.stdout.strip().splitlines()
            result = lines[-1] + "".join(f"\n      {line}" for line in lines[:-1])
        if STROKE_LINE not in run.log_text():
            raise Failure(f"the stroke never reached the main window; see {scratch}/product.log")
        return result
    finally:
        run.stop()
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("cpu", "hold"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shape", choices=("across", "up"))
    parser.add_argument("--width", type=float)
    parser.add_argument("--keep", action="store_true", help="keep each run's folder (logs) in /tmp")
    options = parser.parse_args()
    shape = options.shape or ("across" if options.mode == "cpu" else "up")
    width = options.width or (4 if shape == "across" else SCREEN[0])
    cases = [(f"zig-zag {shape}, {POINTS} points, {width:g} wide", zigzag(shape, POINTS, width)),
             (f"the same, {FEW} points", zigzag(shape, FEW, width))]
    print(f"{options.mode}: {'offscreen' if options.mode == 'cpu' else 'Xvfb with openbox'}, "
          f"{SCREEN[0]} x {SCREEN[1]}, {SPAN_S:g} s from the stroke")
    try:
        for number in range(options.runs):
            for name, stroke in cases:
                print(f"run {number + 1}, {name}: {one_run(options.mode, stroke, options.keep)}", flush=True)
    except Failure as failure:
        print(f"window.py: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
