#!/usr/bin/env python3
"""Fails when product code passes an error on by hand where BW_TRY serves.

A failure passed on unchanged is written `BW_TRY(auto x, expr);` or
`BW_TRY_STATUS(expr);`, and one passed on as the caller's error type
`BW_TRY_AS(storage_error, auto x, expr);` (core/util/result.h), the
converter named once in the function when it needs more than the error. The
hand forms stay only at the places scripts/early_returns_kept.txt names:
each line a file, the function the place is in, the name it checks (` xN`
for N places of that name in that function) and one of the tags below for
why BW_TRY does not serve there. They are, in any layout (one line, braced,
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

A result checked so and then returned or handed on whole (`return x;`,
`f(std::move(x))`) is refused whatever its entry says: BW_TRY declares its
value, and the value is what is returned.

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

# Why a hand form stays: the only reasons an entry may give.
TAGS = {
    "reassigned": "the result is assigned again after its check and checked again (in a loop or a fold too)",
    "checked-later": "the failure is checked only after a step that has to come first",
    "acted-on": "the failure is acted on (a file removed, a store distrusted, a rollback) before it is passed on",
    "kind-handled": "one kind of error is handled or passed over, the rest passed on",
    "handed-in": "the result is the caller's, handed in by const reference, and checked in place",
    "outcome": "the failure ends here: it becomes the step's outcome (a value, a shown text), not a failure",
}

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
    """(start, end, name) of each hand-written pass-on in flattened text."""
    for form in HAND_FORMS:
        for m in form.finditer(flat):
            names = [g for g in m.groups() if g]
            if len(set(names)) == 1:
                yield m.start(), m.end(), names[0]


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
    """(start, end, name) of each failure passed on with more than its error,
    right after its result's check."""
    for m in CHECKED_CALL.finditer(flat):
        name = m.group(2)
        if m.group(1) and m.group(1) != name:
            continue
        args, end = arguments(flat, m.end())
        closing = "};" if m.group(3) else ";"
        errors = {f"{name}.error()", f"std::move({name}).error()"}
        if len(args) > 1 and errors & set(args) and flat.startswith(closing, end):
            yield m.start(), end + len(closing), name


# A macro call at namespace scope that no `;` ends (`Q_IMPORT_QML_PLUGIN(X)`).
_MACRO_CALL = re.compile(r"[A-Z_][A-Z0-9_]*\([^()]*\)")
# What opens a scope that holds functions rather than a body: a namespace, an
# extern block, a class, struct, union or enum.
_SCOPE = re.compile(r"(?:(?:inline )?namespace\b|extern\"\"|"
                    r"(?:(?:typedef|static|inline|constexpr|const) )*(?:class|struct|union|enum)\b)")
_FUNCTION_NAME = re.compile(r"((?:~?\w+(?:<[^()]*>)?::)*(?:operator ?[^\w\s(]+|operator\(\)|operator \w+|~?\w+))$")
_NOT_NAMES = {"decltype", "alignas", "__attribute__", "noexcept", "requires", "sizeof", "alignof", "explicit"}


def _without_template_heads(decl):
    """The declaration without leading `template<...>` heads, `[[...]]`
    attributes and upper-case macro calls left without a `;` (`Q_IMPORT_X(Y)`)."""
    while True:
        if decl.startswith("[["):
            decl = decl[decl.find("]]") + 2:]
            continue
        macro = _MACRO_CALL.match(decl)
        if macro:
            decl = decl[macro.end():]
            continue
        if not decl.startswith("template<"):
            return decl
        depth, j = 1, len("template<")
        while j < len(decl) and depth:
            depth += {"<": 1, ">": -1}.get(decl[j], 0)
            j += 1
        decl = decl[j:]


def _opened_by(decl):
    """What the declaration before a `{` at namespace or class scope opens:
    ("scope", ""), ("function", its name), ("member-init", "") for a brace of
    a constructor's initializer list, or ("other", "") for an initializer."""
    d = _without_template_heads(decl)
    if _SCOPE.match(d):
        return "scope", ""
    depth = angle = 0
    j = 0
    while j < len(d):
        c = d[j]
        if c == "(" and depth == 0 and angle == 0:
            m = _FUNCTION_NAME.search(d, 0, j)
            name = m.group(1) if m else ""
            if name == "operator" and d.startswith("()", j):  # operator()(...)
                j += 2
                continue
            if m and name not in _NOT_NAMES:
                if re.search(r"(?<![=!<>])=(?!=)", re.sub(r"operator ?\W+", "", d[:j])):
                    return "other", ""  # a variable's initializer
                close, level = j, 0
                while close < len(d):
                    level += {"(": 1, ")": -1}.get(d[close], 0)
                    if level == 0:
                        break
                    close += 1
                if re.search(r"(?<!:):(?!:)", d[close + 1:]) and re.search(r"[\w>]$", d):
                    return "member-init", ""
                return "function", name
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif c == "<" and depth == 0 and j > 0 and (d[j - 1].isalnum() or d[j - 1] == "_"):
            angle += 1
        elif c == ">" and depth == 0 and angle > 0:
            angle -= 1
        j += 1
    return "other", ""


