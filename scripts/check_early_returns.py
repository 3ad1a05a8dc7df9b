#!/usr/bin/env python3
"""Fails when product code passes an error on by hand where BW_TRY serves.

A failure passed on unchanged is written `BW_TRY(auto x, expr);` or
`BW_TRY_STATUS(expr);`, and one passed on as the caller's error type
`BW_TRY_AS(storage_error, auto x, expr);` (core/util/result.h). The hand form,
`if (!x) return Err{x.error()};` and its like, stays only at the places
scripts/early_returns_kept.txt names (a file and the name it checks, with the
reason), where the checked result is assigned again or used as a result after
its check. A place the list names that the tree no longer has fails too, so
that the list stays true.
"""
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
LAYERS = ("core", "platform", "client", "profile", "app", "desktop")
CONVERTERS = "storage_error|migration_platform_error|controller_transport_error"
HAND_FORMS = [
    re.compile(r"return\s+Err\{(\w+)\.error\(\)\}\s*;"),
    re.compile(r"if \(auto (\w+) = [^;]*; !\1\) return \1;"),
    re.compile(r"return\s+(?:" + CONVERTERS + r")\((\w+)\.error\(\)\)\s*;"),
]


def product_sources():
    out = subprocess.run(["git", "-C", str(ROOT), "ls-files", *LAYERS], capture_output=True, text=True,
                         check=True).stdout.split()
    return [p for p in out if p.endswith((".cpp", ".h")) and "/tests/" not in p]


def found():
    places = Counter()
    for path in product_sources():
        text = (ROOT / path).read_text(errors="replace")
        for form in HAND_FORMS:
            for m in form.finditer(text):
                places[(path, m.group(1))] += 1
    return places


def kept(list_path):
    places = Counter()
    for line in list_path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 3:
            sys.exit(f"check-early-returns: {list_path.name}: a line needs path, name and reason: {line!r}")
        path, name, count = fields[0], fields[1], 1
        if " x" in name:
            name, count = name.split(" x")
        places[(path, name)] += int(count)
    return places


def main():
    list_path = ROOT / "scripts" / "early_returns_kept.txt"
    now, allowed = found(), kept(list_path)
    new = now - allowed
    gone = allowed - now
    for (path, name), n in sorted(new.items()):
        print(f"check-early-returns: {path}: `{name}` is passed on by hand {n} time(s); write BW_TRY, "
              f"BW_TRY_STATUS or BW_TRY_AS (core/util/result.h)")
    for (path, name), n in sorted(gone.items()):
        print(f"check-early-returns: {list_path.name} names {path} `{name}` {n} time(s) more than the tree "
              f"has: take it out of the list")
    if new or gone:
        return 1
    print(f"check-early-returns: {sum(now.values())} hand-written early returns in product code, each named "
          f"in {list_path.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
