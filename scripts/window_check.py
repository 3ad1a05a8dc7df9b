#!/usr/bin/python3
"""Starts the application as an owner does and checks, through the
accessibility tree a screen reader reads (AT-SPI), what the owner sees
first; then closes the window as the owner does and expects a clean end.

    window_check.py --expect sign-in --settings FILE -- COMMAND...
    window_check.py --expect sealed-segments -- COMMAND...
    window_check.py --expect no-service-key -- COMMAND...
    window_check.py --expect upgrade -- COMMAND...

sign-in: the window is drawn; in Settings the demo account's API key and
secret (from the demo's settings file) are typed into their fields and
saved, and Sign in succeeds against the demo's fakes; then Pricing's greyed
Apply and Stop Auto read as unavailable.
sealed-segments: the profile opens and Settings lists its sealed price
journal segments.
upgrade: Settings' first screen draws no button over another (its
Migration tab beside Profile setup); in Settings, Migration, the verified copy of the earlier profile
is approved and Copy and upgrade runs; then Sign in succeeds at once, with
the credentials the profile came with.
no-service-key: the window says that this build can do nothing without the
service verification key.

Run inside an X display with a session bus (scripts/xvfb-session.sh dbus-run-session
-- window_check.py ...). Every wait is for something the window shows,
bounded by the product's longest step. Exit 0 when every check held, 1
otherwise, 2 on a usage error. The secret typed is never printed.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The product's longest step: no owner waits longer for one answer.
LONGEST_STEP_SECONDS = 300
POLL_SECONDS = 0.25

# The sign-in's sentence, and the one that replaces it once the session is checked.
SIGNED_IN = "Signed in. The account session "
NO_SERVICE_KEY = "This build carries no valid service verification key"
SEALED_SEGMENTS = " sealed price journal segments."
UPGRADED = "Verified app-local copy import completed."


class CheckFailed(Exception):
    pass


def log(text):
    print(f"window-check: {text}", flush=True)


def wait_for(what, probe, bound=LONGEST_STEP_SECONDS, child=None):
    """The first true value of probe(), polled until bound seconds passed."""
    deadline = time.monotonic() + bound
    while True:
        value = probe()
        if value:
            return value
        if child is not None and child.poll() is not None:
            raise CheckFailed(f"the program ended (exit {child.returncode}) while waiting for {what}")
        if time.monotonic() >= deadline:
            raise CheckFailed(f"{what} did not happen within {bound} s")
        time.sleep(POLL_SECONDS)


def states(node):
    try:
        return node.get_state_set()
    except gi.repository.GLib.Error:
        return None


def walk(node, depth=0):
    """Every node under node that is still there to be read. What is hidden
    hides all it holds (the other pages), so it is not descended."""
    if node is None or depth > 64:
        return
    yield node
    if depth > 0 and not visible(node):
        return
    try:
        count = node.get_child_count()
    except gi.repository.GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except gi.repository.GLib.Error:
            continue
        yield from walk(child, depth + 1)


def name_of(node):
    try:
        return node.get_name() or ""
    except gi.repository.GLib.Error:
        return ""


def role_of(node):
    try:
        return node.get_role_name() or ""
    except gi.repository.GLib.Error:
        return ""


def showing(node):
    """Drawn on the screen now."""
    found = states(node)
    return found is not None and found.contains(Atspi.StateType.SHOWING)


def visible(node):
    """Not hidden (Qt Quick also hides what is scrolled out of the view)."""
    found = states(node)
    return found is not None and found.contains(Atspi.StateType.VISIBLE)


def find(root, role, name):
    for node in walk(root):
        if role_of(node) == role and name_of(node) == name and showing(node):
            return node
    return None


def texts_of(node):
    """What a screen reader reads of a node: its name, description and text."""
    found = [name_of(node)]
    try:
        found.append(node.get_description() or "")
        if "Text" in node.get_interfaces():
            found.append(Atspi.Text.get_text(node, 0, -1) or "")
    except gi.repository.GLib.Error:
        pass
    return [text for text in found if text]


def shown_texts(root):
    return [text for node in walk(root) if showing(node) for text in texts_of(node)]


def text_shown(root, part):
    return next((text for text in shown_texts(root) if part in text), None)


def application_of(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def drawn_frame(app):
    """The application's window once it is mapped and shows its content."""
    for i in range(app.get_child_count()):
        frame = app.get_child_at_index(i)
        if role_of(frame) == "frame" and showing(frame) and frame.get_child_count() > 0:
            return frame
    return None


