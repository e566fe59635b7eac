#!/usr/bin/python3
"""The product as a user meets it, under a real X server: a tour of every window kind.

Each row of the tour (ROWS below) starts Xvfb, a private session bus, openbox as the window
manager, and the product (scripts/run, or the host in one of its forms) with a private
home, state folder and service socket, so that rows run side by side. A row walks from
the window a user starts in to the window it is about, finds every widget it touches
where the accessibility tree (AT-SPI) places it, presses and types with xdotool, and
checks what the user came for there. Whatever happens, every process the row started is
ended; when it fails, a grab of the whole screen is kept in GRAB_DIR.

Run by Debian's Python, whose GObject bindings read the accessibility tree.
usage: desktop_tour_test.py REPO_ROOT GRAB_DIR ROW
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

PEER = "123456789"
MAIN_TITLE = "Velto"


def session_title(kind):
    """A session window's title: the peer's tab label ("NAME (ID)", "ID@HOST" or the ID),
    " - ", the window's kind and " - " (none for a terminal), the application."""
    return re.compile(rf"^(?:.+ \({PEER}\)|{PEER}(?:@.+)?) - {kind + ' - ' if kind else ''}{MAIN_TITLE}$")


REMOTE_TITLE = session_title("Remote Desktop")
FILE_TRANSFER_TITLE = session_title("File Transfer")
CAMERA_TITLE = session_title("View Camera")
TERMINAL_TITLE = session_title(None)
PORT_FORWARD_TITLE = session_title("Port Forward")
# The connection manager's: the visitor's tab label.
CM_TITLE = session_title(None)
VISITOR_CHAT = "Hello, this is the visitor."
CONNECT = "연결"
# The account's notice lies over the home until it is confirmed (scripts/run's account has one).
NOTICE_CONFIRM = "확인"
SETTINGS = "설정"
SECURITY_TAB = "보안"
UNLOCK_SECURITY = "보안 설정 잠금 해제"
SCREEN = (1600, 1000)
# The remote desktop window comes within this many seconds of Connect.
WINDOW_WAIT_S = 10
# How long the product may take to answer a click or a keystroke on a loaded machine: a
# bound on the wait, no measure of speed.
UI_WAIT_S = 30
# Every process started here, and what they start, carries this in its environment.
MARKER = "HARBINET_DESKTOP_TOUR_RUN"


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
    """Xvfb, a session bus, openbox and the product, each in a process group of its own."""

    def __init__(self, root, scratch):
        self.root = root
        self.scratch = scratch
        self.processes = []
        self.product = None
        self.env = dict(os.environ)
        self.env[MARKER] = scratch
        # A private home (the local side of file transfers starts there), state folder
        # (the service's, the core's and the account server's files) and service socket.
        self.home = os.path.join(scratch, "home")
        self.state = os.path.join(scratch, "state", "harbinet-dev")
        os.makedirs(self.home)
        self.env["HOME"] = self.home
        self.env["XDG_STATE_HOME"] = os.path.join(scratch, "state")
        self.env["HARBINET_SERVICE_SOCKET"] = os.path.join(scratch, "service", "ipc_service")
        # The tree is built (CTest runs after the build): scripts/run's own build would
        # reconfigure it under the other tests' feet.
        self.env["HARBINET_RUN_BUILT"] = "1"
        self.env.pop("ZUB_SERVICE_SOCKET", None)
        self.env.pop("HARBINET_CORE_SCENARIO", None)

    def log(self, name):
        return open(os.path.join(self.scratch, name), "w")

    def spawn(self, argv, log, **options):
        process = subprocess.Popen(argv, env=self.env, start_new_session=True, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, **options)
        self.processes.append(process)
        return process

    def start_x(self):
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
        global POPUPS
        POPUPS = Popups()

        openbox = self.spawn([tool("openbox"), "--sm-disable"], self.log("openbox.log"))
        wait_for("openbox as the window manager", lambda: openbox.poll() is not None or self.has_window_manager(), 10)
        if openbox.poll() is not None:
            raise Failure("openbox ended at start")

    def start_run(self, *options):
        self.product = self.spawn([os.path.join(self.root, "scripts", "run"), *options], self.log("product.log"))
        return self.product

    def start_host(self, *options):
        """The host alone, by the application's name, with a core folder of its own and no service."""
        self.env["HARBINET_CORE_DIR"] = os.path.join(self.scratch, "core")
        self.env["HARBINET_SERVICE_SOCKET"] = os.path.join(self.scratch, "no-service")
        self.product = self.spawn([os.path.join(self.root, "build", "bin", "Velto"), *options], self.log("product.log"))
        return self.product

    def ended(self):
        if self.product is not None and self.product.poll() is not None:
            raise Failure(f"the product ended with {self.product.returncode}")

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

    def wait_window(self, what, matches, timeout_s=UI_WAIT_S):
        def shown():
            self.ended()
            return self.window_titled(matches)

        started = time.monotonic()
        window = wait_for(what, shown, timeout_s, 0.2)
        print(f"{what}: '{self.windows().get(window, '?')}' after {time.monotonic() - started:.1f} s")
        return window

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def press(self, node):
        """A click in the middle of the widget, where the accessibility tree places it."""
        at = centre(node)
        if not at:
            raise Failure(f"'{node.get_name()}' is not on the screen")
        self.click(*at)

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def grab(self, window, name):
        """The window's pixels as (width, height, RGB bytes), through ImageMagick's import."""
        path = os.path.join(self.scratch, name + ".ppm")
        subprocess.run([tool("import"), "-window", window, "-depth", "8", "ppm:" + path], env=self.env,
                       check=True, capture_output=True)
        return read_ppm(path)

    def grab_screen(self, path):
        subprocess.run([tool("import"), "-window", "root", path], env=self.env, check=True, capture_output=True,
                       timeout=30)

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


