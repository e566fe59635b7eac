#!/usr/bin/python3
"""The product as a user meets it, under a real X server.

scripts/run starts under Xvfb with openbox as the window manager and a private session
bus. xdotool confirms the account's notice over the home, then types the simulated peer's ID into the connection page's ID field and clicks
Connect ("연결"), both found where the accessibility tree (AT-SPI) places them. The remote
desktop window of that peer must appear within 10 s, and two grabs of it (ImageMagick's
import) must differ where the peer's white bar moves. Closing that window leaves the main
window on screen. Every process started here is ended at the end, whatever happened.

Run by Debian's Python, whose GObject bindings read the accessibility tree.
usage: front_door_test.py REPO_ROOT
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PEER = "123456789"
MAIN_TITLE = "Velto"
# A remote window's title: the peer's tab label ("NAME (ID)", "ID@HOST" or the ID), " - ",
# the window name.
REMOTE_TITLE = re.compile(rf"^(?:.+ \({PEER}\)|{PEER}(?:@.+)?) - Remote Desktop - {MAIN_TITLE}$")
CONNECT = "연결"
# The account's notice lies over the home until it is confirmed (scripts/run's account has one).
NOTICE_CONFIRM = "확인"
SCREEN = (1600, 1000)
WINDOW_WAIT_S = 10
# Every process started here, and what they start, carries this in its environment.
MARKER = "HARBINET_FRONT_DOOR_RUN"


class Failure(Exception):
    pass


def tool(name):
    path = shutil.which(name)
    if not path:
        raise Failure(f"{name} is missing: run scripts/setup")
    return path


def wait_for(what, check, timeout_s, step_s=0.1):
    deadline = time.monotonic() + timeout_s
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {timeout_s} s")
        time.sleep(step_s)


class Desktop:
    """Xvfb, a session bus, openbox and scripts/run, each in a process group of its own."""

    def __init__(self, root, scratch):
        self.root = root
        self.scratch = scratch
        self.processes = []
        self.env = dict(os.environ)
        self.env[MARKER] = scratch

    def log(self, name):
        return open(os.path.join(self.scratch, name), "w")

    def spawn(self, argv, log, **options):
        process = subprocess.Popen(argv, env=self.env, start_new_session=True, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, **options)
        self.processes.append(process)
        return process

    def start(self):
        read_end, write_end = os.pipe()
        self.spawn([tool("Xvfb"), "-displayfd", str(write_end), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                    "-nolisten", "tcp"], self.log("xvfb.log"), pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb gave no display")
        self.env["DISPLAY"] = f":{number}"
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env.pop("WAYLAND_DISPLAY", None)

        read_end, write_end = os.pipe()
        self.spawn([tool("dbus-daemon"), "--session", "--nofork", f"--print-address={write_end}"],
                   self.log("dbus.log"), pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            address = pipe.readline().strip()
        if not address:
            raise Failure("dbus-daemon gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address  # for this process's own AT-SPI reader
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        # Qt offers its widgets to AT-SPI without waiting for a screen reader to ask.
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"

        openbox = self.spawn([tool("openbox"), "--sm-disable"], self.log("openbox.log"))
        wait_for("openbox as the window manager", lambda: openbox.poll() is not None or self.has_window_manager(), 10)
        if openbox.poll() is not None:
            raise Failure("openbox ended at start")

        # A private state folder: the service's, the core's and the account server's files.
        self.env["XDG_STATE_HOME"] = os.path.join(self.scratch, "state")
        return self.spawn([os.path.join(self.root, "scripts", "run")], self.log("run.log"))

    def has_window_manager(self):
        found = subprocess.run([tool("xprop"), "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                               capture_output=True, text=True)
        return found.returncode == 0 and "window id" in found.stdout

    def xdotool(self, *args):
        done = subprocess.run([tool("xdotool"), *args], env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)}: {done.stderr.strip() or done.returncode}")
        return done.stdout.strip()

    def windows(self):
        """The visible windows by id, with their titles."""
        done = subprocess.run([tool("xdotool"), "search", "--onlyvisible", "--name", "."], env=self.env,
                              capture_output=True, text=True)
        found = {}
        for window in done.stdout.split():
            name = subprocess.run([tool("xdotool"), "getwindowname", window], env=self.env,
                                  capture_output=True, text=True)
            if name.returncode == 0:
                found[window] = name.stdout.strip()
        return found

    def window_titled(self, matches):
        return next((window for window, title in self.windows().items() if matches(title)), None)

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def grab(self, window, name):
        """The window's pixels as (width, height, RGB bytes), through ImageMagick's import."""
        path = os.path.join(self.scratch, name + ".ppm")
        subprocess.run([tool("import"), "-window", window, "-depth", "8", "ppm:" + path], env=self.env,
                       check=True, capture_output=True)
        return read_ppm(path)

    def stop(self):
        # scripts/run ends its service and account server itself on TERM; the rest of each
        # group, and anything that left its group (a bus-activated service), goes after.
        for process in reversed(self.processes):
            signal_group(process.pid, signal.SIGTERM)
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            signal_group(process.pid, signal.SIGKILL)
            if process.poll() is None:
                process.wait(timeout=10)
        for pid in marked_processes(self.scratch):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def signal_group(pid, number):
    try:
        os.killpg(pid, number)
    except ProcessLookupError:
        pass


def marked_processes(scratch):
    """The processes whose environment carries this run's marker."""
    wanted = f"{MARKER}={scratch}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while end < len(data) and not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise Failure(f"{path}: not an 8-bit PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise Failure(f"{path}: short")
    return width, height, pixels