def functions(flat):
    """(start, end, name) of each function body defined at namespace or class
    scope, the name as its definition spells it (`Class::member`, `member`).
    A lambda or a local class belongs to the function it is written in."""
    spans = []
    frames = [{"kind": "scope", "decl": 0, "parens": 0, "keep": False}]
    for i, c in enumerate(flat):
        frame = frames[-1]
        if frame["kind"] == "scope":
            if c == "(":
                frame["parens"] += 1
            elif c == ")":
                frame["parens"] -= 1
            elif c == ";" and frame["parens"] == 0:
                frame["decl"] = i + 1
            elif c == ":" and frame["parens"] == 0 and re.search(r"(?:^|[;{}:])(?:public|private|protected)$",
                                                                  flat[max(0, i - 12):i]):
                frame["decl"] = i + 1
        if c == "{":
            kind, name = "other", ""
            if frame["kind"] == "scope" and frame["parens"] == 0:
                kind, name = _opened_by(flat[frame["decl"]:i])
            frames.append({"kind": "other" if kind == "member-init" else kind, "name": name, "start": i,
                           "decl": i + 1, "parens": 0, "keep": kind == "member-init"})
        elif c == "}" and len(frames) > 1:
            done = frames.pop()
            if done["kind"] == "function":
                spans.append((done["start"], i, done["name"]))
            if frames[-1]["kind"] == "scope" and not done["keep"]:
                frames[-1]["decl"] = i + 1
    return spans


def returned_whole(flat, start, end, stop, name):
    """Whether the pass-on of `name` at start..end follows right on its
    plain check (not an if-init's) and the result is then returned or handed
    on whole before `stop` (its function's end), not assigned again first."""
    n = re.escape(name)
    check = r"\bif\(!" + n + r"(?:\.ok\(\))?\)\{?"
    if not (re.compile(check).match(flat, start) or re.search(check + "$", flat[max(0, start - 200):start])):
        return False
    use = re.compile(r"\breturn " + n + r";|\breturn std::move\(" + n + r"\);|std::move\(" + n + r"\)(?!\.|->)")
    later = use.search(flat, end, stop)
    return later is not None and re.search(r"(?<![\w.>])" + n + r"=(?!=)", flat[end:later.start()]) is None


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
    """The hand-written places by (path, function, name; `-` outside any
    function), their lines, the lines of those checked and then returned
    whole, and each lambda inside a BW_TRY argument."""
    places, lines, whole, lambdas = Counter(), {}, {}, []
    for path in product_sources(root):
        flat, line_of = flatten((root / path).read_text(errors="replace"))
        spans = functions(flat)
        for start, end, name in [*pass_ons(flat), *passed_with_more(flat)]:
            span = next((x for x in spans if x[0] < start < x[1]), (0, len(flat), ""))
            key = (path, span[2] or "-", name)
            places[key] += 1
            lines.setdefault(key, []).append(line_of[start])
            if returned_whole(flat, start, end, span[1], name):
                whole.setdefault(key, []).append(line_of[start])
        lambdas += [(path, line_of[at]) for at in lambdas_in_try(flat)]
    return places, lines, whole, lambdas


def kept(list_path):
    """The listed places by (path, function, name), and each one's tag; exits
    on a line that is not path, function, name[ xN] and a known tag."""
    places, tags = Counter(), {}
    for number, line in enumerate(list_path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        where = f"check-early-returns: {list_path.name}:{number}:"
        fields = line.split("\t")
        if len(fields) != 4 or not all(f.strip() for f in fields):
            sys.exit(f"{where} a line is path, function, name[ xN] and tag, tab-separated: {line!r}")
        path, function, name, tag = fields
        count = re.fullmatch(r"(.+?)(?: x([1-9][0-9]*))?", name)
        name, n = count.group(1), int(count.group(2) or 1)
        if tag not in TAGS:
            sys.exit(f"{where} `{tag}` is no tag of check_early_returns.py; a tag is one of "
                     + ", ".join(TAGS))
        if (path, function, name) in tags:
            sys.exit(f"{where} {path} {function} `{name}` is named twice; count its places with ` xN`")
        places[(path, function, name)] = n
        tags[(path, function, name)] = tag
    return places, tags


def main():
    root = Path(sys.argv[1]).resolve() if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent
    list_path = root / "scripts" / "early_returns_kept.txt"
    (now, lines, whole, lambdas), (allowed, tags) = found(root), kept(list_path)
    refused = whole
    for key, at in refused.items():
        now[key] -= len(at)
    now = +now
    new = now - allowed
    gone = allowed - now
    for (path, function, name), at in sorted(refused.items()):
        print(f"check-early-returns: {path}:{', '.join(str(x) for x in at)}: `{name}` in {function} is checked and "
              f"then returned or handed on whole; write BW_TRY(auto value, ...) and return the value")
    for (path, function, name), n in sorted(new.items()):
        at = ", ".join(str(x) for x in sorted(lines[(path, function, name)]))
        print(f"check-early-returns: {path}:{at}: `{name}` in {function} is passed on by hand {n} time(s) more "
              f"than {list_path.name} names; write BW_TRY, BW_TRY_STATUS, BW_TRY_AS or BW_TRY_STATUS_AS "
              f"(core/util/result.h), a converter that needs more than the error named once in the function")
    for (path, function, name), n in sorted(gone.items()):
        print(f"check-early-returns: {list_path.name} names {path} {function} `{name}` {n} time(s) more than "
              f"the tree has: take it out of the list")
    for path, line in lambdas:
        print(f"check-early-returns: {path}:{line}: a lambda inside a BW_TRY argument; name the step "
              f"first, then BW_TRY the call")
    if refused or new or gone or lambdas:
        return 1
    by_tag = Counter()
    for key, n in now.items():
        by_tag[tags[key]] += n
    print(f"check-early-returns: {sum(now.values())} hand-written early returns in product code at "
          f"{len(now)} entries of {list_path.name} ("
          + ", ".join(f"{tag} {by_tag[tag]}" for tag in TAGS if by_tag[tag]) + "); no lambda inside a BW_TRY argument")
    return 0


if __name__ == "__main__":
    sys.exit(main())
