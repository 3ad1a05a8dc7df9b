#!/usr/bin/env python3
"""The rules of list_uncalled.py on a small tree: what counts as a call, what
is reached without one, and the two kinds it reports.

Usage: list_uncalled_test.py [path/to/list_uncalled.py]
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                      pathlib.Path(__file__).resolve().parent / "list_uncalled.py")

HEADER = """#pragma once
// used_by_comment() in a comment is no call
#include <string>
namespace bw {
int called_by_product(int x);
int called_by_tests_only(int x);
int called_nowhere(int x);
inline int inline_nowhere() { return called_by_product(1); }
int taken_by_address(int x);
int passed_bare(int x);
struct Kinds {
  static int passed_qualified(int x);
  static int qualified_nowhere(int x);
};
int called_in_macro(int x);
int named_in_string();
int used_by_comment();
int read_from_qml();
struct Base {
  virtual ~Base() = default;
  virtual void run() = 0;
  virtual void base_only() = 0;
};
class Widget : public Base {
  Q_OBJECT
  Q_PROPERTY(int level READ level NOTIFY level_changed)
 public:
  Widget();
  explicit Widget(int level);
  void run() override;
  void base_only() final {}
  int level() const { return level_; }
  bool operator==(const Widget&) const = default;
  Widget(const Widget&) = delete;
  void helper_nowhere();
 signals:
  void level_changed();
 public slots:
  void on_click();
 private:
  int level_ = 0;
  std::string text_ = std::string("x");
};
template <class T>
T templated_nowhere(T value);
#if defined(BW_FAULT_POINTS)
void armed_by_tests_only();
#else
void unarmed_nowhere();
#endif
}  // namespace bw
"""

SOURCE = """#include "core/thing/thing.h"
namespace bw {
int called_by_product(int x) { return x; }
int called_by_tests_only(int x) { return x; }
int called_nowhere(int x) { return called_by_product(x); }
int taken_by_address(int x) { return x; }
int passed_bare(int x) { return x; }
int Kinds::passed_qualified(int x) { return x; }
int Kinds::qualified_nowhere(int x) { return x; }
int called_in_macro(int x) { return x; }
#define CALLS_IT(x) \\
  (::bw::called_in_macro(x) + 1)
int named_in_string() { return 0; }
int used_by_comment() { return 0; }
int read_from_qml() { return 0; }
Widget::Widget() = default;
Widget::Widget(int level) : level_(level), text_{"y"} { run(); }
void Widget::run() { auto f = &taken_by_address; (void)f; apply(1, passed_bare); apply(2, ::bw::Kinds::passed_qualified); }
void Widget::helper_nowhere() {}
void Widget::on_click() { invoke("named_in_string"); }
}  // namespace bw
int main() { return 0; }
"""

TEST = """#include "core/thing/thing.h"
int t() { bw::armed_by_tests_only(); return bw::called_by_tests_only(1); }
"""

QML = """Item { onClicked: widget.read_from_qml() }
"""


class ListUncalled(unittest.TestCase):
    def run_on(self, files, *flags):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = pathlib.Path(root, rel)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
            done = subprocess.run([sys.executable, str(SCRIPT), "--root", root, *flags],
                                  capture_output=True, text=True)
            return done.returncode, done.stdout.splitlines()

    def test_lists_each_kind_and_nothing_reached_otherwise(self):
        code, lines = self.run_on({
            "core/thing/thing.h": HEADER,
            "core/thing/thing.cpp": SOURCE,
            "core/tests/thing/thing_test.cpp": TEST,
            "ui/Main.qml": QML,
        })
        self.assertEqual(code, 1)
        names = {line.split(": ")[1] for line in lines}
        self.assertEqual(names, {
            "called_by_tests_only (called by tests only)",
            "called_nowhere (called nowhere)",
            "inline_nowhere (called nowhere)",
            "used_by_comment (called nowhere)",
            "base_only (called nowhere)",
            "helper_nowhere (called nowhere)",
            "on_click (called nowhere)",
            "templated_nowhere (called nowhere)",
            "unarmed_nowhere (called nowhere)",
            "qualified_nowhere (called nowhere)",
        })
        for line in lines:
            self.assertRegex(line, r"^core/thing/thing\.h:\d+: ")

    def test_report_only_prints_and_passes(self):
        code, lines = self.run_on({"core/thing/thing.h": HEADER}, "--report-only", "--summary")
        self.assertEqual(code, 0)
        self.assertTrue(lines[-1].endswith("called by tests only"), lines[-1])

    def test_a_tree_with_every_function_called_passes(self):
        code, lines = self.run_on({
            "core/a/a.h": "namespace bw {\nint one();\n}\n",
            "core/a/a.cpp": "namespace bw {\nint one() { return 1; }\nint two() { return one(); }\n}\n",
        })
        self.assertEqual((code, lines), (0, []))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