# The accessibility tree.

def accessible_children(node):
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            yield child


def walk(node, depth=0):
    """The node and everything under it, depth first."""
    if depth > 60:
        return
    yield node
    for child in accessible_children(node):
        yield from walk(child, depth + 1)


def role_and_name(node):
    try:
        return node.get_role_name(), node.get_name() or ""
    except GLib.Error:
        return None, None  # a widget that went while it was read


def centre(node):
    try:
        extents = node.get_extents(Atspi.CoordType.SCREEN)
    except GLib.Error:
        return None
    if extents.width <= 0 or extents.height <= 0:
        return None
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def applications():
    return list(accessible_children(Atspi.get_desktop(0)))


class Popups:
    """Qt leaves its popup windows (menus) out of an application's children in the
    accessibility tree: they are found through the events that announce their widgets."""

    def __init__(self):
        self.sources = []
        self.listener = Atspi.EventListener.new(self.heard)
        self.listener.register("object:state-changed:showing")

    def heard(self, event):
        if event.detail1:
            self.sources.append(event.source)

    def roots(self):
        """The popups' top widgets, as far as they are still there."""
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        windows = [window for application in applications() for window in accessible_children(application)]
        found = []
        alive = []
        for source in self.sources:
            top = source
            try:
                source.get_role_name()
                parent = top.get_parent()
                while parent is not None and parent.get_role_name() not in ("application", "desktop frame"):
                    top = parent
                    parent = top.get_parent()
            except GLib.Error:
                continue
            alive.append(source)
            if all(top is not seen for seen in found + windows):
                found.append(top)
        self.sources[:] = alive[-2000:]
        return found


POPUPS = None


def shown_where(matches, under=None):
    """The first node on the screen that matches (role, name), in the product's windows, its
    popups or under a node."""
    tops = [under] if under is not None else applications() + (POPUPS.roots() if POPUPS else [])
    for top in tops:
        for node in walk(top):
            role, name = role_and_name(node)
            if role is not None and matches(role, name) and centre(node):
                return node
    return None


def shown(role, name, under=None):
    return shown_where(lambda r, n: r == role and n == name, under)


def shown_button(name, under=None):
    return shown("push button", name, under)


def dump_tree(out, limit=400):
    """The product's accessibility tree as far as it is on the screen, for a failure's report."""
    lines = 0
    for application in applications():
        for node in walk(application):
            role, name = role_and_name(node)
            if role is None:
                continue
            depth = 0
            parent = node
            try:
                while parent is not None and depth < 60:
                    parent = parent.get_parent()
                    depth += 1
            except GLib.Error:
                pass
            print(f"{'  ' * depth}{role}: {name!r}", file=out)
            lines += 1
            if lines >= limit:
                print("...", file=out)
                return


def ancestor_where(node, matches):
    try:
        node = node.get_parent()
        while node is not None:
            role, name = role_and_name(node)
            if matches(node, role, name):
                return node
            node = node.get_parent()
    except GLib.Error:
        return None
    return None


# What several rows share.

def connect_button():
    return shown_button(CONNECT)


def id_field_of(button):
    """The ID field: the text field in the Connect button's row."""
    row = button.get_parent()
    fields = [child for child in accessible_children(row) if child.get_role_name() == "text"]
    if not fields or not centre(fields[0]):
        raise Failure("no ID field beside Connect")
    return fields[0]


def more_button_of(button):
    """The button with the other session kinds, after Connect in its row."""
    row = button.get_parent()
    siblings = [child for child in accessible_children(row) if child.get_role_name() == "push button"]
    after = siblings[siblings.index(next(s for s in siblings if s.get_name() == CONNECT)) + 1:] if siblings else []
    if not after or not centre(after[0]):
        raise Failure("no button beside Connect")
    return after[0]


def main_window_ready(desktop):
    """The main window with the account's notice confirmed, as a user first finds it; its Connect button."""
    window = desktop.wait_window("the main window", lambda title: title == MAIN_TITLE, 120)

    def button_shown():
        desktop.ended()
        return connect_button()

    # The notice comes with the account's first refresh; a click elsewhere meanwhile would
    # land on its shade, so it is confirmed first, as a user would. While it shows, the
    # home is out of the accessibility tree: Connect is looked for once it has gone.
    def notice_shown():
        desktop.ended()
        found = shown_button(NOTICE_CONFIRM)
        if found is None:
            # The notice shows while its window is in front, where another window (the
            # connection manager's) may have come.
            desktop.xdotool("windowactivate", "--sync", window)
        return found

    desktop.press(wait_for("the account's notice", notice_shown, 30, 0.5))
    wait_for("the notice to close", lambda: shown_button(NOTICE_CONFIRM) is None, UI_WAIT_S, 0.2)
    return wait_for(f"the main window's {CONNECT} button", button_shown, 30, 0.5)


