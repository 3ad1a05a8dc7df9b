#!/usr/bin/env python3
"""A registry that breaks a rule stops the generator with the reason."""
import pathlib
import subprocess
import sys
import tempfile

GENERATOR = sys.argv[1]
GOOD_PROPERTY = "status_text\tstring\tin\tOpening\tstatus_notice_text\n"
GOOD_CALLBACK = "profile_action\tstring action\t\n"
CASES = [
    # (properties, callbacks, expected part of the error)
    ("status_text\tstring\tin\tOpening\n", GOOD_CALLBACK, "expected 5"),
    ("flag\tboolean\tin\tfalse\t\n", GOOD_CALLBACK, "unknown type"),
    ("flag\tbool\tsideways\tfalse\t\n", GOOD_CALLBACK, "unknown direction"),
    ("flag\tbool\tin\tyes\t\n", GOOD_CALLBACK, "true or false"),
    ("count\tint\tin\tmany\t\n", GOOD_CALLBACK, "is not an int"),
    ("Status\tstring\tin\t\t\n", GOOD_CALLBACK, "lower-case identifier"),
    (GOOD_PROPERTY + GOOD_PROPERTY, GOOD_CALLBACK, "already a property"),
    (GOOD_PROPERTY, "status_text\t\t\n", "already a property"),
    (GOOD_PROPERTY, "profile_action\tstring action\tstatus_notice_text\n", "already an alias"),
    (GOOD_PROPERTY, "profile_action\tdouble amount\t\n", "is not '<string|bool|int> <name>'"),
]


def run(properties, callbacks):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "p.tsv").write_text(properties, encoding="utf-8")
        (root / "c.tsv").write_text(callbacks, encoding="utf-8")
        done = subprocess.run([sys.executable, GENERATOR, root / "p.tsv", root / "c.tsv", root / "out"],
                              capture_output=True, text=True)
        return done.returncode, done.stderr, (root / "out" / "window_model.h").exists()


def main():
    failures = []
    code, err, made = run(GOOD_PROPERTY, GOOD_CALLBACK)
    if code != 0 or not made:
        failures.append(f"a sound registry was refused: {err}")
    for properties, callbacks, expected in CASES:
        code, err, made = run(properties, callbacks)
        if code != 1 or expected not in err or made:
            failures.append(f"{expected!r}: exit {code}, wrote files: {made}, stderr: {err.strip()}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
