#!/usr/bin/env python3
"""Fails when the window's QML writes a property that only the application
writes.

The directions come from desktop/window_properties.tsv: `in` and `constant`
properties are written by the application alone, so a QML assignment to one
of them through its page model (`pricing_model.<name> = ...`, with or without
an id before it), through the window's model (`root.m.pricing.<name> = ...`)
or through a model named `m` is an error. The registry's "[key]" lines name
the page models.

Usage: check_qml_writes.py [PROPERTIES.tsv UI_FOLDER]
"""
import pathlib
import re
import sys

SECTION = re.compile(r"^\[([a-z]+)\]$")
READ_ONLY = {"in", "constant"}


def read_registry(registry):
    """The names only the application writes, and the page models' keys."""
    names, keys = set(), {"shell"}
    for line in pathlib.Path(registry).read_text(encoding="utf-8").split("\n"):
        section = SECTION.match(line)
        if section:
            keys.add(section.group(1))
            continue
        cells = line.split("\t")
        if line.startswith("#") or len(cells) < 3:
            continue
        if cells[2] in READ_ONLY:
            names.add(cells[0])
    return names, keys


def write_pattern(keys):
    models = "|".join(sorted(keys))
    return re.compile(rf"\b(?:m|m\.(?:{models})|(?:{models})_model)\.([a-z][a-z0-9_]*)\s*=(?!=)")


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    registry = argv[1] if len(argv) > 2 else root / "desktop" / "window_properties.tsv"
    folder = pathlib.Path(argv[2]) if len(argv) > 2 else root / "ui"
    read_only, keys = read_registry(registry)
    write = write_pattern(keys)
    faults = []
    for path in sorted(folder.rglob("*.qml")):
        for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            code = line.split("//", 1)[0]
            for match in write.finditer(code):
                if match.group(1) in read_only:
                    faults.append(f"{path}:{number}: QML writes {match.group(1)}, which only the application writes")
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