def type_peer_id(desktop, button):
    desktop.press(id_field_of(button))
    desktop.type(PEER)


def open_from_more_menu(desktop, entry, title):
    """The main window's Connect row with the peer's ID, its other session kinds' menu, one entry chosen."""
    button = main_window_ready(desktop)
    type_peer_id(desktop, button)
    desktop.press(more_button_of(button))
    item = wait_for(f"the menu entry {entry}", lambda: shown_where(lambda r, n: n == entry), UI_WAIT_S, 0.2)
    desktop.press(item)
    return desktop.wait_window(f"the window of {entry}", title.match)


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


def open_settings_security(desktop):
    """The settings from the main window's settings button, their Security tab, unlocked."""
    desktop.press(wait_for(f"the settings button ({SETTINGS})", lambda: shown_button(SETTINGS), UI_WAIT_S, 0.2))
    desktop.press(wait_for(f"the {SECURITY_TAB} tab", lambda: shown_where(lambda r, n: n == SECURITY_TAB), UI_WAIT_S, 0.2))
    unlock = wait_for(f"the {UNLOCK_SECURITY} button", lambda: shown_where(lambda r, n: n == UNLOCK_SECURITY), UI_WAIT_S, 0.2)
    desktop.press(unlock)
    wait_for("the Security tab to unlock", lambda: shown_where(lambda r, n: n == UNLOCK_SECURITY) is None, UI_WAIT_S, 0.2)


def service_option(desktop, key):
    """An option as the service's file holds it, read by the service's own tool."""
    env = dict(desktop.env, HOME=os.path.join(desktop.state, "home"), ZUB_LOG_DIR=os.path.join(desktop.state, "log"),
               ZUB_SERVICE_SOCKET=desktop.env["HARBINET_SERVICE_SOCKET"])
    done = subprocess.run([os.path.join(desktop.root, "build", "bin", "service-config"), "get", key], env=env,
                          capture_output=True, text=True, timeout=10)
    if done.returncode != 0:
        raise Failure(f"service-config get {key}: {done.stderr.strip() or done.returncode}")
    return done.stdout.strip()


# The rows.

def row_front_door(desktop):
    """Connect (연결) with the peer's ID opens its remote desktop window, whose picture moves;
    closing it leaves the main window."""
    desktop.start_run()
    button = main_window_ready(desktop)
    type_peer_id(desktop, button)
    desktop.press(button)
    remote = desktop.wait_window(f"the remote desktop window of {PEER}", REMOTE_TITLE.match, WINDOW_WAIT_S)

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
    wait_for("the remote desktop window to close", lambda: desktop.window_titled(REMOTE_TITLE.match) is None, UI_WAIT_S)
    desktop.wait_window("the main window again", lambda title: title == MAIN_TITLE)
    desktop.ended()


def row_file_transfer(desktop):
    """파일 전송 from the Connect row's menu opens the file transfer window; the remote pane
    lists the peer's folder; a file chosen there and 받기 brings it, byte for byte, into the
    local pane's folder (the home), and the local pane lists it."""
    name = "tour-download.bin"
    peer_folder = os.path.join(desktop.state, "peer-folder")
    os.makedirs(peer_folder)
    content = os.urandom(300 * 1024)
    with open(os.path.join(peer_folder, name), "wb") as f:
        f.write(content)
    desktop.start_run()
    open_from_more_menu(desktop, "파일 전송", FILE_TRANSFER_TITLE)
    receive = wait_for("the remote pane's 받기 button", lambda: shown_button("받기"), UI_WAIT_S, 0.2)
    remote_pane = pane_of(receive)
    # The peer's folder: its demo folders beside the file.
    wait_for("the peer's folder in the remote pane", lambda: shown_where(lambda r, n: n == "Documents", remote_pane), UI_WAIT_S, 0.2)
    desktop.press(wait_for(f"{name} in the remote pane", lambda: shown_where(lambda r, n: n == name, remote_pane), UI_WAIT_S, 0.2))
    desktop.press(receive)
    target = os.path.join(desktop.home, name)

    def arrived():
        try:
            with open(target, "rb") as f:
                return f.read() == content
        except OSError:
            return False

    wait_for(f"{name} in {desktop.home}, equal to the peer's", arrived, UI_WAIT_S, 0.2)
    local_pane = pane_of(wait_for("the local pane's 보내기 button", lambda: shown_button("보내기"), UI_WAIT_S, 0.2))
    wait_for(f"{name} in the local pane", lambda: shown_where(lambda r, n: n == name, local_pane), UI_WAIT_S, 0.2)


def pane_of(button):
    """A file pane: the nearest container of its transfer button that holds a list of files."""
    found = ancestor_where(button, lambda node, role, name: any(
        role_and_name(child)[0] in ("table", "tree table", "list", "tree") for child in walk(node)))
    if found is None:
        raise Failure(f"no list of files around '{button.get_name()}'")
    return found


