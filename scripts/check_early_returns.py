#!/usr/bin/env python3
"""Fails when product code passes an error on by hand where BW_TRY serves.

A failure passed on unchanged is written `BW_TRY(auto x, expr);` or
`BW_TRY_STATUS(expr);`, and one passed on as the caller's error type
`BW_TRY_AS(storage_error, auto x, expr);` (core/util/result.h). The hand forms
stay only at the places scripts/early_returns_kept.txt names (a file and the
name it checks, with the reason). They are, in any layout (one line, braced,
split over lines; `Err` also as `Err<E>`, and `x` a local or a member,
`s.x` or `p->x`):

  return Err{x.error()};            return Err{std::move(x).error()};
  return convert(x.error());        return convert(std::move(x).error());
  return Err{convert(x.error())};   return Err{convert(std::move(x).error())};
  if (!x) return x;                 if (!x.ok()) return x;
  if (!x) return std::move(x);      if (auto x = ...; !x) return x;

and, right after `if (!x)`, `if (!x.ok())` or `if (auto x = ...; !x)`, the
failure passed on with more than its error:

  return f(step, x.error());        return Err{f(step, std::move(x).error(), at)};

The sources read are the product layers' files git knows of: tracked, and
untracked ones not ignored, so that a file not yet added is checked too. A
place the list names that the tree no longer has fails too, so that the list
stays true. A BW_TRY argument holds no lambda: the step is named first and the
macro tries the call, so that a `return` inside it never reads as the macro's.

Usage: check_early_returns.py [ROOT]  (the tree's own root by default; it must be
a git checkout)
"""
import re
import subprocess
import sys
from collections import Counter
from pathlib import Path

LAYERS = ("core", "platform", "client", "profile", "app", "desktop")

# Matched on the text as `flatten` leaves it: no comments, literals or
# directives, and a space only between two word characters.
# A result by its name: a local, or a member reached with `.` or `->`.
_NAME = r"(\w+(?:(?:\.|->)\w+)*)"
_ERROR_OF = r"(?:std::move\(" + _NAME + r"\)|" + _NAME + r")\.error\(\)"
_RESULT = r"(?:std::move\(" + _NAME + r"\)|" + _NAME + r")"
_RETURNED = r"(?:return " + _RESULT + r";|\{return " + _RESULT + r";\})"
_ERR = r"(?:::)?(?:bw::)?Err(?:<[^;(){}]*>)?\{"
_CALLED = r"(?:::)?[A-Za-z_][\w:]*(?:<[^;(){}]*>)?\("
HAND_FORMS = [
    re.compile(r"\breturn ?" + _ERR + _ERROR_OF + r"\};"),
    re.compile(r"\breturn ?" + _CALLED + _ERROR_OF + r"\);"),
    re.compile(r"\breturn ?" + _ERR + _CALLED + _ERROR_OF + r"\)\};"),
    re.compile(r"\bif\(!" + _NAME + r"(?:\.ok\(\))?\)" + _RETURNED),
    re.compile(r"\bif\((?:const )?auto(?:&&|&)? ?(\w+)=[^;]*;!" + _NAME + r"(?:\.ok\(\))?\)" + _RETURNED),
]
# The start of `return f(` or `return Err{f(` right after the check of a result;
# its arguments are read by `arguments`.
CHECKED_CALL = re.compile(r"\bif\((?:(?:const )?auto(?:&&|&)? ?(\w+)=[^;]*;)?!" + _NAME
                          + r"(?:\.ok\(\))?\)\{?return ?(" + _ERR + r")?" + _CALLED)
TRY_CALL = re.compile(r"\bBW_TRY(?:_STATUS)?(?:_AS)?\(")
# `[` after a name, `)` or `]` is a subscript and `[[` an attribute; any other
# bracket pair followed by a parameter list, body, `mutable` or `->` opens a lambda.
LAMBDA = re.compile(r"(?<![\w)\]\[])\[[^\[\]]*\](?:\(|\{|mutable\b|->)")


def flatten(text):
    """The text without comments, string and character literals or preprocessor
    lines, each run of blanks dropped (kept as one space between two word
    characters), and for each character left the line it came from."""
    out, lines = [], []
    i, line, n = 0, 1, len(text)
    at_line_start = True
    pending_space = False

    def put(ch):
        nonlocal pending_space
        if pending_space and out and (out[-1].isalnum() or out[-1] == "_") and (ch.isalnum() or ch == "_"):
            out.append(" ")
            lines.append(line)
        pending_space = False
        out.append(ch)
        lines.append(line)

    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            at_line_start = True
            pending_space = True
            i += 1
            continue
        if c.isspace():
            pending_space = True
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive runs to its last continued line.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    line += 1
                    i += 1
                i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += text.count("\n", i, end)
            i = end
            pending_space = True
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[i:i + 24]) if c in "uULR" else None
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            line += text.count("\n", i, end)
            put('"')
            put('"')
            i = end
            continue
        if c in "\"'" and not (c == "'" and i > 0 and text[i - 1].isalnum()):  # 1'000 is a number
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            put(c)
            put(c)
            i = j + 1
            continue
        put(c)
        i += 1
    return "".join(out), lines


