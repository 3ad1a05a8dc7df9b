#!/usr/bin/python3
"""A screen reader hears a greyed control as unavailable: through AT-SPI,
as assistive technology reads the window, the controls that a build without
the service key draws greyed (Turn On, the policy scope, the profile's Open,
Create and Close, the credential fields and their save) read as not
enabled, and the ones that still answer (the page buttons, the disclosure
of the manual controls) as enabled. The demonstration's check
(scripts/window_check.py) reads Apply and Stop Auto the same way.

Usage: greyed_controls_atspi_test.py PROGRAM SCRIPTS_DIR
(run inside scripts/xvfb-session.sh dbus-run-session --)
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, sys.argv[2])
import window_check as window  # noqa: E402
from window_check import Atspi  # noqa: E402

# page, the button that opens the part of it, then (role, name, available)
EXPECTED = [
    ("Pricing", "Advanced/manual controls", [
        ("push button", "Pricing", True),
        ("push button", "Hide advanced/manual controls", True),
        ("push button", "Turn On Fast", False),
        ("push button", "Turn On Balanced", False),
        ("push button", "Turn On Premium", False),
        ("check box", "Use all currently eligible controlled rigs as policy scope", False),
    ]),
    ("Settings", "Profile setup", [
        ("push button", "Profile setup", True),
        ("push button", "Open saved profile", False),
        ("push button", "Create new profile", False),
        ("push button", "Close local profile", False),
        ("push button", "Remove old price history", False),
        ("text", "Data folder", False),
    ]),
    ("Settings", "API credentials", [
        ("push button", "API credentials", True),
        ("text", "MRR API key", False),
        ("text", "MRR API secret", False),
        ("push button", "Validate and save API keys", False),
    ]),
]


def read_as(frame, role, name):
    node = window.wait_for(f"the {role} '{name}'", lambda: window.find(frame, role, name), bound=60)
    return window.available(node)


def main():
    program = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="bw-greyed-")
    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_DATA_HOME=os.path.join(folder, "data"))
    app_dir = os.path.join(folder, "app")
    os.makedirs(app_dir)
    copy = shutil.copy(program, app_dir)
    child = subprocess.Popen([copy], env=env)
    wrong = []
    try:
        app = window.wait_for("the application on the accessibility bus",
                              lambda: window.application_of(child.pid), child=child)
        frame = window.wait_for("the window to be drawn", lambda: window.drawn_frame(app), child=child)
        window.wait_for("the sentence about the missing key",
                        lambda: window.text_shown(frame, window.NO_SERVICE_KEY), child=child)
        for page, part, controls in EXPECTED:
            window.press(frame, page)
            window.press(frame, part)
            for role, name, available in controls:
                read = read_as(frame, role, name)
                window.log(f"{page} · {name}: {'available' if read else 'unavailable'}")
                if read != available:
                    wrong.append(f"{page}: '{name}' reads as {'available' if read else 'unavailable'}")
    except window.CheckFailed as failure:
        wrong.append(str(failure))
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
        child.wait()
        shutil.rmtree(folder, ignore_errors=True)
    for line in wrong:
        print(f"FAILED: {line}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
