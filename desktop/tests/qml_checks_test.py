#!/usr/bin/env python3
"""The QML checks: the plain-text check finds bare text elements, the write
check finds QML writes to application-only properties, and nothing else."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
WRITE_CHECK = sys.argv[2]
REGISTRY = "status_text\tstring\tin\t\t\nproduct_name\tstring\tconstant\tX\t\nselected_tab\tstring\tprivate\tSettings\t\n"
WRITE_CASES = [
    # (QML, refused)
    ('Item { onClicked: root.m.status_text = "x" }', True),
    ("Item { Component.onCompleted: m.product_name= 'y' }", True),
    ('Item { onClicked: root.m.selected_tab = "Market" }', False),
    ('Item { visible: root.m.status_text === "x" }', False),
    ('Item { visible: root.m.status_text == "x" }', False),
    ('Item {\n    // m.status_text = "x"\n}', False),
]
# The same rules where the registry places its names on page models.
PAGED_REGISTRY = "product_name\tstring\tconstant\tX\t\n[pricing]\ncan_review\tbool\tin\tfalse\t\n" \
                 "pricing_scroll_y\tlength\tprivate\t0\t\n"
PAGED_WRITE_CASES = [
    ('Item { onClicked: page.pricing_model.can_review = true }', True),
    ('Item { onClicked: pricing_model.can_review = true }', True),
    ('Item { onClicked: root.m.pricing.can_review = true }', True),
    ('Item { onClicked: root.m.shell.product_name = "y" }', True),
    ("Item { Component.onCompleted: shell_model.product_name= 'y' }", True),
    ('Item { onScrolled: page.pricing_model.pricing_scroll_y = 4 }', False),
    ('Item { enabled: page.pricing_model.can_review === true }', False),
    ('Item {\n    // pricing_model.can_review = true\n}', False),
]
CASES = [
    # (file name, QML, refused)
    ("A.qml", 'Item { Text { text: "x" } }', True),
    ("B.qml", "Item {\n    Label{}\n}", True),
    ("C.qml", "Item { QQ.Text { } }", True),
    ("D.qml", 'Item { BText { text: "x" } }', False),
    ("E.qml", "Item {\n    // Text { } in a comment\n    TextInput { }\n}", False),
    ("BText.qml", "Text { textFormat: Text.PlainText }", False),
]


def refused(name, qml):
    with tempfile.TemporaryDirectory() as folder:
        (pathlib.Path(folder) / name).write_text(qml, encoding="utf-8")
        return subprocess.run([sys.executable, CHECK, folder], capture_output=True).returncode != 0


def write_refused(qml, registry=REGISTRY):
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "p.tsv").write_text(registry, encoding="utf-8")
        (root / "ui").mkdir()
        (root / "ui" / "A.qml").write_text(qml, encoding="utf-8")
        return subprocess.run([sys.executable, WRITE_CHECK, root / "p.tsv", root / "ui"],
                              capture_output=True).returncode != 0


failures = [f"{qml!r}: expected {'refusal' if want else 'pass'}" for qml, want in WRITE_CASES
            if write_refused(qml) != want]
failures += [f"{qml!r} (page models): expected {'refusal' if want else 'pass'}" for qml, want in PAGED_WRITE_CASES
             if write_refused(qml, PAGED_REGISTRY) != want]
failures += [f"{name}: expected {'refusal' if want else 'pass'}" for name, qml, want in CASES
            if refused(name, qml) != want]
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
