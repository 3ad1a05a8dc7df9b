#!/usr/bin/env python3
"""Lists product functions that no product source calls.

A function counts when a header of a product layer (core/ platform/ client/
profile/ app/ desktop/, outside tests/) declares or defines it at namespace or
class scope. It counts as called when its name is used in a product source
(C++ or QML) anywhere other than a declaration or definition: followed by a
call's parenthesis or brace, taken by address, passed as a bare argument
(qualified or not), named in a string (Qt's invokeMethod and moc), read from
QML, or so used in a macro's definition.

A heuristic on names, deliberately: one use of a name keeps every function of
that name. Not listed, because they are reached without a textual call:
constructors, destructors, operators, `main`, overrides (their base's name is
what callers use), Qt signals, Q_PROPERTY accessors (moc calls them), deleted
functions and friends.

Declarations inside a test-build-only guard (`#if defined(BW_FAULT_POINTS)` up
to its `#else` or `#endif`) are test code: only test builds compile them.

Output: `path:line: name (called by tests only | called nowhere)`, where tests
are tests/, testing/, bench/ and fuzz/. Exits 1 when it lists anything, unless
--report-only is given.

Usage: list_uncalled.py [--report-only] [--summary] [--root DIR]
"""
import argparse
import pathlib
import re
import sys

PRODUCT_LAYERS = ("core", "platform", "client", "profile", "app", "desktop")
TEST_ROOTS = ("testing", "bench", "fuzz")
QML_ROOTS = ("ui", "desktop")

KEYWORDS = {
    "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "class",
    "co_await", "co_return", "co_yield", "concept", "const", "consteval", "constexpr",
    "constinit", "const_cast", "continue", "decltype", "default", "delete", "do", "double",
    "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept",
    "nullptr", "operator", "private", "protected", "public", "register", "reinterpret_cast",
    "requires", "return", "short", "signed", "sizeof", "static", "static_assert", "static_cast",
    "struct", "switch", "template", "this", "thread_local", "throw", "true", "try", "typedef",
    "typeid", "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "wchar_t",
    "while", "__attribute__",
}
# Words that take a parenthesis of their own inside a declaration.
PAREN_WORDS = {"decltype", "alignas", "noexcept", "requires", "explicit", "__attribute__",
               "sizeof", "alignof"}
SIGNAL_LABELS = {"signals", "Q_SIGNALS"}
ACCESS = {"public", "private", "protected"}

TOKEN = re.compile(
    r"""(?P<ws>\s+)
      | (?P<str>(?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)"
                | (?:u8|u|U|L)?"(?:\\.|[^"\\\n])*"
                | '(?:\\.|[^'\\\n])*')
      | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
      | (?P<id>[A-Za-z_]\w*)
      | (?P<op>::|->|\[\[|\]\]|&&|\|\||<<|>>|[^\w\s])
    """,
    re.VERBOSE,
)
COMMENT_OR_PP = re.compile(
    r"""//[^\n]*|/\*.*?\*/|^[ \t]*\#(?:[^\n\\]|\\.)*(?:\\\n(?:[^\n\\]|\\.)*)*
      | (?:u8|u|U|L)?R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)"|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'""",
    re.VERBOSE | re.DOTALL | re.MULTILINE,
)
IDENT = re.compile(r"^[A-Za-z_]\w*$")
# A macro's replacement text, to its last continued line: a call written
# there is made wherever the macro is used.
MACRO_BODY = re.compile(r"^[ \t]*\#[ \t]*define[ \t]+\w+(?:\([^)\n]*\))?((?:[^\n\\]|\\.)*(?:\\\n(?:[^\n\\]|\\.)*)*)",
                        re.MULTILINE)
BARE_BEFORE = (",", "(", "=", "return", "{")
BARE_AFTER = (",", ")", ";", "}")
# Macros that only test builds define (see profile/CMakeLists.txt).
TEST_BUILD_GUARDS = {"BW_FAULT_POINTS"}
GUARD_OPEN = re.compile(r"^\s*#\s*(?:ifdef\s+(\w+)|if\s+defined\s*\(?\s*(\w+)\s*\)?\s*$|if(?:n?def)?\b)")


class Tok:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line