def available(node):
    """Not greyed: a screen reader reads the control as one that answers."""
    found = states(node)
    return found is not None and found.contains(Atspi.StateType.ENABLED)


def press(root, name, role="push button"):
    """Presses the button once it is shown and not greyed, as an owner does."""
    button = wait_for(f"the button '{name}' to be available",
                      lambda: (lambda node: node if node is not None and available(node) else None)(
                          find(root, role, name)))
    if not Atspi.Action.do_action(button, 0):
        raise CheckFailed(f"the button '{name}' did not take the press")
    log(f"pressed '{name}'")


def scroll_to(frame, role, name, child, steps=200):
    """Turns the mouse wheel over the page, as an owner does, until the
    control below the fold is drawn."""
    extents = Atspi.Component.get_extents(frame, Atspi.CoordType.SCREEN)
    x, y = extents.x + extents.width * 2 // 3, extents.y + extents.height // 2
    for _ in range(steps):
        node = find(frame, role, name)
        if node is not None:
            return node
        if child.poll() is not None:
            raise CheckFailed(f"the program ended (exit {child.returncode}) while scrolling to '{name}'")
        Atspi.generate_mouse_event(x, y, "b5c")
        time.sleep(POLL_SECONDS)
    raise CheckFailed(f"the {role} '{name}' was not drawn after {steps} turns of the mouse wheel")


def type_into(root, name, text):
    """Clicks the field as an owner does and types the text key by key."""
    field = wait_for(f"the field '{name}'", lambda: find(root, "text", name))
    extents = Atspi.Component.get_extents(field, Atspi.CoordType.SCREEN)
    Atspi.generate_mouse_event(extents.x + extents.width // 2, extents.y + extents.height // 2, "b1c")
    wait_for(f"the field '{name}' to take the keyboard focus",
             lambda: (states(field) is not None and states(field).contains(Atspi.StateType.FOCUSED)), bound=30)
    for character in text:
        Atspi.generate_keyboard_event(0, character, Atspi.KeySynthType.STRING)
    log(f"typed {len(text)} characters into '{name}'")


def load_x11():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                       ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong))]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    return x11


def x_windows_of(x11, display, window, pid, pid_atom):
    """The X windows under window that the process pid made (_NET_WM_PID)."""
    kind, size = ctypes.c_ulong(), ctypes.c_int()
    count, after = ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.POINTER(ctypes.c_ulong)()
    if (x11.XGetWindowProperty(display, window, pid_atom, 0, 1, 0, 6, ctypes.byref(kind), ctypes.byref(size),
                               ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) == 0
            and count.value == 1 and data[0] == pid):
        yield window
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, child_count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                      ctypes.byref(child_count)):
        for i in range(child_count.value):
            yield from x_windows_of(x11, display, children[i], pid, pid_atom)


