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
  3. testing/ is shared test support: it may include core/ and testing/ only
     (its libraries link bw_core alone), except testing/worker_driver/, the
     stand-in for the window, and testing/e2e_driver/, the end-to-end
     driver program, which link bw_app and may include layers up to app/. Only tests, benchmarks and fuzz targets may include testing/.
  4. bench/ and fuzz/ are tools and may include anything.
  5. desktop/ (its tests aside) reaches the layers below it through one door:
     of app/, profile/, client/ and platform/ it may include only
     app/interfaces/ (the commands the window sends, the snapshot and views it
     reads, the worker facade and the window's texts), plus core/, whose pure
     records and checks it may use as any layer does. The composition root,
     desktop/startup/run_desktop.cpp, alone wires the real parts.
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
    "profile": ["sqlite", "signed_records", "nonce_store", "price_journal", "price_execution", "anchors",
                "common", "side_records", "economics", "price_journal_head", "documents", "automation",
                "automation_checks", "automation_mutations", "pricing_exchanges", "price_tables",
                "rental_extensions", "context_journal", "controller_tables", "verified_load",
                "journal_archive", "price_journal_builders", "profile_mutation", "handle", "public_egress",
                "safety_copy", "backup", "automation_history", "initialization", "operations", "cutover",
                "copy_import"],
    "app": ["common", "interfaces", "redaction", "presentation", "storage", "pricing", "worker_state", "account",
            "worker", "launch"],
    "desktop": ["texts", "exchange_rates", "view_models", "workspace", "startup"],
}
DESKTOP_ROOT = "desktop/startup/run_desktop.cpp"
BELOW_DESKTOP = {"app", "profile", "client", "platform"}
FOLDER_RANKS = {layer: {name: i for i, name in enumerate(order)} for layer, order in FOLDER_ORDERS.items()}
TOOLS = {"bench", "fuzz"}
SOURCE_SUFFIXES = {".h", ".hpp", ".cpp", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def parts_of(path):
    return pathlib.PurePosixPath(path).parts


def check_include(source, target):
    """The broken rule's text, or None."""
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
        if len(src) > 2 and src[1] in ("worker_driver", "e2e_driver") and RANK[into] <= RANK["app"]:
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
    if top == into and top in FOLDER_RANKS and not is_test:
        if len(src) < 3 or len(dst) < 3:
            return None  # a file directly in the layer's root
        ranks = FOLDER_RANKS[top]
        folder, used = src[1], dst[1]
        for name in (folder, used):
            if name not in ranks:
                return f"{top}/{name}/ has no place in the {top} folder order"
        if ranks[used] > ranks[folder]:
            return f"{top}/{folder}/ includes the later folder {top}/{used}/"
    return None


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


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    faults = []
    for path in sorted(root.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if rel.startswith(".") or rel.split("/")[0].startswith("build"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            fault = check_include(rel, match.group(1))
            if fault:
                faults.append(f"{rel}:{number}: #include \"{match.group(1)}\": {fault}")
    layout = layout_faults(root)
    for fault in faults + layout:
        print(fault)
    if layout:
        print(f"check-layers: {len(layout)} folder(s) missing from README.md's layout table", file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layer order", file=sys.stderr)
    if faults or layout:
        return 1
    print("check-layers: every include follows the layer order; the layout table names every folder")
    return 0


if __name__ == "__main__":
    sys.exit(main())
