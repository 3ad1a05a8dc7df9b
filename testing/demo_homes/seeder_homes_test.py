#!/usr/bin/env python3
"""The demonstration's seeders refuse an XDG_CONFIG_HOME or XDG_DATA_HOME
that is unset, empty or relative, before anything is written: the fallback
would be the owner's own home, holding the owner's own protection key.

usage: seeder_homes_test.py SEALED_HISTORY_SEEDER EARLIER_PROFILE_SEEDER
"""
import os
import subprocess
import sys
import tempfile


def entries(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found.extend(os.path.relpath(os.path.join(root, n), folder) for n in dirs + files)
    return sorted(found)


def main():
    sealed, earlier = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        home = os.path.join(scratch, "home")
        work = os.path.join(scratch, "work")
        demo = os.path.join(scratch, "demo")
        for folder in (home, work, demo):
            os.mkdir(folder, 0o700)
        runs = {
            "sealed history": [sealed, "--application", os.path.join(demo, "brackenway")],
            "earlier profile": [earlier, "--approval", os.path.join(demo, "approved.json")],
        }
        cases = []
        for variable, other in (("XDG_CONFIG_HOME", "XDG_DATA_HOME"), ("XDG_DATA_HOME", "XDG_CONFIG_HOME")):
            for value in (None, "", "config", "./config"):
                cases.append((variable, value, other))
        for name, command in runs.items():
            for variable, value, other in cases:
                env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "LOCALAPPDATA"}
                env["HOME"] = home
                env[other] = os.path.join(demo, "other")
                if value is not None:
                    env[variable] = value
                done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True, timeout=120)
                told = f"{name}, {variable}={value!r}"
                if done.returncode != 2:
                    failures.append(f"{told}: exit {done.returncode}, not 2 (usage)")
                if variable not in done.stderr:
                    failures.append(f"{told}: the refusal does not name {variable}: {done.stderr!r}")
                for folder in (home, work, demo):
                    if entries(folder):
                        failures.append(f"{told}: wrote {entries(folder)} into {folder}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
