#!/usr/bin/env python3
"""Fails when two sources that a unity build can compile in one unit declare
the same file-local name, or when a source opens a namespace to every later
source of its unit.

The batch folders are CMake's own: cmake/BwUnity.cmake writes every batched
source with its target and folder (the folder one below the target's, or
the target's own) to `unity_batches.txt` in a unity tree; the files of
cmake/unity_alone.txt are compiled alone and are not in it. Any two sources
of one batch folder may share a unit once a file of it comes or goes. With
no --batches, the check configures such a tree with every target (tests,
desktop, benchmarks, the fuzz targets' replay programs) in BUILD_DIR
(default build-unity-names/).

It fails on, for each batch folder of two sources or more:
- a name two of its sources declare in the same enclosing namespace, each
  in an unnamed namespace (a function, variable or constant, struct, class,
  union, enum, unscoped enumerator, a test of TEST() and its like), file-
  locally in a named one (a `static` function or variable, a constant: a
  `constexpr` or top-level `const` variable that is neither `inline` nor
  `extern`), or at any namespace scope as an alias (`using X = ...;`). An
  alias repeated word for word is the same declaration, which C++ allows;
  any other repeat is redefined once the two share a unit. A
  using-declaration (`using ns::x;`) is not counted: it names an entity a
  header declares, the same one however it is reached, and this check reads
  no headers;
- a macro a source defines (`#define`) and does not undefine after: it
  reaches every later source of the unit;
- `using namespace ...;` at namespace scope: it changes what every later
  source of the unit finds. The standard's literal namespaces
  (`std::chrono_literals` and the like) are let through: a suffix without a
  leading underscore is the standard's alone, so they bring in nothing a
  source of the tree can declare;
- a declaration in an unnamed namespace it cannot name, so that nothing
  passes unseen (write it in plainer form).

It reads C++ by tokens, not with a compiler: comments, string and character
literals and preprocessor lines are dropped (so the code of every #if branch
is read; of the lines, only each #define and #undef is noted), brackets are matched, class and function bodies are skipped, and
each declaration is named by its first declarator. Overloads count as one
name.

Usage: check_unity_names.py [BUILD_DIR] [--batches FILE] [--root ROOT]
       check_unity_names.py --names FILE   (what it reads of one source)
"""
import re
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|[uUL])?R"(?P<delim>[^()\\\s]{0,16})\()
  | (?P<string>(?:u8|[uUL])?"(?:[^"\\\n]|\\.)*")
  | (?P<char>(?:u8|[uUL])?'(?:[^'\\\n]|\\.)+')
  | (?P<number>\.?[0-9](?:[0-9A-Za-z_.]|'[0-9A-Za-z_]|[eEpP][+-])*)
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<punct>::|->|\.\.\.|.)
""", re.VERBOSE | re.DOTALL)
DIRECTIVE = re.compile(r"[ \t]*#(?:[^\n\\]|\\.)*", re.DOTALL)
MACRO = re.compile(r"[ \t]*#[ \t]*(define|undef)[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
LITERALS_NAMESPACE = re.compile(r"(?:::)?std::(?:literals(?:::\w+_literals)?|\w+_literals)")

SPECIFIERS = {"static", "inline", "constexpr", "consteval", "constinit", "const", "volatile", "extern",
              "thread_local", "typename", "unsigned", "signed"}
CLASS_KEYS = {"struct", "class", "union", "enum"}
# Words a parenthesis follows that name no declarator.
NOT_NAMES = {"alignas", "decltype", "noexcept", "__attribute__", "requires", "explicit", "sizeof", "alignof",
             "void", "bool", "char", "int", "long", "short", "float", "double", "auto"}
# Test macros that each define the class `<suite>_<name>_Test`.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P"}
OPEN = {"(": ")", "[": "]", "{": "}"}


class Token:
    __slots__ = ("kind", "text", "line", "inner")

    def __init__(self, kind, text, line, inner=None):
        self.kind, self.text, self.line, self.inner = kind, text, line, inner


def tokens_of(text, macros=None):
    """The tokens of a C++ source, without comments or preprocessor lines; a
    string or character literal is one `str` token. Each #define and #undef
    is appended to `macros` as (define or undef, name, line)."""
    out = []
    pos, line, line_start = 0, 1, True
    while pos < len(text):
        if line_start:
            directive = DIRECTIVE.match(text, pos)
            if directive:
                macro = MACRO.match(directive.group(0))
                if macro and macros is not None:
                    macros.append((macro.group(1), macro.group(2), line))
                line += directive.group(0).count("\n")
                pos = directive.end()
                continue
        m = TOKEN.match(text, pos)
        kind = "raw" if m.lastgroup == "delim" else m.lastgroup
        end = m.end()
        if kind == "raw":
            close = text.find(")" + m.group("delim") + '"', end)
            if close < 0:
                raise ValueError(f"line {line}: a raw string that does not end")
            end = close + len(m.group("delim")) + 2
        if kind in ("raw", "string", "char"):
            out.append(Token("str", '""', line))
        elif kind in ("ident", "number", "punct"):
            out.append(Token(kind, m.group(0), line))
        newlines = text.count("\n", pos, end)
        if newlines:
            line += newlines
        if kind not in ("space", "comment"):
            line_start = False
        if newlines and kind in ("space", "comment"):
            line_start = True
        pos = end
    return out


def skip_group(toks, i):
    """The index just past the bracket group that opens at `toks[i]`."""
    stack = [OPEN[toks[i].text]]
    i += 1
    while stack:
        if i >= len(toks):
            raise ValueError(f"line {toks[-1].line}: a bracket that does not close")
        t = toks[i]
        if t.kind == "punct":
            if t.text in OPEN:
                stack.append(OPEN[t.text])
            elif t.text in (")", "]", "}"):
                if t.text != stack[-1]:
                    raise ValueError(f"line {t.line}: `{t.text}` where `{stack[-1]}` closes a group")
                stack.pop()
        i += 1
    return i


def skip_angles(toks, i):
    """The index just past the template argument list that opens at `toks[i]`."""
    depth = 0
    while i < len(toks):
        t = toks[i]
        if t.kind == "punct" and t.text in OPEN:
            i = skip_group(toks, i)
            continue
        if t.text == "<":
            depth += 1
        elif t.text == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif t.text in (";", "}"):
            break
        i += 1
    raise ValueError(f"line {toks[min(i, len(toks) - 1)].line}: a template argument list that does not close")


class Source:
    def __init__(self):
        self.names = []  # (qualified name, what, line, what it stands for: an alias's target)
        self.directives = []  # (namespace, line)
        self.unread = []  # (line, the declaration's first tokens)
        self.macros = []  # (name, line): defined and not undefined after


def read_source(text):
    source = Source()
    macros = []
    toks = tokens_of(text, macros)
    end = read_scope(toks, 0, [], False, source)
    if end != len(toks):
        raise ValueError(f"line {toks[end].line}: a `}}` that closes nothing")
    defined = {}
    for kind, name, line in macros:
        if kind == "define":
            defined.setdefault(name, line)
        else:
            defined.pop(name, None)
    source.macros = sorted(defined.items(), key=lambda item: item[1])
    return source


def read_scope(toks, i, path, anonymous, source):
    """Reads one namespace scope's declarations from `toks[i]` to its
    closing brace (or the end); returns that brace's index."""
    while i < len(toks):
        t = toks[i]
        if t.text == "}":
            return i
        if t.text == ";":
            i += 1
        elif t.text == "namespace" or (t.text == "inline" and i + 1 < len(toks) and toks[i + 1].text == "namespace"):
            i = read_namespace(toks, i + (t.text == "inline"), path, anonymous, source)
        elif t.text == "extern" and i + 2 < len(toks) and toks[i + 1].kind == "str" and toks[i + 2].text == "{":
            i = past_close(toks, read_scope(toks, i + 3, path, anonymous, source))
        elif t.text == "using":
            i = read_using(toks, i, path, source)
        else:
            i = read_declaration(toks, i, path, anonymous, source)
    return i


def past_close(toks, i):
    if i >= len(toks):
        raise ValueError(f"line {toks[-1].line}: a brace that does not close")
    return i + 1


def read_namespace(toks, i, path, anonymous, source):
    j = i + 1
    names = []
    while j < len(toks) and toks[j].text not in ("{", "=", ";"):
        if toks[j].kind == "ident" and toks[j].text != "inline":
            names.append(toks[j].text)
        j += 1
    if j >= len(toks) or toks[j].text != "{":
        # A namespace alias names a namespace again: nothing to redefine.
        while j < len(toks) and toks[j].text != ";":
            j += 1
        return j + 1
    if names:
        return past_close(toks, read_scope(toks, j + 1, path + names, anonymous, source))
    return past_close(toks, read_scope(toks, j + 1, path, True, source))


def read_using(toks, i, path, source):
    line = toks[i].line
    j = i + 1
    while j < len(toks) and toks[j].text != ";":
        j = skip_group(toks, j) if toks[j].kind == "punct" and toks[j].text in OPEN else j + 1
    words = [t.text for t in toks[i + 1:j]]
    if words and words[0] in ("namespace", "enum"):
        opened = "".join(words[1:])
        if not (words[0] == "namespace" and LITERALS_NAMESPACE.fullmatch(opened)):
            source.directives.append((f"using {words[0]} {opened}", line))
    elif len(words) >= 2 and words[1] == "=":
        source.names.append(("::".join(path + [words[0]]), "alias", line, " ".join(words[2:])))
    # A using-declaration (`using ns::x;`) names what a header declares: the
    # same entity however it is reached, which this check does not follow.
    return j + 1


def read_declaration(toks, i, path, anonymous, source):
    """Reads one declaration or definition at namespace scope; returns the
    index just past it."""
    start, line = i, toks[i].line
    if toks[i].kind == "ident" and re.fullmatch(r"[A-Z][A-Z0-9_]*", toks[i].text) and \
            i + 1 < len(toks) and toks[i + 1].text == "(":
        return read_macro_use(toks, i, path, anonymous, source)
    head = []  # the tokens before the initializer; each bracket group as one token
    body = None  # a class's or enum's body
    parameters = initialized = defined = False
    while i < len(toks):
        t = toks[i]
        if t.text == ";":
            i += 1
            break
        if t.text == "}":
            break  # a scope ends without a `;`: so does the declaration
        if initialized:
            i = skip_group(toks, i) if t.kind == "punct" and t.text in OPEN else i + 1
            continue
        if t.text == "template" and not head and i + 1 < len(toks) and toks[i + 1].text == "<":
            i = skip_angles(toks, i + 1)
        elif t.text == "operator":
            i = read_operator_name(toks, i, head)
        elif t.text == "<" and head and head[-1].kind == "ident":
            i = skip_angles(toks, i)
            head.append(Token("group", "<>", t.line))
        elif t.text == "=":
            initialized = True
            i += 1
        elif t.text == "{":
            close = skip_group(toks, i)
            if not parameters and is_class_head(head):
                body = toks[i + 1:close - 1]
                head.append(Token("group", "{}", t.line))
            elif parameters:
                defined = True
                i = close
                break  # a function's body ends its definition
            i = close
        elif t.kind == "punct" and t.text in ("(", "["):
            close = skip_group(toks, i)
            inner = toks[i + 1:close - 1]
            if t.text == "[":
                head.append(Token("group", "[]", t.line, inner))
            elif head and head[-1].text in NOT_NAMES:
                head.append(Token("group", "(skip)", t.line, inner))
            else:
                parameters = True
                head.append(Token("group", "()", t.line, inner))
            i = close
        else:
            head.append(t)
            i += 1
    if anonymous:
        named = names_of(head, body, defined)
        if named is None:
            source.unread.append((line, " ".join(t.text for t in toks[start:min(i, start + 10)])))
        for name, what in named or []:
            source.names.append(("::".join(path + [name]), what, line, None))
    else:
        for name, what in internal_names(head, body, defined):
            source.names.append(("::".join(path + [name]), what, line, None))
    return i


def internal_names(head, body, defined):
    """What a declaration in a named namespace (or none) declares that its
    source alone sees: a `static` function or variable, or a constant (a
    variable `constexpr` or `const` at its top level, neither `inline` nor
    `extern`)."""
    words = [t.text for t in head]
    if is_class_head(head) or "extern" in words:
        return []
    named = names_of(head, body, defined) or []
    if "static" in words:
        return [(name, "static " + what) for name, what in named if what != "static_assert"]
    if "inline" in words:
        return []
    pointer = max((k for k, w in enumerate(words) if w in ("*", "&", "&&")), default=-1)
    constant = "constexpr" in words or "const" in words[pointer + 1:]
    return [(name, "constant") for name, what in named if what == "variable" and constant]


def read_macro_use(toks, i, path, anonymous, source):
    close = skip_group(toks, i + 1)
    args = [t.text for t in toks[i + 2:close - 1]]
    if anonymous and toks[i].text in TEST_MACROS and len(args) == 3 and args[1] == ",":
        source.names.append(("::".join(path + [f"{args[0]}_{args[2]}_Test"]), "test", toks[i].line, None))
    if close < len(toks) and toks[close].text == "{":
        return skip_group(toks, close)
    if close < len(toks) and toks[close].text in ("->", "."):
        # A use that goes on as an expression: BENCHMARK(f)->Arg(1);
        while close < len(toks) and toks[close].text != ";":
            close = skip_group(toks, close) if toks[close].text in OPEN else close + 1
    return close


def read_operator_name(toks, i, head):
    """Appends `operator<symbols>` as one word; returns the index of its
    parameters."""
    j = i + 1
    if j + 1 < len(toks) and toks[j].text in ("(", "[") and toks[j + 1].text in (")", "]"):
        j += 2  # operator() and operator[]
    while j < len(toks) and toks[j].text not in ("(", ";", "{"):
        j += 1
    head.append(Token("ident", "operator" + "".join(t.text for t in toks[i + 1:j]), toks[i].line))
    return j


def is_class_head(head):
    words = [t.text for t in head if t.text not in SPECIFIERS and t.text != "[]"]
    return bool(words) and words[0] in CLASS_KEYS


def names_of(head, body, defined):
    """The names a declaration declares, each with what it is: [] for one
    that declares none (an out-of-line member, `static_assert`), None for
    one this check cannot read."""
    words = [t for t in head if t.text not in SPECIFIERS and t.text != "[]"]
    if not words:
        return None
    if words[0].text == "static_assert":
        return []
    if words[0].text in CLASS_KEYS and (body is not None or len(words) <= 3):
        return class_names(words, body)
    if words[0].text == "typedef":
        idents = [t for t in words if t.kind == "ident"]
        return [(idents[-1].text, "typedef")] if len(idents) > 1 else None
    for k, t in enumerate(words):
        if t.text in ("()", "(skip)") and t.inner and t.inner[0].text in ("*", "&"):
            # A pointer declared in parentheses: `void (*handler(int))(int)`.
            return inner_declarator(t.inner)
        if t.text == "()":
            return declarator(words, k, "function" if defined else "declaration")
    return declarator(words, len(words), "variable")


def declarator(words, k, what):
    """The name just before a declaration's parameters or arguments, or,
    with none, its last word."""
    if k < 1 or words[k - 1].kind != "ident":
        return None
    if k >= 2 and words[k - 2].text == "::":
        return []  # a member, or a name declared elsewhere, defined out of line
    return [(words[k - 1].text, what)]


def inner_declarator(inner):
    idents = [t for t in inner if t.kind == "ident" and t.text not in SPECIFIERS]
    return [(idents[0].text, "pointer")] if idents else None


def class_names(words, body):
    kind = words[0].text
    k = 1
    if kind == "enum" and k < len(words) and words[k].text in ("class", "struct"):
        kind, k = "enum class", k + 1
    while k < len(words) and words[k].text in ("()", "(skip)"):
        k += 1  # alignas(8)
    named = k < len(words) and words[k].kind == "ident"
    if named and k + 1 < len(words) and words[k + 1].text == "::":
        return []
    names = [(words[k].text, kind)] if named else []
    if kind == "enum" and body is not None:
        names += [(t.text, "enumerator") for t in enumerators(body)]
    return names if names else None


def enumerators(body):
    out, i, expect = [], 0, True
    while i < len(body):
        t = body[i]
        if t.kind == "punct" and t.text in OPEN:
            i = skip_group(body, i)
            continue
        if expect and t.kind == "ident":
            out.append(t)
            expect = False
        elif t.text == ",":
            expect = True
        i += 1
    return out


def configure(root, build_dir):
    command = ["cmake", "-S", str(root), "-B", str(build_dir), "-G", "Ninja", "-DBW_UNITY_BUILD=ON",
               "-DBW_BUILD_TESTS=ON", "-DBW_BUILD_DESKTOP=ON", "-DBW_BUILD_BENCH=ON", "-DBW_FUZZ_REPLAY=ON"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"check-unity-names: configuring {build_dir} failed:\n{done.stdout}{done.stderr}")
    return build_dir / "unity_batches.txt"


def batch_folders(batches, sources):
    """Each batch folder's sources (those `sources` holds), by (target, folder)."""
    folders = defaultdict(list)
    for line in batches.read_text().splitlines():
        if not line.strip():
            continue
        target, folder, path = line.split("\t")
        if path in sources and path not in folders[(target, folder)]:
            folders[(target, folder)].append(path)
    return {key: paths for key, paths in folders.items() if len(paths) > 1}


def source_files(root):
    done = subprocess.run(["git", "-C", str(root), "ls-files", "--cached", "--others", "--exclude-standard"],
                          capture_output=True, text=True, check=True)
    return {path for path in done.stdout.split() if (root / path).is_file()}


def problems_of(root, folders):
    problems = []
    read = {}
    for (target, folder), paths in sorted(folders.items()):
        where = f"{target} {folder or '(its own folder)'}"
        declared = defaultdict(list)
        for path in paths:
            if path not in read:
                try:
                    read[path] = read_source((root / path).read_text(errors="replace"))
                except ValueError as error:
                    read[path] = None
                    problems.append(f"{path}: cannot be read: {error}")
                    continue
                for opened, line in read[path].directives:
                    problems.append(f"{path}:{line}: `{opened};` at namespace scope reaches every later source "
                                    f"of its unity unit ({where}): name what it uses, or open it inside a "
                                    f"function")
                for line, text in read[path].unread:
                    problems.append(f"{path}:{line}: a declaration in an unnamed namespace that this check "
                                    f"cannot name ({text} ...): write it in plainer form")
                for name, line in read[path].macros:
                    problems.append(f"{path}:{line}: the macro `{name}` is not undefined after its use, so it "
                                    f"reaches every later source of its unity unit ({where}): `#undef {name}` "
                                    f"at the file's end, or write it as a constant")
            if read[path] is None:
                continue
            first = {}
            for name, what, line, stands_for in read[path].names:
                first.setdefault(name, (path, line, what, stands_for))
            for name, place in first.items():
                declared[name].append(place)
        for name, places in sorted(declared.items()):
            meanings = {(what, stands_for) for _, _, what, stands_for in places}
            if len(places) > 1 and not (len(meanings) == 1 and next(iter(meanings))[1] is not None):
                listed = ", ".join(f"{path}:{line} ({what}{' ' + stands_for if stands_for else ''})"
                                   for path, line, what, stands_for in places)
                problems.append(f"{where}: `{name}` is declared file-locally by {len(places)} sources that can "
                                f"share a unity unit: {listed}; use the layer's shared one, or name each for "
                                f"what it is")
    return problems, len(read)


def main(argv):
    args = argv[1:]

    def option(name):
        if name not in args:
            return None
        at = args.index(name)
        value = args[at + 1]
        del args[at:at + 2]
        return value

    one = option("--names")
    if one is not None:
        source = read_source(Path(one).read_text(errors="replace"))
        for name, what, line, stands_for in source.names:
            print(f"{line}: {what} {name}" + (f" = {stands_for}" if stands_for else ""))
        for opened, line in source.directives:
            print(f"{line}: {opened}")
        for line, text in source.unread:
            print(f"{line}: unread: {text}")
        for name, line in source.macros:
            print(f"{line}: macro {name} left defined")
        return 0
    root = Path(option("--root") or Path(__file__).resolve().parent.parent).resolve()
    batches = option("--batches")
    if batches is None:
        batches = configure(root, Path(args[0]).resolve() if args else root / "build-unity-names")
    folders = batch_folders(Path(batches), source_files(root))
    problems, read = problems_of(root, folders)
    for problem in problems:
        print(f"check-unity-names: {problem}")
    if problems:
        return 1
    print(f"check-unity-names: {read} sources in {len(folders)} batch folders: no file-local name declared "
          f"twice in a folder, no namespace opened to a unit, no macro left defined")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