TERMINAL_PROBE = r"""# Writes the terminal's size as the shell has it (stty) and as the emulator has it: the
# cursor sent far beyond the last row and column stops there, and the emulator reports where,
# once it has drawn all the output before the question. $2: how long to wait for its answer,
# in tenths of a second (at most 255; 5 s when not given).
size=$(stty size)
saved=$(stty -g)
stty raw -echo min 0 time "${2:-50}"
printf '\033[999;999H\033[6n'
IFS= read -r -d R reply
stty "$saved"
printf '%s|%s\n' "$size" "${reply#*[}" >"$1.part" && mv "$1.part" "$1"
"""


def row_terminal(desktop):
    """터미널 from the Connect row's menu opens the terminal window; a command typed into it
    runs in the peer's shell; the shell's `stty size` is the emulator's rows and columns."""
    probe = os.path.join(desktop.scratch, "probe.sh")
    with open(probe, "w") as f:
        f.write(TERMINAL_PROBE)
    ran = os.path.join(desktop.scratch, "ran.txt")
    sizes = os.path.join(desktop.scratch, "sizes.txt")
    desktop.start_run()
    window = open_from_more_menu(desktop, "터미널 (beta)", TERMINAL_TITLE)
    desktop.xdotool("windowactivate", "--sync", window)
    # What is typed before the shell reads waits in its terminal's input.
    desktop.type(f"echo $((6 * 7)) >{ran}; bash {probe} {sizes}")
    desktop.xdotool("key", "Return")

    def read(path):
        try:
            with open(path) as f:
                return f.read().strip() or None
        except OSError:
            return None

    answer = wait_for("the typed command's output", lambda: read(ran), UI_WAIT_S, 0.2)
    if answer != "42":
        raise Failure(f"the typed command wrote {answer!r}, not 42")
    figures = wait_for("the terminal's sizes", lambda: read(sizes), UI_WAIT_S, 0.2)
    print(f"stty size | the emulator's rows;columns: {figures}")
    check_sizes(figures)


# Enough rounds to meet, one time in several, a reused window that shows before its session is up.
REUSE_ROUNDS = 8


def row_terminal_reuse(desktop):
    """터미널 (beta) opened and its window closed with Alt+F4, eight times: the main window
    reuses the hidden terminal window, and a command typed as soon as it shows runs in the
    peer's shell every round."""
    desktop.start_run()
    window = None
    for round in range(1, REUSE_ROUNDS + 1):
        if window is None:
            window = open_from_more_menu(desktop, "터미널 (beta)", TERMINAL_TITLE)
        else:
            # The notice was confirmed and the ID stays in its field.
            main = desktop.wait_window("the main window", lambda title: title == MAIN_TITLE)
            desktop.xdotool("windowactivate", "--sync", main)
            button = wait_for(f"the main window's {CONNECT} button", connect_button, UI_WAIT_S, 0.2)
            desktop.press(more_button_of(button))
            item = wait_for("the menu entry 터미널 (beta)", lambda: shown_where(lambda r, n: n == "터미널 (beta)"),
                            UI_WAIT_S, 0.2)
            desktop.press(item)
            again = desktop.wait_window(f"the terminal window, round {round}", TERMINAL_TITLE.match)
            if again != window:
                raise Failure(f"round {round} opened the window {again}, not the hidden {window}")
        desktop.xdotool("windowactivate", "--sync", window)
        ran = os.path.join(desktop.scratch, f"ran-{round}.txt")
        desktop.type(f"echo {round}-$((6 * 7)) >{ran}")
        desktop.xdotool("key", "Return")

        def read():
            try:
                with open(ran) as f:
                    return f.read().strip() or None
            except OSError:
                return None

        answer = wait_for(f"round {round}'s command output", read, UI_WAIT_S, 0.2)
        if answer != f"{round}-42":
            raise Failure(f"round {round}'s command wrote {answer!r}, not {round}-42")
        desktop.xdotool("key", "alt+F4")
        wait_for(f"the terminal window hidden after round {round}", lambda: window not in desktop.windows(), UI_WAIT_S, 0.2)


def check_sizes(figures):
    """The sizes TERMINAL_PROBE wrote: the shell's rows and columns are the emulator's."""
    match = re.fullmatch(r"(\d+) (\d+)\|(\d+);(\d+)", figures)
    if not match:
        raise Failure(f"the sizes are not as expected (no answer from the emulator?): {figures!r}")
    shell = (int(match[1]), int(match[2]))
    emulator = (int(match[3]), int(match[4]))
    if shell != emulator:
        raise Failure(f"the shell has {shell[0]} rows and {shell[1]} columns, the emulator {emulator[0]} and {emulator[1]}")


# How long each flood runs before Ctrl+C: as long as a user watches one.
FLOODS = (
    ("text", "head -c 4000000000 /dev/urandom | base64", 5),
    ("screen-wide", "yes $'\\e#8'", 10),
)
# How long after a flood the emulator may take to answer the probe: a bound on the wait
# (under what a probe's terminal read can wait), no measure of speed.
CAUGHT_UP_S = 25