def strip_comments(text):
    """Blanks comments and preprocessor lines, keeping strings and line numbers."""
    def repl(m):
        s = m.group(0)
        if s.startswith('"') or s.startswith("'") or s[:1] in "uULR" and '"' in s[:4]:
            return s
        return re.sub(r"[^\n]", " ", s)
    return COMMENT_OR_PP.sub(repl, text)


def test_build_lines(text):
    """Line numbers inside a test-build-only guard's first branch."""
    lines, stack = set(), []   # stack: True where the open #if is such a guard's live branch
    for number, line in enumerate(text.split("\n"), 1):
        m = GUARD_OPEN.match(line)
        if m:
            stack.append((m.group(1) or m.group(2)) in TEST_BUILD_GUARDS)
        elif re.match(r"^\s*#\s*(?:else|elif)\b", line) and stack:
            stack[-1] = False
        elif re.match(r"^\s*#\s*endif\b", line) and stack:
            stack.pop()
        elif any(stack):
            lines.add(number)
    return lines


def tokenize(text):
    text = strip_comments(text)
    toks, line = [], 1
    for m in TOKEN.finditer(text):
        kind = m.lastgroup if m.lastgroup != "delim" else "str"
        s = m.group(0)
        if m.group("ws") is not None:
            kind = "ws"
        elif m.group("str") is not None:
            kind = "str"
        elif m.group("num") is not None:
            kind = "num"
        elif m.group("id") is not None:
            kind = "id"
        else:
            kind = "op"
        if kind != "ws":
            toks.append(Tok(kind, s, line))
        line += s.count("\n")
    return toks


def matching(toks, i, open_, close):
    """Index of the token closing the group opened at i (or the end)."""
    depth = 0
    for j in range(i, len(toks)):
        t = toks[j].text
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return j
    return len(toks) - 1


class Decl:
    __slots__ = ("name", "line", "index", "listed")

    def __init__(self, name, line, index, listed):
        self.name, self.line, self.index, self.listed = name, line, index, listed


def is_macro(text):
    return re.fullmatch(r"[A-Z][A-Z0-9_]*", text) is not None


def declared_function(toks, stmt, class_name):
    """(index of the declared name, listed?) for a statement, or None.

    `stmt` holds token indices at paren/brace depth 0 of one statement.
    """
    words = [toks[i].text for i in stmt]
    if not words:
        return None
    first = words[0]
    if first in ("using", "typedef", "static_assert", "friend", "namespace", "return"):
        return None
    angle = 0
    k = 0
    while k < len(stmt):
        t = words[k]
        if t == "template":
            k += 1
            continue
        if t == "operator":
            return ("operator", False)
        if t == "=" and angle == 0:
            return None
        if t == "<":
            angle += 1
        elif t == ">" and angle > 0:
            angle -= 1
        elif t == ">>" and angle > 0:
            angle = max(0, angle - 2)
        elif t == "(" and angle == 0:
            prev = words[k - 1] if k > 0 else ""
            if prev in PAREN_WORDS:
                k += 1
                continue
            if k == 0 or not IDENT.match(prev) or prev in KEYWORDS:
                return None
            name_at = stmt[k - 1]
            before = words[k - 2] if k >= 2 else ""
            if before == "~" or prev == class_name or prev == "main":
                return (name_at, False)
            if before == "::" and k >= 3 and words[k - 3] == prev:
                return (name_at, False)  # an out-of-line constructor
            if is_macro(prev) and k == 1:
                return None  # a macro's use, not a declaration
            return (name_at, True)
        k += 1
    return None


