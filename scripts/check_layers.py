#!/usr/bin/env python3
"""Fails when an include goes against the layer order.

The rules, checked on every quoted #include of the project's sources:
  1. Layers, in order: core, platform, client, profile, app, then desktop and
     ui (one layer). A layer's files, its tests included, may include only
     its own layer and earlier ones.
  2. Inside a layer listed in FOLDER_ORDERS, the folders follow that order: a
     folder may include only itself and earlier folders of its layer, so no
     two folders of one layer include each other. A folder of such a layer
     missing from its list is an error, so a new folder is placed in the
     order when it is made. Files directly in the layer's root and the
     layer's tests/ are checked by rule 1 only.
  2a. Inside a folder listed in NESTED_ORDERS ("layer/folder[/sub]"), its
     subfolders and "." (the folder's own files) follow that order the same
     way; an entry of such a folder missing from its list is an error.
  2b. At every depth of every layer, listed or not, no two sibling folders
     (a folder's own files counting as one, except a layer's) include each
     other directly or round a longer cycle; each cycle is reported with its
     folders and one include per link. `--measure` counts the cycles and
     two-way pairs at every depth. Every run first tries the folder checks
     on small made-up trees (`--self-test` runs only those).
  3. testing/ is shared test support: it may include core/ and testing/ only
     (its libraries link bw_core alone), except testing/worker_driver/, the
     stand-in for the window, testing/e2e_driver/, the end-to-end
     driver program, testing/sealed_history/, the demonstration's profile
     of sealed history, and testing/earlier_profile/, the profile an earlier
     version kept, which link bw_app and may include layers up to app/. Only tests, benchmarks and fuzz targets may include testing/.
  4. bench/ and fuzz/ are tools and may include anything.
  5. desktop/ (its tests aside) reaches the layers below it through one door:
     of app/, profile/, client/ and platform/ it may include only
     app/interfaces/ (the commands the window sends, the snapshot and views it
     reads, the worker facade and the window's texts), plus core/, whose pure
     records and checks it may use as any layer does. The composition root,
     desktop/startup/run_desktop.cpp, alone wires the real parts.
  6. The door hides what is behind it: app/interfaces/ files include only
     core/ and app/interfaces/, and nothing desktop/ includes (its tests and
     the composition root aside), followed include by include, leaves
     desktop/, ui/, app/interfaces/ and core/. A broken rule names the chain.
  7. profile/'s folders are modules in that order. A module's front header,
     profile/<module>.h, names its public headers: the few that code outside
     the module uses. Outside a module (profile/tests/, the store maker in testing/sealed_history/ and the tools aside)
     code includes only those, each directly or all through the front header;
     the rest of the module's folder is its own, and *_detail.h and *_sql.h
     are never public. A front header includes only its own module's files,
     and inside a module its subfolders follow NESTED_ORDERS["profile/<module>"].
Besides, README.md's layout table names every folder of the source trees
(each layer's tests/ and the per-target folders of fuzz/corpus/ and
fuzz/regressions/ aside), so a new folder gets its line when it is made.
"""
import pathlib
import re
import sys