def row_terminal_flood(desktop):
    """In the terminal window a command that prints text without end floods it, then one
    that fills the whole screen with E without end; Ctrl+C stops each, a command typed
    after it runs, and the emulator answers where its cursor stops (as the `terminal` row
    asks it) once the shell asks after the flood: the screen has caught up."""
    probe = os.path.join(desktop.scratch, "probe.sh")
    with open(probe, "w") as f:
        f.write(TERMINAL_PROBE)
    desktop.start_run()
    window = open_from_more_menu(desktop, "터미널 (beta)", TERMINAL_TITLE)
    desktop.xdotool("windowactivate", "--sync", window)
    # What runs after each flood, under a short name: typing the whole of it after Ctrl+C
    # would take seconds of its own. The probe waits for the answer at most CAUGHT_UP_S.
    scratch = desktop.scratch
    desktop.type(f"after() {{ echo $((6 * 7)) >{scratch}/ran-$1.txt; bash {probe} {scratch}/sizes-$1.txt {CAUGHT_UP_S * 10}; }}")
    desktop.xdotool("key", "Return")

    def read(path):
        try:
            with open(path) as f:
                return f.read().strip() or None
        except OSError:
            return None

    for name, command, seconds in FLOODS:
        ran = os.path.join(scratch, f"ran-{name}.txt")
        sizes = os.path.join(scratch, f"sizes-{name}.txt")
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.type(command)
        desktop.xdotool("key", "Return")
        time.sleep(seconds)  # the flood, as long as a user watches it before pressing Ctrl+C
        desktop.xdotool("windowactivate", "--sync", window)
        desktop.xdotool("key", "ctrl+c")
        interrupted = time.monotonic()
        desktop.type(f"after {name}")
        desktop.xdotool("key", "Return")
        answer = wait_for(f"the command typed after Ctrl+C of the {name} flood", lambda: read(ran), UI_WAIT_S, 0.2)
        if answer != "42":
            raise Failure(f"the typed command wrote {answer!r}, not 42")
        figures = wait_for(f"the probe after the {name} flood", lambda: read(sizes), UI_WAIT_S, 0.2)
        print(f"{name} flood of {seconds} s, Ctrl+C: the probe's answer came after {time.monotonic() - interrupted:.1f} s "
              f"(stty size | the emulator's rows;columns: {figures})")
        check_sizes(figures)