def pass_ons(flat):
    """(position, name) of each hand-written pass-on in flattened text."""
    for form in HAND_FORMS:
        for m in form.finditer(flat):
            names = [g for g in m.groups() if g]
            if len(set(names)) == 1:
                yield m.start(), names[0]


def arguments(flat, at):
    """The top-level arguments of the call whose list opens before `at`, and
    the position after its closing parenthesis."""
    args, depth, start, j = [], 0, at, at
    while j < len(flat):
        c = flat[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                args.append(flat[start:j])
                return args, j + 1
            depth -= 1
        elif c == "," and depth == 0:
            args.append(flat[start:j])
            start = j + 1
        j += 1
    return [], j


def passed_with_more(flat):
    """(position, name) of each failure passed on with more than its error,
    right after its result's check."""
    for m in CHECKED_CALL.finditer(flat):
        name = m.group(2)
        if m.group(1) and m.group(1) != name:
            continue
        args, end = arguments(flat, m.end())
        closing = "};" if m.group(3) else ";"
        errors = {f"{name}.error()", f"std::move({name}).error()"}
        if len(args) > 1 and errors & set(args) and flat.startswith(closing, end):
            yield m.start(), name


def lambdas_in_try(flat):
    """Position of each BW_TRY whose argument opens a lambda."""
    for m in TRY_CALL.finditer(flat):
        depth, j = 1, m.end()
        while j < len(flat) and depth:
            depth += {"(": 1, ")": -1}.get(flat[j], 0)
            j += 1
        if LAMBDA.search(flat, m.end(), j):
            yield m.start()


def product_sources(root):
    """The product layers' sources git knows of, tracked or not yet added
    (ignored files left out); exits with a plain message outside a checkout."""
    try:
        done = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others", "--exclude-standard",
                               "--", *LAYERS], capture_output=True, text=True)
    except OSError as error:
        sys.exit(f"check-early-returns: needs git to list the sources of {root}: {error}")
    if done.returncode != 0:
        sys.exit(f"check-early-returns: {root} is not a git checkout; it needs one to list the sources it checks "
                 f"({done.stderr.strip()})")
    out = sorted(set(done.stdout.splitlines()))
    return [p for p in out if p.endswith((".cpp", ".h")) and "/tests/" not in p and (root / p).is_file()]


def found(root):
    places, lines, lambdas = Counter(), {}, []
    for path in product_sources(root):
        flat, line_of = flatten((root / path).read_text(errors="replace"))
        for at, name in [*pass_ons(flat), *passed_with_more(flat)]:
            places[(path, name)] += 1
            lines.setdefault((path, name), []).append(line_of[at])
        lambdas += [(path, line_of[at]) for at in lambdas_in_try(flat)]
    return places, lines, lambdas


def kept(list_path):
    places = Counter()
    for line in list_path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split("\t")
        if len(fields) < 3 or not fields[2].strip():
            sys.exit(f"check-early-returns: {list_path.name}: a line needs path, name and reason: {line!r}")
        path, name, count = fields[0], fields[1], 1
        if " x" in name:
            name, count = name.split(" x")
        places[(path, name)] += int(count)
    return places


def main():
    root = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    list_path = root / "scripts" / "early_returns_kept.txt"
    (now, lines, lambdas), allowed = found(root), kept(list_path)
    new = now - allowed
    gone = allowed - now
    for (path, name), n in sorted(new.items()):
        at = ", ".join(str(x) for x in sorted(lines[(path, name)]))
        print(f"check-early-returns: {path}:{at}: `{name}` is passed on by hand {n} time(s) more than "
              f"{list_path.name} names; write BW_TRY, BW_TRY_STATUS, BW_TRY_AS or BW_TRY_STATUS_AS "
              f"(core/util/result.h)")
    for (path, name), n in sorted(gone.items()):
        print(f"check-early-returns: {list_path.name} names {path} `{name}` {n} time(s) more than the tree "
              f"has: take it out of the list")
    for path, line in lambdas:
        print(f"check-early-returns: {path}:{line}: a lambda inside a BW_TRY argument; name the step "
              f"first, then BW_TRY the call")
    if new or gone or lambdas:
        return 1
    print(f"check-early-returns: {sum(now.values())} hand-written early returns in product code, each named "
          f"in {list_path.name}; no lambda inside a BW_TRY argument")
    return 0


if __name__ == "__main__":
    sys.exit(main())