LAYERS = ["core", "platform", "client", "profile", "app", "desktop", "ui"]
RANK = {name: i for i, name in enumerate(LAYERS)}
RANK["ui"] = RANK["desktop"]
FOLDER_ORDERS = {
    "core": ["util", "json", "protocol", "context", "ownership", "controller", "checkin", "listing",
             "price_authority", "pricing", "listing_update", "dispatch", "premium", "economics"],
    # The aggregates' tables come before open_profile/, which loads them all;
    # operations/ holds the commands run on the open handle, so it follows.
    "profile": ["sqlite", "signed_records", "nonce_store", "store", "side_records", "economics", "context",
                "rental_extensions", "controller", "price_journal", "documents", "automation", "open_profile",
                "backup", "operations", "migration"],
    "app": ["interfaces", "common", "redaction", "presentation", "storage", "pricing", "worker_state", "account",
            "worker", "launch"],
    "desktop": ["texts", "exchange_rates", "view_models", "workspace", "startup"],
}
# Inside a folder below a layer: its subfolders in order, "." for the files
# directly in it. A folder listed here may include only itself and earlier
# entries, and every subfolder it has needs a place.
NESTED_ORDERS = {
    "app/pricing": [".", "cycle_records", "review", "settling", "reconciliation", "apply", "cohort", "automatic",
                    "commands"],
    "app/account": ["controller", "session", ".", "delegated", "rigs", "preparation"],
    "profile/automation": ["tables", "checks", "mutations", "safety_copy", "history"],
    "profile/migration": ["upgrade", "cutover", "import"],
    "profile/open_profile": ["load", "mutation", "handle", "initialization", "credentials"],
    "profile/operations": ["pricing", "send_pacing", "context", "automation",
                           "archive_history", "archive_space", "controller", "economics", "presentation",
                           "session", "."],
    "profile/price_journal": ["entries", "execution", "head", "exchanges", "tables", "archive", "builders"],
    "profile/store": ["errors", "files", "anchors", "schema", "database"],
}
DESKTOP_ROOT = "desktop/startup/run_desktop.cpp"
BELOW_DESKTOP = {"app", "profile", "client", "platform"}
FOLDER_RANKS = {layer: {name: i for i, name in enumerate(order)} for layer, order in FOLDER_ORDERS.items()}
TOOLS = {"bench", "fuzz"}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def parts_of(path):
    return pathlib.PurePosixPath(path).parts


def check_include(source, target, nested=None, folder_ranks=None):
    """The broken rule's text, or None."""
    nested = NESTED_ORDERS if nested is None else nested
    folder_ranks = FOLDER_RANKS if folder_ranks is None else folder_ranks
    src, dst = parts_of(source), parts_of(target)
    if len(dst) < 2:
        return None  # a file beside the source, not a layer path
    top, into = src[0], dst[0]
    if top in TOOLS:
        return None
    is_test = len(src) > 1 and src[1] == "tests"
    if into == "testing":
        if top == "testing" or is_test:
            return None
        return "only tests, benchmarks and fuzz targets may include testing/"
    if into not in RANK:
        return None  # not a project header
    if top == "testing":
        if len(src) > 2 and src[1] in ("worker_driver", "e2e_driver", "sealed_history", "earlier_profile") and RANK[into] <= RANK["app"]:
            return None
        if into != "core":
            return "testing/ may include only core/ and testing/"
        return None
    if top not in RANK:
        return None
    if RANK[into] > RANK[top]:
        return f"layer {top}/ includes the later layer {into}/"
    if top == "desktop" and not is_test and into in BELOW_DESKTOP and source != DESKTOP_ROOT:
        if dst[:2] != ("app", "interfaces"):
            return "desktop/ reaches app/, profile/, client/ and platform/ only through app/interfaces/"
    if top == into and top in folder_ranks and not is_test:
        if len(src) < 3 or len(dst) < 3:
            return None  # a file directly in the layer's root
        ranks = folder_ranks[top]
        folder, used = src[1], dst[1]
        for name in (folder, used):
            if name not in ranks:
                return f"{top}/{name}/ has no place in the {top} folder order"
        if ranks[used] > ranks[folder]:
            return f"{top}/{folder}/ includes the later folder {top}/{used}/"
    step = sibling_step(source, target)
    if step and step[0] in nested:
        folder, here, used = step
        order = nested[folder]
        for name in (here, used):
            if name not in order:
                return f"{entry_text(folder, name)} has no place in the {folder}/ folder order"
        if order.index(used) > order.index(here):
            return f"{entry_text(folder, here)} includes the later {entry_text(folder, used)}"
    return None


def entry_text(folder, name):
    """How a report names one entry of a folder's order."""
    return f"the files directly in {folder}/" if name == "." else f"{folder}/{name}/"


