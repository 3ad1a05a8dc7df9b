#!/usr/bin/env python3
"""The program's exit codes and error lines on the roads that end before a
window: a refused command line, no platform plugin, no display."""
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM = sys.argv[1]
UNSUPPORTED = 'Error: "Unsupported native startup arguments"\n'
NOT_ABSOLUTE = 'Error: "An absolute profile path is required"\n'
CASES = [
    # (arguments, environment changes, exact stderr or None for "an Error: line")
    (["--profile"], {}, UNSUPPORTED),
    (["--profile", "/a", "/b"], {}, UNSUPPORTED),
    (["--other", "/a"], {}, UNSUPPORTED),
    # Qt's own options are the owner's arguments too: Qt never sees them.
    (["-platform", "offscreen"], {}, UNSUPPORTED),
    (["--profile", "relative/profile"], {}, NOT_ABSOLUTE),
    ([], {"QT_QPA_PLATFORM": "bogus"}, None),
    ([], {"QT_QPA_PLATFORM": "xcb", "DISPLAY": None, "WAYLAND_DISPLAY": None}, None),
]


def run(arguments, changes):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    for name, value in changes.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    # A window that opened would never end by itself: the timeout catches it.
    return subprocess.run([PROGRAM, *arguments], env=env, capture_output=True, text=True, timeout=30)


failures = []
for arguments, changes, expected in CASES:
    label = f"{arguments} {changes}"
    try:
        done = run(arguments, changes)
    except subprocess.TimeoutExpired:
        failures.append(f"{label}: still running, a window was opened")
        continue
    if done.returncode != 1:
        failures.append(f"{label}: exit {done.returncode}, expected 1")
    if expected is not None and done.stderr != expected:
        failures.append(f"{label}: stderr {done.stderr!r}")
    if expected is None:
        lines = done.stderr.strip().split("\n")
        if not lines[-1].startswith("Error: "):
            failures.append(f"{label}: last stderr line {lines[-1]!r}")
# A settings file beside the program that it cannot use stops it before any
# window, with the setting named.
with tempfile.TemporaryDirectory() as folder:
    copy = os.path.join(folder, os.path.basename(PROGRAM))
    shutil.copy2(PROGRAM, copy)
    settings = os.path.join(folder, "brackenway-settings.json")
    with open(settings, "w", encoding="utf-8") as out:
        out.write('{"exchange_rate_origin": "http://rates.test"}')
    os.chmod(settings, 0o600)
    try:
        done = subprocess.run([copy], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), capture_output=True,
                              text=True, timeout=30)
        if done.returncode != 1 or not done.stderr.startswith('Error: "settings: exchange_rate_origin'):
            failures.append(f"bad settings: exit {done.returncode}, stderr {done.stderr!r}")
    except subprocess.TimeoutExpired:
        failures.append("bad settings: still running, a window was opened")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
