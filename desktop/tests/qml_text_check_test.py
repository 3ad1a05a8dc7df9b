#!/usr/bin/env python3
"""The plain-text check finds bare text elements and nothing else."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]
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


failures = [f"{name}: expected {'refusal' if want else 'pass'}" for name, qml, want in CASES
            if refused(name, qml) != want]
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
