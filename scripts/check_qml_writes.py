#!/usr/bin/env python3
"""Fails when the window's QML writes a property that only the application
writes.

The directions come from desktop/window_properties.tsv: `in` and `constant`
properties are written by the application alone, so a QML assignment
`m.<name> = ...` (or `root.m.<name> = ...`) to one of them is an error.

Usage: check_qml_writes.py [PROPERTIES.tsv UI_FOLDER]
"""
import pathlib
import re
import sys

WRITE = re.compile(r"\bm\.([a-z][a-z0-9_]*)\s*=(?!=)")
READ_ONLY = {"in", "constant"}


def read_only_names(registry):
    names = set()
    for line in pathlib.Path(registry).read_text(encoding="utf-8").split("\n"):
        cells = line.split("\t")
        if line.startswith("#") or len(cells) < 3:
            continue
        if cells[2] in READ_ONLY:
            names.add(cells[0])
    return names


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    registry = argv[1] if len(argv) > 2 else root / "desktop" / "window_properties.tsv"
    folder = pathlib.Path(argv[2]) if len(argv) > 2 else root / "ui"
    read_only = read_only_names(registry)
    faults = []
    for path in sorted(folder.rglob("*.qml")):
        for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            code = line.split("//", 1)[0]
            for match in WRITE.finditer(code):
                if match.group(1) in read_only:
                    faults.append(f"{path}:{number}: QML writes {match.group(1)}, which only the application writes")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