def sibling_step(source, target):
    """Where an include crosses between two entries of one folder: (folder,
    the source's entry, the target's entry), an entry being a subfolder or "."
    for the folder's own files. None inside one folder, across layers, for
    tests, outside the product's layers and for a layer's own files (rule 1
    alone checks those, as in rule 2)."""
    src, dst = parts_of(source), parts_of(target)
    if len(dst) < 2 or src[0] != dst[0] or src[0] not in RANK:
        return None
    if "tests" in src or "tests" in dst:
        return None
    here, there = src[:-1], dst[:-1]
    if here == there:
        return None
    depth = 0
    while depth < min(len(here), len(there)) and here[depth] == there[depth]:
        depth += 1

    def entry(folders):
        return folders[depth] if len(folders) > depth else "."
    if depth == 1 and "." in (entry(here), entry(there)):
        return None
    return "/".join(here[:depth]), entry(here), entry(there)


INTERNAL_NAME = re.compile(r"_(detail|sql)\.h$")


def public_headers(root, includes=None):
    """Per profile/ module, the headers its front header names."""
    includes = project_includes(root) if includes is None else includes
    public = {module: set() for module in FOLDER_RANKS["profile"]}
    for source, _, target in includes:
        src = parts_of(source)
        if len(src) == 2 and src[0] == "profile" and src[1].endswith(".h") and src[1][:-2] in public:
            public[src[1][:-2]].add(target)
    return public


def module_fault(source, target, public):
    """The broken module rule's text, or None: code outside a profile/ module
    (profile/tests/, testing/sealed_history/ and the tools aside) includes only the headers the
    module's front header names; a front header names only its own module's
    public headers; a module includes the front headers of earlier modules
    only."""
    src, dst = parts_of(source), parts_of(target)
    modules = FOLDER_RANKS["profile"]
    # The tests, and the store maker that writes a journal's rows as the tests
    # do, reach inside a module.
    if src[0] in TOOLS or src[:2] in (("profile", "tests"), ("testing", "sealed_history")):
        return None
    front = src[0] == "profile" and len(src) == 2 and src[1][:-2] in modules and src[1].endswith(".h")
    if dst[0] != "profile" or len(dst) < 2:
        return None
    if len(dst) >= 3 and dst[1] in modules:
        if front:
            if dst[1] != src[1][:-2]:
                return "a front header includes only its own module"
            if INTERNAL_NAME.search(target):
                return "a module's *_detail.h and *_sql.h are its own and never public"
            return None
        if src[0] == "profile" and len(src) >= 3 and src[1] == dst[1]:
            return None
        if target in public.get(dst[1], set()):
            return None
        return (f"{target} is profile/{dst[1]}/'s own: outside the module include only the headers "
                f"profile/{dst[1]}.h names")
    if len(dst) == 2 and dst[1].endswith(".h") and dst[1][:-2] in modules:
        used = dst[1][:-2]
        if front:
            return "a front header includes only its own module"
        if src[0] == "profile" and len(src) >= 3 and src[1] in modules:
            if src[1] == used:
                return f"inside profile/{used}/ its files are included directly"
            if modules[used] > modules[src[1]]:
                return f"profile/{src[1]}/ includes the later module profile/{used}/"
    return None


MODULE_SELF_TEST_CASES = [
    # (what, files and the project paths each includes, a text the report must hold or None)
    ("an outsider includes a public header or the front header",
     {"profile/store.h": ["profile/store/a/pub.h"], "profile/store/a/pub.h": ["profile/store/a/own.h"],
      "profile/store/a/own.h": [], "app/x/user.cpp": ["profile/store/a/pub.h", "profile/store.h"]}, None),
    ("an outsider including a module's own header fails",
     {"profile/store.h": ["profile/store/a/pub.h"], "profile/store/a/pub.h": [], "profile/store/a/own.h": [],
      "app/x/user.cpp": ["profile/store/a/own.h"]},
     "profile/store/a/own.h is profile/store/'s own"),
    ("a front header naming a *_sql.h fails",
     {"profile/store.h": ["profile/store/a/rows_sql.h"], "profile/store/a/rows_sql.h": []},
     "never public"),
    ("a module's own files and profile/tests/ reach every header",
     {"profile/store.h": [], "profile/store/a/own.h": [], "profile/store/b/x.cpp": ["profile/store/a/own.h"],
      "profile/tests/store/x_test.cpp": ["profile/store/a/own.h"]}, None),
]