def row_camera(desktop):
    """카메라 보기 from the Connect row's menu opens the camera window, whose picture moves."""
    desktop.start_run()
    window = open_from_more_menu(desktop, "카메라 보기", CAMERA_TITLE)
    # The camera's white band moves down a step each frame, across the whole picture.
    first = desktop.grab(window, "first")

    def band_moved():
        width = first[0]
        rows = wide_changed_rows(first, desktop.grab(window, "second"), width // 3)
        return rows if len(rows) >= 4 else None

    rows = wait_for("a second grab where the camera's band moved", band_moved, UI_WAIT_S, 0.2)
    print(f"the band moved through {len(rows)} rows, {rows[0]} to {rows[-1]}")


def wide_changed_rows(first, second, least):
    """The rows where two grabs differ in at least `least` columns."""
    width, height, a = first
    if (width, height) != second[:2]:
        raise Failure(f"the grabs differ in size: {width}x{height} and {second[0]}x{second[1]}")
    b = second[2]
    stride = width * 3
    found = []
    for y in range(height):
        row_a = a[y * stride:(y + 1) * stride]
        row_b = b[y * stride:(y + 1) * stride]
        if row_a == row_b:
            continue
        if sum(row_a[3 * x:3 * x + 3] != row_b[3 * x:3 * x + 3] for x in range(width)) >= least:
            found.append(y)
    return found


class EchoServer:
    """A TCP server on a free port of 127.0.0.1 that sends back what it reads."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.echo, args=(connection,), daemon=True).start()

    @staticmethod
    def echo(connection):
        with connection:
            while True:
                data = connection.recv(65536)
                if not data:
                    return
                connection.sendall(data)

    def close(self):
        self.listener.close()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def echoed_through(port, payload):
    """What comes back of the payload sent into the local port, or None when it cannot be reached."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            connection.sendall(payload)
            connection.shutdown(socket.SHUT_WR)
            back = b""
            while len(back) < len(payload):
                data = connection.recv(65536)
                if not data:
                    break
                back += data
            return back
    except OSError:
        return None


def row_port_forward(desktop):
    """TCP 터널링 from the peer's menu in the main window opens the port-forward window; a
    forward of a free local port to an echo server added there carries bytes both ways."""
    echo = EchoServer()
    try:
        local = free_port()
        desktop.start_run()
        main_window_ready(desktop)
        peer = wait_for(f"the peer {PEER} in the main window's peers",
                        lambda: shown_where(lambda r, n: n in (PEER, "123 456 789")), UI_WAIT_S, 0.5)
        at = centre(peer)
        desktop.xdotool("mousemove", "--sync", str(at[0]), str(at[1]))
        desktop.xdotool("click", "3")
        desktop.press(wait_for("the peer menu's TCP 터널링", lambda: shown_where(lambda r, n: n == "TCP 터널링" and r != "label"),
                               10, 0.2))
        desktop.wait_window("the port forward window", PORT_FORWARD_TITLE.match)
        add = wait_for("the port forward window's 추가 button", lambda: shown_button("추가"), UI_WAIT_S, 0.2)
        fields = [child for child in accessible_children(add.get_parent()) if child.get_role_name() == "text"]
        if len(fields) != 3:
            raise Failure(f"the row of 추가 holds {len(fields)} text fields, not the local port, host and port")
        for field, text in zip(fields, (str(local), "127.0.0.1", str(echo.port))):
            desktop.press(field)
            desktop.type(text)
        desktop.press(add)
        payload = os.urandom(64 * 1024)
        back = wait_for(f"the bytes sent into port {local} back from the echo server on {echo.port}",
                        lambda: echoed_through(local, payload), UI_WAIT_S, 0.3)
        if back != payload:
            raise Failure(f"{len(back)} bytes came back, not the {len(payload)} sent")
    finally:
        echo.close()


def check_box_labelled(text):
    """A settings switch: the check box just before its label in the row."""
    label = shown("label", text)
    if label is None:
        return None
    siblings = list(accessible_children(label.get_parent()))
    at = next((index for index, node in enumerate(siblings) if node is label), None)
    if at is None or at == 0 or siblings[at - 1].get_role_name() != "check box" or not centre(siblings[at - 1]):
        return None
    return siblings[at - 1]


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def choose(desktop, entry):
    """A combo box's entry chosen as a user would: the box that offers it opened, the entry clicked."""
    def find_combo():
        for application in applications():
            for node in walk(application):
                role, name = role_and_name(node)
                if role == "combo box" and centre(node) and any(role_and_name(item) == ("list item", entry)
                                                                for item in walk(node)):
                    return node
        return None

    combo = wait_for(f"the box that offers {entry}", find_combo, UI_WAIT_S, 0.2)
    desktop.press(combo)
    item = wait_for(f"{entry} in the open box", lambda: shown("list item", entry, combo), UI_WAIT_S, 0.2)
    desktop.press(item)


def row_settings(desktop):
    """The main window's settings button opens the settings; a switch of the Security tab
    (TCP 터널링 사용함) changed there reaches the service's file."""
    key, label = "enable-tunnel", "TCP 터널링 사용함"
    desktop.start_run()
    main_window_ready(desktop)
    open_settings_security(desktop)
    switch = wait_for(f"the switch {label}", lambda: check_box_labelled(label), UI_WAIT_S, 0.2)
    before = service_option(desktop, key)
    was = checked(switch)
    desktop.press(switch)
    wait_for(f"the switch {label} to turn", lambda: checked(switch) != was, UI_WAIT_S, 0.2)
    after = wait_for(f"{key} to change in the service's file from {before!r}",
                     lambda: (lambda now: now if now != before else None)(service_option(desktop, key)), UI_WAIT_S, 0.3)
    print(f"{key} in the service's file: {before!r} before, {after!r} after the switch turned {'off' if was else 'on'}")
    wanted = "N" if was else "Y"
    if after != wanted:
        raise Failure(f"{key} is {after!r} in the service's file, not {wanted!r}")


def journal(desktop):
    try:
        with open(desktop.env["HARBINET_CORE_JOURNAL"]) as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def row_connection_manager(desktop):
    """scripts/run --incoming: the connection manager shows the visitor and its chat; once
    the owner lets sessions in by click in the Security tab, 수락 admits the visitor (the
    core's login response) and its card turns to the connected one."""
    # The visitor of scripts/run's scenario, arriving and chatting as there, who stays: the
    # row takes its time, and draws nothing over the main window meanwhile.
    with open(os.path.join(desktop.root, "scripts", "visitor_scenario.json")) as f:
        visitors = json.load(f)
    visitor = visitors[0]
    visitor["steps"] = [step for step in visitor["steps"] if "chat" in step][:1]
    if visitor["steps"] != [{"after_ms": 4000, "chat": VISITOR_CHAT}]:
        raise Failure(f"scripts/visitor_scenario.json's visitor does not chat {VISITOR_CHAT!r} first")
    scenario = os.path.join(desktop.scratch, "visitors.json")
    with open(scenario, "w") as f:
        json.dump([visitor], f)
    desktop.env["HARBINET_VISITOR_SCENARIO"] = scenario
    desktop.env["HARBINET_CORE_JOURNAL"] = os.path.join(desktop.scratch, "journal.jsonl")
    desktop.start_run("--incoming")
    cm = desktop.wait_window("the connection manager", CM_TITLE.match, 120)
    name = visitor["name"]
    cancel = wait_for(f"{name}'s card with 취소", lambda: shown_button("취소"), UI_WAIT_S, 0.2)
    card = ancestor_where(cancel, lambda node, role, text: shown("label", name, node) is not None)
    if card is None:
        raise Failure(f"취소 lies on no card of {name}")
    wait_for(f"{name}'s chat message", lambda: shown_where(lambda r, n: n == VISITOR_CHAT), UI_WAIT_S, 0.2)
    # Sessions come in by password alone: nothing to accept yet.
    if shown_button("수락", card) is not None:
        raise Failure(f"{name}'s card offers 수락 while sessions come in by password")
    # The connection manager came to the front as the visitor arrived; the owner turns to
    # the main window after that.
    wait_for("the connection manager in front", lambda: desktop.xdotool("getactivewindow") == cm, UI_WAIT_S, 0.2)
    main_window_ready(desktop)
    open_settings_security(desktop)
    choose(desktop, "'수락'버튼 클릭을 통해 세션 수락")
    wait_for("approve-mode click in the service's file", lambda: service_option(desktop, "approve-mode") == "click", UI_WAIT_S, 0.3)
    accept = wait_for(f"{name}'s 수락", lambda: shown_button("수락", card), UI_WAIT_S, 0.2)
    desktop.press(accept)
    # The login response names the connection and admits it.
    wait_for("the core's login response admitting the visitor", lambda: any(
        call.get("operation") == "cm_login_res" and call.get("args") == [visitor["id"], True]
        for call in journal(desktop)), UI_WAIT_S, 0.2)
    wait_for(f"{name}'s card with 연결 끊기", lambda: shown_button("연결 끊기", card), UI_WAIT_S, 0.2)
    if shown_button("수락", card) is not None or shown_button("취소", card) is not None:
        raise Failure(f"{name}'s card, admitted, still offers 수락 or 취소")


# The visitor's pen: its colour as the whiteboard's stroke carries it (ARGB), and as RGB.
STROKE_ARGB = 0xFFF44336
STROKE_RGB = bytes(((STROKE_ARGB >> 16) & 0xFF, (STROKE_ARGB >> 8) & 0xFF, STROKE_ARGB & 0xFF))
# The stroke from which on the visitor rubs out: 40 s of the pen alone, for the main window
# to come up and its screen to be grabbed.
ERASING_FROM = 100


def window_geometry(desktop, window):
    """The window's place on the screen as (x, y, width, height)."""
    fields = dict(line.split("=", 1) for line in desktop.xdotool("getwindowgeometry", "--shell", window).splitlines()
                  if "=" in line)
    return int(fields["X"]), int(fields["Y"]), int(fields["WIDTH"]), int(fields["HEIGHT"])


def count_pixels(grab, area, colour):
    """How many pixels of the area of a grab of the screen have exactly that colour."""
    width, height, pixels = grab
    x, y, w, h = area
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, width), min(y + h, height)
    count = 0
    for row in range(y0, y1):
        line = pixels[(row * width + x0) * 3:(row * width + x1) * 3]
        count += sum(1 for at in range(0, len(line), 3) if line[at:at + 3] == colour)
    return count