def parse(toks):
    """Declarations and definitions of functions at namespace or class scope.

    Returns (decls, moc_names): moc_names are the Q_PROPERTY accessors.
    """
    decls, moc_names = [], set()
    # Scope stack of ("ns" | "class", class name, in a signals section)
    scopes = [["ns", None, False]]
    i, n = 0, len(toks)
    stmt = []      # token indices at depth 0 of the statement being read
    func = None    # (name index, listed) once the statement is a function
    init_list = False
    invokable = False

    def end_statement():
        nonlocal stmt, func, init_list, invokable
        if func is not None and func[0] != "operator" and decls:
            # What follows the parameters: an override is reached through its base, and a
            # deleted function is never called.
            rest = [toks[k].text for k in stmt if k > func[0]]
            if "override" in rest or "final" in rest or ("=" in rest and "delete" in rest):
                decls[-1].listed = False
        stmt, func, init_list, invokable = [], None, False, False

    while i < n:
        t = toks[i]
        s = t.text
        scope = scopes[-1]
        if not stmt:
            if s in ACCESS or s in SIGNAL_LABELS or s in ("slots", "Q_SLOTS"):
                j = i
                while j < n and toks[j].text != ":" and j - i < 3:
                    j += 1
                if j < n and toks[j].text == ":" and toks[j].text != "::":
                    if scope[0] == "class":
                        scope[2] = any(toks[m].text in SIGNAL_LABELS for m in range(i, j))
                    i = j + 1
                    continue
            if s == "Q_PROPERTY" and i + 1 < n and toks[i + 1].text == "(":
                close = matching(toks, i + 1, "(", ")")
                body = [x.text for x in toks[i + 2:close]]
                for a, b in zip(body, body[1:]):
                    if a in ("READ", "WRITE", "RESET", "NOTIFY", "BINDABLE"):
                        moc_names.add(b)
                i = close + 1
                continue
            if t.kind == "id" and is_macro(s) and s.startswith(("Q_", "QML_")) or s == ";":
                if s == "Q_INVOKABLE":
                    invokable = True
                if i + 1 < n and toks[i + 1].text == "(" and s != "Q_INVOKABLE":
                    i = matching(toks, i + 1, "(", ")") + 1
                else:
                    i += 1
                continue
            if t.kind == "id" and is_macro(s) and i + 1 < n and toks[i + 1].text == "(":
                # A project macro at statement start declares nothing we list.
                close = matching(toks, i + 1, "(", ")")
                i = close + 1
                if i < n and toks[i].text == ";":
                    i += 1
                continue
        if s == "}":
            # The end of the enclosing scope.
            if len(scopes) > 1:
                popped = scopes.pop()
                end_statement()
                i += 1
                if popped[0] == "class":
                    # `} name;` after a class body declares a variable
                    while i < n and toks[i].text not in (";", "}", "{"):
                        i += 1
                    if i < n and toks[i].text == ";":
                        i += 1
                continue
            i += 1
            continue
        if s == ";":
            end_statement()
            i += 1
            continue
        if s == "[[":
            i = matching(toks, i, "[[", "]]") + 1
            continue
        if s == "(" or s == "[":
            if func is None and s == "(":
                stmt.append(i)
                func = declared_function(toks, stmt, scope[1])
                if func is not None:
                    if func[0] != "operator":
                        decls.append(Decl(toks[func[0]].text, toks[func[0]].line, func[0],
                                          func[1] and not scope[2]))
                    stmt.pop()
            close = matching(toks, i, s, ")" if s == "(" else "]")
            stmt.append(i)
            stmt.append(close)
            i = close + 1
            continue
        if s == ":" and func is not None:
            init_list = True
            stmt.append(i)
            i += 1
            continue
        if s == "{":
            words = [toks[k].text for k in stmt]
            if func is not None:
                prev = toks[i - 1]
                if init_list and (prev.kind == "id" or prev.text == ">"):
                    i = matching(toks, i, "{", "}") + 1  # a member initializer
                    continue
                i = matching(toks, i, "{", "}") + 1      # the function's body
                end_statement()
                continue
            if words[:1] == ["namespace"] or words[:2] == ["inline", "namespace"] \
                    or words == ["extern"]:
                scopes.append(["ns", None, False])
                end_statement()
                i += 1
                continue
            kinds = [w for w in words if w in ("class", "struct", "union", "enum")]
            if kinds and "=" not in words and "(" not in words:
                if kinds[0] == "enum":
                    i = matching(toks, i, "{", "}") + 1
                    continue
                name = None
                for k, w in enumerate(words):
                    if w in ("class", "struct", "union"):
                        later = [x for x in words[k + 1:] if IDENT.match(x)
                                 and x not in KEYWORDS and not is_macro(x)]
                        name = later[0] if later else None
                        if name is None:
                            later = [x for x in words[k + 1:] if IDENT.match(x)]
                            name = later[0] if later else None
                        break
                # `template <...> struct X<...> : Base {`: the name is the first word after
                # the keyword that is not an attribute-like macro.
                scopes.append(["class", name, False])
                end_statement()
                i += 1
                continue
            # An initializer's braces: part of the statement.
            close = matching(toks, i, "{", "}")
            stmt.append(i)
            stmt.append(close)
            i = close + 1
            continue
        stmt.append(i)
        i += 1
    return decls, moc_names


