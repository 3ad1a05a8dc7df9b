#!/usr/bin/env python3
"""Smoke test of the real desktop road: under Xvfb the program starts on the
xcb platform, shows its window, closes when the window is asked to close
(the window manager's WM_DELETE_WINDOW message), and exits 0; while it
runs, its core file size limit is 0. The program
runs from a copy in a fresh application folder with its own configuration
home, so its storage admission (and, in a build with a service key, its
profile worker) works on nothing of the user's.

Usage: xvfb_smoke_test.py PROGRAM    (run inside scripts/xvfb-session.sh)
"""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

TITLE = b"Velmorant Brackenway"
ClientMessage = 33


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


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
    x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    return x11


def find_window(x11, display, window):
    name = ctypes.c_char_p()
    if x11.XFetchName(display, window, ctypes.byref(name)) and name.value == TITLE:
        return window
    root, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return None
    for i in range(count.value):
        found = find_window(x11, display, children[i])
        if found:
            return found
    return None


def main():
    program = sys.argv[1]
    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        print("no X display: run under scripts/xvfb-session.sh", file=sys.stderr)
        return 1
    env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
    env["QT_QPA_PLATFORM"] = "xcb"
    with tempfile.TemporaryDirectory() as runtime:
        env["XDG_RUNTIME_DIR"] = runtime
        env["XDG_CONFIG_HOME"] = os.path.join(runtime, "config")
        env["HOME"] = runtime
        app_folder = os.path.join(runtime, "app")
        os.mkdir(app_folder)
        copy = os.path.join(app_folder, os.path.basename(program))
        shutil.copy2(program, copy)
        # The exchange rates go to a closed port on this machine, never out.
        with open(os.path.join(app_folder, "brackenway-settings.json"), "w", encoding="utf-8") as settings:
            settings.write('{"exchange_rate_origin": "https://127.0.0.1:9"}')
        os.chmod(os.path.join(app_folder, "brackenway-settings.json"), 0o600)
        child = subprocess.Popen([copy], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        window = None
        deadline = time.monotonic() + 30
        while window is None and time.monotonic() < deadline and child.poll() is None:
            window = find_window(x11, display, x11.XDefaultRootWindow(display))
            if window is None:
                time.sleep(0.1)  # waiting for a real process to map its window
        if window is None:
            child.kill()
            out, err = child.communicate()
            print(f"the window never appeared (exit {child.returncode}): {err}", file=sys.stderr)
            return 1
        # The program turned core dumps off before anything else.
        with open(f"/proc/{child.pid}/limits", encoding="utf-8") as limits:
            core = [line.split()[4:6] for line in limits if line.startswith("Max core file size")]
        if core != [["0", "0"]]:
            child.kill()
            child.communicate()
            print(f"core dumps are not off: {core}", file=sys.stderr)
            return 1
        event = XEvent()
        event.xclient.type = ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
        try:
            out, err = child.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            child.kill()
            print("the program did not end after its window was closed", file=sys.stderr)
            return 1
        if child.returncode != 0:
            print(f"exit {child.returncode}: {err}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