def module_self_test():
    """The module rule on small made-up trees, each with its expected verdict."""
    import tempfile
    failed = 0
    for what, files, expected in MODULE_SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, included in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("".join(f'#include "{path}"\n' for path in included))
            includes = project_includes(root)
            public = public_headers(root, includes)
            report = "\n".join(f"{source}: {fault}" for source, _, target in includes
                               if (fault := module_fault(source, target, public)))
        if not ((not report) if expected is None else expected in report):
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, got:\n{report or 'no fault'}")
    return failed


LAYOUT_TREES = LAYERS + ["testing", "bench", "fuzz", "scripts"]
LAYOUT_ROW = re.compile(r"^\| (`[^|]+`) \|", re.M)


def layout_faults(root):
    """Folders of the source trees that README.md's layout table does not name."""
    named = set()
    for cell in LAYOUT_ROW.findall((root / "README.md").read_text()):
        named.update(re.findall(r"`([^`]+)`", cell))
    faults = []
    for tree in LAYOUT_TREES:
        for path in sorted((root / tree).rglob("*")):
            if not path.is_dir():
                continue
            rel = path.relative_to(root).as_posix() + "/"
            parts = rel.split("/")
            if "tests" in parts or "__pycache__" in parts or "node_modules" in parts:
                continue
            if rel.startswith(("fuzz/corpus/", "fuzz/regressions/")) and len(parts) > 3:
                continue
            if rel not in named:
                faults.append(f"README.md: the layout table does not name {rel}")
    return faults


