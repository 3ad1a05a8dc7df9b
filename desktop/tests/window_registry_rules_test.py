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
    # A name is one name across every page model.
    ("[pricing]\n" + GOOD_PROPERTY + "[market]\n" + GOOD_PROPERTY, GOOD_CALLBACK, "already a property"),
    (GOOD_PROPERTY, "[settings]\nstatus_notice_text\t\t\n", "already a callback"),
    ("[Pricing]\n" + GOOD_PROPERTY, GOOD_CALLBACK, "expected 5"),
]
# A registry in page models: each model gets its class, and the window one of each.
PAGED_PROPERTIES = GOOD_PROPERTY + "[pricing]\ncan_review\tbool\tin\tfalse\t\n"
PAGED_CALLBACKS = "[settings]\n" + GOOD_CALLBACK
PAGED_LINES = ["class ShellModel : public QObject {", "class PricingModel : public QObject {",
               "class SettingsModel : public QObject {", "  PricingModel& pricing() { return pricing_; }",
               "  Q_INVOKABLE void profile_action(const QString& action);"]


def run(properties, callbacks):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "p.tsv").write_text(properties, encoding="utf-8")
        (root / "c.tsv").write_text(callbacks, encoding="utf-8")
        done = subprocess.run([sys.executable, GENERATOR, root / "p.tsv", root / "c.tsv", root / "out"],
                              capture_output=True, text=True)
        header = root / "out" / "window_model.h"
        run.header = header.read_text(encoding="utf-8") if header.exists() else ""
        return done.returncode, done.stderr, header.exists()


def main():
    failures = []
    code, err, made = run(GOOD_PROPERTY, GOOD_CALLBACK)
    if code != 0 or not made:
        failures.append(f"a sound registry was refused: {err}")
    code, err, made = run(PAGED_PROPERTIES, PAGED_CALLBACKS)
    if code != 0 or not made:
        failures.append(f"a registry in page models was refused: {err}")
    failures += [f"page models: no line {line!r}" for line in PAGED_LINES if line not in run.header]
    settings = run.header[run.header.find("class SettingsModel"):run.header.find("class WindowModel")]
    if "profile_action" not in settings or "can_review" in settings:
        failures.append("page models: an entry sits on another page's model")
    for properties, callbacks, expected in CASES:
        code, err, made = run(properties, callbacks)
        if code != 1 or expected not in err or made:
            failures.append(f"{expected!r}: exit {code}, wrote files: {made}, stderr: {err.strip()}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