def row_whiteboard(desktop):
    """scripts/run --incoming with a visitor the owner let in who draws on the whiteboard:
    the strokes show over this device's screen, where openbox alone composites nothing, and
    the main window stays in sight under them instead of behind a black layer; then the
    visitor clears the board and rubs out across its wider strokes, which leaves no more
    black than before."""
    with open(os.path.join(desktop.root, "scripts", "visitor_scenario.json")) as f:
        visitor = json.load(f)[0]
    board = [step for step in visitor["steps"] if "whiteboard" in step]
    if [step["whiteboard"]["type"] for step in board] != ["state", "stroke"]:
        raise Failure("scripts/visitor_scenario.json's visitor does not turn the whiteboard on and draw a stroke")
    visitor["authorized"] = True
    # A stroke fades within 3 s: the visitor draws one every 400 ms while the row runs, so
    # that whenever the screen is grabbed some are on it, corner to corner of the screen
    # across wherever the main window lies.
    # After the pen alone, a "clear" and then, between wider strokes, eraser passes across
    # them at several heights.
    strokes = []
    for index in range(UI_WAIT_S * 10):
        stroke = json.loads(json.dumps(board[1]))
        stroke["after_ms"] = 400
        ends = [(0.02, 0.02), (0.98, 0.98)] if index % 2 == 0 else [(0.98, 0.02), (0.02, 0.98)]
        stroke["whiteboard"]["points"] = [{"x": x, "y": y} for x, y in (ends[0], (0.5, 0.5), ends[1])]
        stroke["whiteboard"]["color"] = STROKE_ARGB
        if index == ERASING_FROM:
            strokes.append({"after_ms": 400, "whiteboard": {"type": "clear"}})
        if index >= ERASING_FROM:
            stroke["whiteboard"]["strokeWidth"] = 30
            height = 0.3 + 0.1 * (index % 5)
            strokes.append(stroke)
            stroke = {"after_ms": 400, "whiteboard": {
                "type": "stroke", "points": [{"x": x, "y": height} for x in (0.02, 0.5, 0.98)], "color": 0,
                "strokeWidth": 60, "tool": 2, "isEraser": True}}
        strokes.append(stroke)
    visitor["steps"] = [dict(board[0], after_ms=1000)] + strokes
    scenario = os.path.join(desktop.scratch, "visitors.json")
    with open(scenario, "w") as f:
        json.dump([visitor], f)
    desktop.env["HARBINET_VISITOR_SCENARIO"] = scenario
    desktop.start_run("--incoming")
    main = desktop.wait_window("the main window", lambda title: title == MAIN_TITLE, 120)
    # The strokes start once the connection manager has let the visitor in; they reach the
    # main window only once it is up.
    log = os.path.join(desktop.scratch, "product.log")

    def drawn():
        desktop.ended()
        with open(log, errors="replace") as f:
            return "Whiteboard: Received command: stroke" in f.read()

    wait_for("the visitor's strokes in the main window", drawn, UI_WAIT_S, 0.2)
    area = window_geometry(desktop, main)

    def share_black(grab):
        return count_pixels(grab, area, b"\0\0\0") / (area[2] * area[3])

    # A layer drawn black wherever it is clear leaves only the strokes and black: the grab
    # it shows fails at once, without waiting for the strokes' colour.
    def grabbed():
        grab = desktop.grab("root", "screen")
        stroked = count_pixels(grab, area, STROKE_RGB)
        return (grab, stroked) if stroked >= 500 or share_black(grab) > 0.5 else None

    grab, stroked = wait_for("a grab of the screen with the strokes over the main window", grabbed, UI_WAIT_S, 0.2)
    share = share_black(grab)
    print(f"over the main window ({area[2]}x{area[3]} at {area[0]},{area[1]}): {stroked} pixels of the strokes' "
          f"colour, {share:.1%} black")
    if share > 0.2:
        raise Failure(f"{share:.0%} of the main window is black under the whiteboard's layer")

    def product_log():
        with open(log, errors="replace") as f:
            return f.read()

    if "Whiteboard: Received command: clear" in product_log():
        raise Failure("the eraser's passes began before the pen's strokes were grabbed")

    # Past the clear, once a pen stroke and its eraser pass came eight times, the board holds
    # only those: the strokes before the clear have gone.
    def erased():
        desktop.ended()
        text = product_log()
        at = text.find("Whiteboard: Received command: clear")
        return at >= 0 and text.count("Whiteboard: Received command: stroke", at) >= 16

    wait_for("the visitor's eraser passes in the main window", erased, UI_WAIT_S + ERASING_FROM * 0.4, 0.2)
    grab, stroked = wait_for("a grab of the screen with the erased strokes over the main window", grabbed, UI_WAIT_S, 0.2)
    after = share_black(grab)
    print(f"with the eraser's passes: {stroked} pixels of the strokes' colour, {after:.1%} black")
    if after > share + 0.005:
        raise Failure(f"the eraser's passes left {after:.1%} of the main window black, {share:.1%} before them")


