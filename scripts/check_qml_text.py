#!/usr/bin/env python3
"""Fails when a QML file of ui/ uses a bare text element.

Qt's Text and Label read their text as markup by default (AutoText), so
outside data could restyle the window or load remote images. Every text goes
through BText, which forces plain text; BText.qml is the one file that may
name the bare element.
"""
import pathlib
import re
import sys

BARE = re.compile(r"(?<!\w)(?:[A-Za-z_]\w*\.)?(Text|Label)\s*\{")
ALLOWED = {"BText.qml"}


def faults_in(path):
    faults = []
    for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
        code = line.split("//", 1)[0]
        if BARE.search(code):
            faults.append(f"{path}:{number}: use BText, not a bare {BARE.search(code).group(1)}")
    return faults


def main(argv):
    root = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "ui"
    faults = []
    for path in sorted(root.rglob("*.qml")):
        if path.name not in ALLOWED:
            faults += faults_in(path)
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