def accessible_children(node):
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield child


def find_accessible(node, role, name, depth=0):
    if depth > 60:
        return None
    try:
        if node.get_role_name() == role and node.get_name() == name:
            return node
        for child in accessible_children(node):
            found = find_accessible(child, role, name, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        return None  # a widget that went while it was read
    return None


def centre(node):
    extents = node.get_extents(Atspi.CoordType.SCREEN)
    if extents.width <= 0 or extents.height <= 0:
        return None
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def shown_button(name):
    """The shown push button of that name in the product's windows, once it is in the tree."""
    desktop = Atspi.get_desktop(0)
    for application in accessible_children(desktop):
        button = find_accessible(application, "push button", name)
        if button is not None and centre(button):
            return button
    return None


def connect_button():
    return shown_button(CONNECT)


def id_field_of(button):
    """The ID field: the text field in the Connect button's row."""
    row = button.get_parent()
    fields = [child for child in accessible_children(row) if child.get_role_name() == "text"]
    if not fields or not centre(fields[0]):
        raise Failure("no ID field beside Connect")
    return fields[0]


def bar_columns(first, second):
    """The columns where the grabs differ down much of the window with white in one of them:
    where the peer's bar, as tall as its screen, was and went."""
    width, height, a = first
    if (width, height) != second[:2]:
        raise Failure(f"the grabs differ in size: {width}x{height} and {second[0]}x{second[1]}")
    b = second[2]
    white = b"\xff\xff\xff"
    counts = [0] * width
    stride = width * 3
    for y in range(height):
        row_a = a[y * stride:(y + 1) * stride]
        row_b = b[y * stride:(y + 1) * stride]
        if row_a == row_b:
            continue
        for x in range(width):
            pa, pb = row_a[3 * x:3 * x + 3], row_b[3 * x:3 * x + 3]
            if pa != pb and (pa == white or pb == white):
                counts[x] += 1
    return [x for x in range(width) if counts[x] >= height * 2 // 5]


def run(root, scratch):
    desktop = Desktop(root, scratch)
    try:
        product = desktop.start()

        def ended():
            if product.poll() is not None:
                raise Failure(f"scripts/run ended with {product.returncode}")

        # scripts/run builds first (nothing to do in a built tree) and starts the service.
        def main_window():
            ended()
            return desktop.window_titled(lambda title: title == MAIN_TITLE)

        wait_for("the main window", main_window, 120, 0.5)

        def button_shown():
            ended()
            return connect_button()

        button = wait_for(f"the main window's {CONNECT} button", button_shown, 30, 0.5)

        # The notice comes with the account's first refresh; a click elsewhere meanwhile would
        # land on its shade, so it is confirmed first, as a user would.
        def notice_shown():
            ended()
            return shown_button(NOTICE_CONFIRM)

        desktop.click(*centre(wait_for("the account's notice", notice_shown, 30, 0.5)))
        wait_for("the notice to close", lambda: shown_button(NOTICE_CONFIRM) is None, 10, 0.2)
        field = id_field_of(button)
        desktop.click(*centre(field))
        desktop.xdotool("type", "--delay", "30", PEER)
        desktop.click(*centre(button))

        started = time.monotonic()
        remote = wait_for(f"the remote desktop window of {PEER}",
                          lambda: desktop.window_titled(REMOTE_TITLE.match), WINDOW_WAIT_S)
        print(f"the remote desktop window '{desktop.windows()[remote]}' after {time.monotonic() - started:.1f} s")

        # The peer draws 30 frames a second, its bar 16 of its pixels further each time.
        first = desktop.grab(remote, "first")

        def bar_moved():
            columns = bar_columns(first, desktop.grab(remote, "second"))
            return columns or None

        columns = wait_for("a second grab where the peer's bar moved", bar_moved, 10, 0.2)
        print(f"the bar moved through {len(columns)} columns, {columns[0]} to {columns[-1]}")

        # Closed as from its title bar: openbox's Alt+F4 asks the window to close.
        desktop.xdotool("windowactivate", "--sync", remote)
        desktop.xdotool("key", "alt+F4")
        wait_for("the remote desktop window to close", lambda: desktop.window_titled(REMOTE_TITLE.match) is None, 10)
        wait_for("the main window again", main_window, 10)
        ended()
        print("front door: passed")
        return 0
    except (Failure, subprocess.CalledProcessError) as failure:
        print(f"front door: {failure}", file=sys.stderr)
        try:
            print(f"windows: {desktop.windows()}", file=sys.stderr)
        except Failure:
            pass
        for name in ("run.log", "openbox.log", "dbus.log", "xvfb.log"):
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"--- {name}\n{f.read()[-4000:]}", file=sys.stderr)
        return 1
    finally:
        desktop.stop()


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix="front-door-")
    try:
        return run(os.path.abspath(sys.argv[1]), scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