def close_window(pid):
    """Asks the program's window to close as a window manager does
    (WM_DELETE_WINDOW)."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        raise CheckFailed("no X display to close the window on")
    pid_atom = x11.XInternAtom(display, b"_NET_WM_PID", 0)
    windows = list(x_windows_of(x11, display, x11.XDefaultRootWindow(display), pid, pid_atom))
    if not windows:
        raise CheckFailed(f"no X window belongs to the program (process {pid})")
    for window in windows:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


def check_sign_in(frame, settings_path, child):
    with open(settings_path, encoding="utf-8") as settings_file:
        settings = json.load(settings_file)
    press(frame, "Settings")
    # The profile is created or opened first: the fields take text once it is.
    wait_for("the profile to open", lambda: text_shown(frame, "Installation: "), child=child)
    press(frame, "API credentials")
    type_into(frame, "MRR API key", settings["mrr_api_key"])
    type_into(frame, "MRR API secret", settings["mrr_api_secret"])
    press(frame, "Validate and save API keys")
    wait_for("the credentials to be saved", lambda: find(frame, "push button", "Validate and replace API keys"),
             child=child)
    log("credentials saved")
    press(frame, "Sign in")
    log("shown: " + wait_for("the sign-in to succeed", lambda: text_shown(frame, SIGNED_IN), child=child))
    # Before any Review there is nothing to apply, and automatic pricing is
    # off: a screen reader hears both buttons as unavailable, as they are drawn.
    press(frame, "Pricing")
    press(frame, "Advanced/manual controls")
    for name in ("Apply reviewed price", "Stop Auto"):
        button = scroll_to(frame, "push button", name, child)
        if available(button):
            raise CheckFailed(f"the greyed button '{name}' reads as available")
        log(f"'{name}' reads as unavailable")


def check_sealed_segments(frame, child):
    press(frame, "Settings")
    press(frame, "Profile setup")
    log("shown: " + wait_for("the sealed segments to be listed", lambda: text_shown(frame, SEALED_SEGMENTS),
                             child=child))


def check_nothing_drawn_over(frame, what):
    """No shown button lies over another: each takes the owner's click
    where it is drawn."""
    boxes = []
    for node in walk(frame):
        if role_of(node) in ("push button", "check box") and showing(node):
            box = Atspi.Component.get_extents(node, Atspi.CoordType.WINDOW)
            boxes.append((name_of(node), box.x, box.y, box.width, box.height))
    for i, (name, x, y, width, height) in enumerate(boxes):
        for other, ox, oy, owidth, oheight in boxes[i + 1:]:
            if x < ox + owidth and ox < x + width and y < oy + oheight and oy < y + height:
                raise CheckFailed(f"on {what}, '{name}' at ({x},{y}) {width}x{height} lies over "
                                  f"'{other}' at ({ox},{oy}) {owidth}x{oheight}")
    log(f"no button lies over another on {what}")


def check_upgrade(frame, child):
    press(frame, "Settings")
    wait_for("the Migration tab", lambda: find(frame, "push button", "Migration"), child=child)
    check_nothing_drawn_over(frame, "the first screen of Settings")
    press(frame, "Migration")
    press(frame, "I approve the verified copy and paused imported automation", role="check box")
    press(frame, "Copy and upgrade")
    log("shown: " + wait_for("the copy and upgrade to finish", lambda: text_shown(frame, UPGRADED), child=child))
    press(frame, "API credentials")
    press(frame, "Sign in")
    log("shown: " + wait_for("the sign-in to succeed", lambda: text_shown(frame, SIGNED_IN), child=child))


def check_no_service_key(frame, child):
    log("shown: " + wait_for("the sentence about the missing key", lambda: text_shown(frame, NO_SERVICE_KEY),
                             child=child))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--expect", required=True, choices=["sign-in", "sealed-segments", "upgrade", "no-service-key"])
    parser.add_argument("--settings")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.expect == "sign-in" and not args.settings:
        parser.error("--expect sign-in needs --settings")
    env = dict(os.environ)
    # The window on the X display, read as a screen reader reads it.
    env["QT_QPA_PLATFORM"] = "xcb"
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    child = subprocess.Popen(args.command, env=env)
    # A check stopped from outside (a CI limit, Ctrl+C) ends the program too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    frame = None
    try:
        app = wait_for("the application on the accessibility bus", lambda: application_of(child.pid), child=child)
        frame = wait_for("the window to be drawn", lambda: drawn_frame(app), child=child)
        title = name_of(frame)
        log(f"window drawn: {title!r}")
        if args.expect == "sign-in":
            check_sign_in(frame, args.settings, child)
        elif args.expect == "sealed-segments":
            check_sealed_segments(frame, child)
        elif args.expect == "upgrade":
            check_upgrade(frame, child)
        else:
            check_no_service_key(frame, child)
        close_window(child.pid)
        try:
            code = child.wait(timeout=LONGEST_STEP_SECONDS)
        except subprocess.TimeoutExpired:
            raise CheckFailed("the program did not end after its window was closed")
        if code != 0:
            raise CheckFailed(f"the program ended with exit code {code} after its window was closed")
        log("the window closed and the program ended cleanly")
        return 0
    except CheckFailed as failure:
        log(f"FAILED: {failure}")
        if frame is not None:
            # What the window showed when the wait ran out, for the log.
            for node in walk(frame):
                if showing(node) and role_of(node) in ("push button", "check box", "text", "static"):
                    log(f"  shown {role_of(node)}: {' · '.join(texts_of(node))}"
                        + ("" if available(node) else " (unavailable)"))
        return 1
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
            child.wait()


if __name__ == "__main__":
    sys.exit(main())