def row_support(desktop):
    """scripts/run --support: the simple support page shows the customer's branding (shop1's
    name "Shop One", from the support service)."""
    desktop.start_run("--support")
    desktop.wait_window("the support window", lambda title: title == MAIN_TITLE, 120)
    wait_for("the customer's name on the support page", lambda: shown("label", "Shop One"), UI_WAIT_S, 0.3)
    wait_for("the customer's title on the support page", lambda: shown("label", "Shop One support"), UI_WAIT_S, 0.3)


def row_install(desktop):
    """The host in its install form shows the install page; 취소 ends it."""
    desktop.start_host("--install")

    def cancel_shown():
        desktop.ended()
        return shown_button("취소") if shown("label", "설치 경로:") else None

    cancel = wait_for("the install page with 취소", cancel_shown, 60, 0.3)
    desktop.press(cancel)
    try:
        status = desktop.product.wait(timeout=UI_WAIT_S)
    except subprocess.TimeoutExpired:
        raise Failure(f"the host still runs {UI_WAIT_S} s after 취소") from None
    if status != 0:
        raise Failure(f"the host ended with {status} after 취소")
    desktop.product = None


ROWS = {
    "front_door": row_front_door,
    "file_transfer": row_file_transfer,
    "terminal": row_terminal,
    "terminal_flood": row_terminal_flood,
    "terminal_reuse": row_terminal_reuse,
    "camera": row_camera,
    "port_forward": row_port_forward,
    "connection_manager": row_connection_manager,
    "whiteboard": row_whiteboard,
    "settings": row_settings,
    "support": row_support,
    "install": row_install,
}


def run(root, grabs, row, scratch):
    desktop = Desktop(root, scratch)
    try:
        desktop.start_x()
        ROWS[row](desktop)
        desktop.ended()
        print(f"{row}: passed")
        return 0
    except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as failure:
        print(f"{row}: {failure}", file=sys.stderr)
        try:
            os.makedirs(grabs, exist_ok=True)
            path = os.path.join(grabs, f"{row}.png")
            desktop.grab_screen(path)
            print(f"the screen: {path}", file=sys.stderr)
        except (Failure, subprocess.CalledProcessError, subprocess.TimeoutExpired, OSError) as error:
            print(f"no grab of the screen: {error}", file=sys.stderr)
        try:
            print(f"windows: {desktop.windows()}", file=sys.stderr)
            print("--- the accessibility tree", file=sys.stderr)
            dump_tree(sys.stderr)
        except (Failure, GLib.Error, OSError):
            pass
        for name in ("product.log", "openbox.log", "dbus.log", "xvfb.log"):
            path = os.path.join(scratch, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    print(f"--- {name}\n{f.read()[-4000:]}", file=sys.stderr)
        return 1
    finally:
        desktop.stop()


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in ROWS:
        print(__doc__.strip().splitlines()[-1] + f"; ROW one of {', '.join(ROWS)}", file=sys.stderr)
        return 2
    scratch = tempfile.mkdtemp(prefix=f"desktop-tour-{sys.argv[3]}-")

    # Ended from outside (CTest's timeout), the row still ends what it started.
    def ended_from_outside(number, frame):
        raise Failure(f"ended by signal {number}")

    signal.signal(signal.SIGTERM, ended_from_outside)
    try:
        return run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3], scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