def project_includes(root):
    """(source, line number, included path) for every quoted include of the
    project's sources under root."""
    found = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if rel.startswith(".") or rel.split("/")[0].startswith("build"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if match:
                found.append((rel, number, match.group(1)))
    return found


def sibling_graphs(includes):
    """Per folder, the include edges between its entries, each with the first
    include that makes it."""
    graphs = {}
    for source, number, target in includes:
        step = sibling_step(source, target)
        if step:
            folder, here, used = step
            graphs.setdefault(folder, {}).setdefault((here, used), f'{source}:{number}: #include "{target}"')
    return graphs


def strong_components(edges):
    """The cycles of one folder's graph: its strongly connected components of
    more than one entry, each sorted (Tarjan's algorithm)."""
    after = {}
    for here, used in edges:
        after.setdefault(here, []).append(used)
        after.setdefault(used, [])
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for next_node in sorted(after[node]):
            if next_node not in index:
                visit(next_node)
                low[node] = min(low[node], low[next_node])
            elif next_node in on_stack:
                low[node] = min(low[node], index[next_node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(after):
        if node not in index:
            visit(node)
    return sorted(found)


def two_way_pairs(edges):
    return sorted((a, b) for a, b in edges if a < b and (b, a) in edges)


def cycle_faults(graphs):
    """One report per cycle between the entries of any folder at any depth:
    the entries it joins and, per edge inside it, one include that makes it."""
    faults = []
    for folder in sorted(graphs):
        edges = graphs[folder]
        for component in strong_components(edges):
            names = ", ".join(entry_text(folder, name) for name in component)
            lines = [f"cycle between {names}:"]
            for (here, used), include in sorted(edges.items()):
                if here in component and used in component:
                    lines.append(f"  {entry_text(folder, here)} -> {entry_text(folder, used)}: {include}")
            faults.append("\n".join(lines))
    return faults


def place_faults(root, nested=None):
    """Entries of a folder in NESTED_ORDERS that its order does not place."""
    nested = NESTED_ORDERS if nested is None else nested
    faults = []
    for folder, order in sorted(nested.items()):
        path = root / folder
        if not path.is_dir():
            continue
        entries = {child.name for child in path.iterdir()
                   if child.is_dir() and child.name not in ("tests", "__pycache__")}
        if any(child.is_file() and child.suffix in SOURCE_SUFFIXES for child in path.iterdir()):
            entries.add(".")
        for name in sorted(entries - set(order)):
            faults.append(f"{entry_text(folder, name)} has no place in the {folder}/ folder order")
    return faults


DOOR = ("app", "interfaces")
DOOR_OPEN = ("core",)
BEHIND_DESKTOP_OPEN = (("desktop",), ("ui",), DOOR, ("core",))


def door_faults(root, includes):
    """Includes that let the window see past app/interfaces/, each with the
    chain that gets there."""
    included = {}
    for source, _, target in includes:
        if parts_of(target)[0] not in RANK or not (root / target).is_file():
            beside = (pathlib.PurePosixPath(source).parent / target).as_posix()
            if not (root / beside).is_file():
                continue  # a system or generated header
            target = beside
        included.setdefault(source, []).append(target)
    faults = []
    for source in sorted(included):
        if parts_of(source)[:2] != DOOR:
            continue
        for target in included[source]:
            dst = parts_of(target)
            if dst[:2] != DOOR and dst[:1] != DOOR_OPEN:
                faults.append(f'{source}: #include "{target}": app/interfaces/ includes only core/ and itself')
    starts = sorted(source for source in included if parts_of(source)[0] == "desktop" and source != DESKTOP_ROOT
                    and "tests" not in parts_of(source))
    came_from = {source: None for source in starts}
    queue = list(reversed(starts))
    while queue:
        source = queue.pop()
        for target in included.get(source, []):
            if target in came_from:
                continue
            came_from[target] = source
            dst = parts_of(target)
            if any(dst[:len(open_part)] == open_part for open_part in BEHIND_DESKTOP_OPEN):
                queue.append(target)
                continue
            chain = [target]
            while came_from[chain[-1]] is not None:
                chain.append(came_from[chain[-1]])
            faults.append(f"{chain[-1]}: reaches {target} behind the door: {' <- '.join(chain)}")
    return faults


DOOR_SELF_TEST_CASES = [
    ("the door over core", {"desktop/a/w.cpp": ["app/interfaces/v.h"], "app/interfaces/v.h": ["core/x/r.h"],
                            "core/x/r.h": []}, None),
    ("the door including a lower layer", {"app/interfaces/v.h": ["profile/p/t.h"], "profile/p/t.h": []},
     "app/interfaces/v.h: #include \"profile/p/t.h\": app/interfaces/ includes only"),
    ("desktop reaching past the door in two steps",
     {"desktop/a/w.cpp": ["desktop/a/w.h"], "desktop/a/w.h": ["app/interfaces/v.h"],
      "app/interfaces/v.h": ["app/presentation/s.h"], "app/presentation/s.h": []},
     "desktop/a/w.h: reaches app/presentation/s.h behind the door: app/presentation/s.h <- app/interfaces/v.h"
     " <- desktop/a/w.h"),
    ("the composition root and desktop's tests wire the real parts",
     {"desktop/startup/run_desktop.cpp": ["app/worker/f.h"], "desktop/tests/t.cpp": ["profile/p/t.h"],
      "app/worker/f.h": [], "profile/p/t.h": []}, None),
]


def door_self_test():
    """The door check on small made-up trees, each with its expected verdict."""
    import tempfile
    failed = 0
    for what, files, expected in DOOR_SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, included in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("".join(f'#include "{path}"\n' for path in included))
            report = "\n".join(door_faults(root, project_includes(root)))
        if not ((not report) if expected is None else expected in report):
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, got:\n{report or 'no fault'}")
    return failed


def tree_faults(root, nested=None, folder_ranks=None, includes=None):
    """Every include against the orders, every unplaced entry and every cycle
    between sibling folders under root (`includes`: root's, when already read)."""
    includes = project_includes(root) if includes is None else includes
    public = public_headers(root, includes)
    faults = []
    for source, number, target in includes:
        fault = (check_include(source, target, nested, folder_ranks) or module_fault(source, target, public))
        if fault:
            faults.append(f'{source}:{number}: #include "{target}": {fault}')
    return faults + place_faults(root, nested) + cycle_faults(sibling_graphs(includes))


def measure(root):
    """Counts every folder's cycles and two-way pairs at every depth."""
    graphs = sibling_graphs(project_includes(root))
    cycles = pairs = 0
    by_depth = {}
    for folder in sorted(graphs):
        edges = graphs[folder]
        components, two_way = strong_components(edges), two_way_pairs(edges)
        depth = folder.count("/") + 1
        tally = by_depth.setdefault(depth, [0, 0, 0])
        tally[0] += 1
        tally[1] += len(components)
        tally[2] += len(two_way)
        cycles += len(components)
        pairs += len(two_way)
        for component in components:
            print(f"{folder}/: cycle of {len(component)}: {', '.join(component)}")
        for here, used in two_way:
            print(f"{folder}/: two-way {here} <-> {used}")
    for depth, (folders, found, two_way) in sorted(by_depth.items()):
        print(f"entries {depth + 1} deep: {folders} folder(s) with links between their entries, {found} cycle(s), "
              f"{two_way} two-way pair(s)")
    print(f"check-layers: {cycles} cycle(s), {pairs} two-way pair(s) between sibling folders")
    return 0


SELF_TEST_CASES = [
    # (what, files and the project paths each includes, nested orders, a text the report must hold or None)
    ("a one-way link passes", {"client/a/x/one.h": ["client/a/y/two.h"], "client/a/y/two.h": []}, {}, None),
    ("a two-way pair deep down fails", {"client/a/x/one.h": ["client/a/y/two.h"], "client/a/y/two.h": ["client/a/x/one.h"]},
     {}, "cycle between client/a/x/, client/a/y/"),
    ("a cycle of three fails", {"platform/p/one.h": ["platform/q/two.h"], "platform/q/two.h": ["platform/r/three.h"],
                                "platform/r/three.h": ["platform/p/one.h"]}, {}, "cycle between platform/p/, platform/q/, platform/r/"),
    ("a folder's own files and a subfolder fail both ways", {"client/a/top.h": ["client/a/x/one.h"], "client/a/x/one.h": ["client/a/top.h"]},
     {}, "cycle between the files directly in client/a/, client/a/x/"),
    ("an include against a nested order fails", {"client/a/x/one.h": ["client/a/y/two.h"], "client/a/y/two.h": []},
     {"client/a": ["x", "y"]}, "client/a/x/ includes the later client/a/y/"),
    ("a subfolder the order does not place fails", {"client/a/x/one.h": [], "client/a/z/three.h": []},
     {"client/a": ["x"]}, "client/a/z/ has no place in the client/a/ folder order"),
    ("a layer's own files are left to the layer rule", {"client/top.h": ["client/a/one.h"], "client/a/one.h": ["client/top.h"]},
     {}, None),
]


def self_test(quiet=False):
    """Runs the folder checks on small trees and expects each case's verdict,
    so that a pass of the real tree is not a check that sees nothing."""
    import tempfile
    failed = 0
    for what, files, nested, expected in SELF_TEST_CASES:
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, included in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text("".join(f'#include "{path}"\n' for path in included))
            # The made-up trees stand outside the real layers' folder orders.
            report = "\n".join(tree_faults(root, nested, folder_ranks={}))
        passed = (not report) if expected is None else expected in report
        if not passed:
            failed += 1
            print(f"self-test: {what}: expected {expected or 'no fault'}, got:\n{report or 'no fault'}")
    if failed:
        print(f"check-layers self-test: {failed} of {len(SELF_TEST_CASES)} case(s) failed", file=sys.stderr)
        return 1
    if not quiet:
        print(f"check-layers self-test: {len(SELF_TEST_CASES)} case(s) pass")
    return 0


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    if "--self-test" in argv:
        return self_test() or (1 if door_self_test() or module_self_test() else 0)
    if "--measure" in argv:
        return measure(root)
    if self_test(quiet=True) or door_self_test() or module_self_test():
        return 1
    includes = project_includes(root)  # one walk of the tree serves both checks
    faults = tree_faults(root, includes=includes) + door_faults(root, includes)
    layout = layout_faults(root)
    for fault in faults + layout:
        print(fault)
    if layout:
        print(f"check-layers: {len(layout)} folder(s) missing from README.md's layout table", file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s) against the layer and folder orders", file=sys.stderr)
    if faults or layout:
        return 1
    print("check-layers: every include follows the layer and folder orders, no folders at any depth include each "
          "other; the layout table names every folder")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