def classify(rel):
    parts = rel.parts
    if parts[0] in TEST_ROOTS or "tests" in parts:
        return "test"
    if parts[0] in PRODUCT_LAYERS or parts[0] == "ui":
        return "product"
    return None


def uses(toks, skip):
    """Names used in a C++ source, other than at the declaration sites in `skip`."""
    found = set()
    for i, t in enumerate(toks):
        if t.kind == "str":
            body = re.sub(r'^(?:u8|u|U|L)?"|"$', "", t.text)
            if IDENT.match(body):
                found.add(body)
            continue
        if t.kind != "id" or i in skip:
            continue
        nxt = toks[i + 1].text if i + 1 < len(toks) else ""
        prev = toks[i - 1].text if i > 0 else ""
        if nxt in ("(", "{", "<"):
            found.add(t.text)
        elif prev == "&" or (prev == "::" and i >= 3 and toks[i - 3].text == "&"):
            found.add(t.text)
        elif prev in BARE_BEFORE and nxt in BARE_AFTER:
            found.add(t.text)
        elif prev == "::" and nxt in BARE_AFTER and before_qualifier(toks, i) in BARE_BEFORE:
            found.add(t.text)  # `f(Kind::of, x)`: a qualified name passed bare
    return found


def before_qualifier(toks, i):
    """The token before the qualifier of the name at `i` (`A::b::` in `A::b::c`)."""
    k = i - 1
    while k >= 1 and toks[k].text == "::" and toks[k - 1].kind == "id":
        k -= 2
    if k >= 0 and toks[k].text == "::":
        k -= 1
    return toks[k].text if k >= 0 else ""


def macro_uses(text):
    """Names used in the replacement texts of the macros a source defines."""
    found = set()
    for m in MACRO_BODY.finditer(text):
        found |= uses(tokenize(m.group(1).replace("\\\n", " \n")), set())
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent))
    ap.add_argument("--report-only", action="store_true",
                    help="print the list but exit 0")
    ap.add_argument("--fail-on-uncalled", action="store_true",
                    help="print the list; exit 1 only when a function is called nowhere")
    ap.add_argument("--summary", action="store_true", help="end with the counts of each kind")
    args = ap.parse_args()
    root = pathlib.Path(args.root)

    files = []
    for top in PRODUCT_LAYERS + TEST_ROOTS + ("ui",):
        d = root / top
        if d.is_dir():
            files += [p for p in d.rglob("*") if p.suffix in (".h", ".hpp", ".cpp", ".cc", ".qml")
                      and p.is_file()]
    listed = []   # (rel, Decl)
    product_uses, test_uses = set(), set()
    for path in sorted(files):
        rel = path.relative_to(root)
        kind = classify(rel)
        if kind is None:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        target = product_uses if kind == "product" else test_uses
        if path.suffix == ".qml":
            target.update(re.findall(r"[A-Za-z_]\w*", strip_comments(text)))
            continue
        toks = tokenize(text)
        decls, moc_names = parse(toks)
        target.update(moc_names)
        skip = {d.index for d in decls}
        target.update(uses(toks, skip))
        target.update(macro_uses(text))
        if kind == "product" and path.suffix in (".h", ".hpp"):
            guarded = test_build_lines(text)
            listed += [(rel, d) for d in decls if d.listed and d.line not in guarded]

    out, nowhere, tests_only = [], 0, 0
    for rel, d in listed:
        if d.name in product_uses:
            continue
        if d.name in test_uses:
            tests_only += 1
            out.append(f"{rel}:{d.line}: {d.name} (called by tests only)")
        else:
            nowhere += 1
            out.append(f"{rel}:{d.line}: {d.name} (called nowhere)")
    for line in out:
        print(line)
    if args.summary:
        print(f"{nowhere} called nowhere, {tests_only} called by tests only")
    if args.fail_on_uncalled:
        return 1 if nowhere else 0
    return 1 if out and not args.report_only else 0


if __name__ == "__main__":
    sys.exit(main())
