#!/usr/bin/env python3
"""The rules of check_early_returns.py on a small tree: each spelling of a
hand-written pass-on it refuses, the forms it lets through, the list of kept
places (keyed to their function, with a known tag), a result returned whole
after its check, and a lambda inside a BW_TRY argument.

Usage: check_early_returns_test.py [path/to/check_early_returns.py]
"""
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                      pathlib.Path(__file__).resolve().parent / "check_early_returns.py")

KEPT_HEADER = "# path<TAB>function<TAB>name[ xN]<TAB>tag\n"

# Each spelling of a plain pass-on, as a body, and the name it passes on.
SPELLINGS = {
    "Err of the error": ("auto x = f();\nif (!x) return Err{x.error()};", "x"),
    "Err of the moved error": ("auto x = f();\nif (!x) return Err{std::move(x).error()};", "x"),
    "qualified Err": ("auto x = f();\nif (!x.ok()) return ::bw::Err{x.error()};", "x"),
    "any converter": ("auto x = f();\nif (!x) return pricing_step_error(x.error());", "x"),
    "a converter of the moved error": ("auto x = f();\nif (!x) return to_mine(std::move(x).error());", "x"),
    "a qualified converter": ("auto x = f();\nif (!x) return Failure::of(x.error());", "x"),
    "the result returned": ("auto x = f();\nif (!x) return x;", "x"),
    "the result returned after ok()": ("auto x = f();\nif (!x.ok()) return x;", "x"),
    "the result of an if-init returned": ("if (auto x = f(); !x) return x;", "x"),
    "an if-init, ok(), braced": ("if (auto s = f(); !s.ok()) {\n  return s;\n}", "s"),
    "braced": ("auto x = f();\nif (!x) {\n  return Err{x.error()};\n}", "x"),
    "split over lines": ("if (auto x =\n        f(1,\n          2);\n    !x) {\n  return storage_error(\n      x.error());\n}", "x"),
    "return on the next line": ("auto x = f();\nif (!x)\n  return x;", "x"),
    "Err of a converter": ("auto x = f();\nif (!x) return Err{ListingSendFailure::of(x.error())};", "x"),
    "Err of a converter of the moved error, split": (
        "auto x = f();\nif (!x.ok()) {\n  return ::bw::Err{\n      to_mine(std::move(x).error())};\n}", "x"),
    "Err of a converter after an if-init": ("if (auto s = f(); !s) return bw::Err{storage_error_of(s.error())};", "s"),
    "a converter with more than the error": ("auto x = f();\nif (!x) return fail(x.error(), store);", "x"),
    "Err of a converter with more, braced": (
        "auto x = f();\nif (!x.ok()) {\n  return Err{step_failure(control,\n                          std::move(x).error())};\n}",
        "x"),
    "an if-init with more, split": ("if (auto s = f(); !s)\n  return named(run, 2, s.error(),\n               {});", "s"),
    "Err<E> of the error": ("auto x = f();\nif (!x) return Err<ProfileError>{x.error()};", "x"),
    "Err<E> of a converter, qualified": (
        "if (auto s = f(); !s) return ::bw::Err<StorageError>{storage_error_of(std::move(s).error())};", "s"),
    "Err<E> of a converter with more": ("auto x = f();\nif (!x) return Err<E>{fail(step, x.error())};", "x"),
    "a member's result returned": ("if (!state.loaded) return state.loaded;", "state.loaded"),
    "a member's error, through a pointer": ("if (!p->read.ok()) {\n  return Err{std::move(p->read).error()};\n}",
                                            "p->read"),
    "a member's error through a converter": ("if (!a.b.c) return convert(a.b.c.error());", "a.b.c"),
    "the result moved out": ("auto x = f();\nif (!x) return std::move(x);", "x"),
    "a member moved out, braced": ("if (!s.result.ok()) {\n  return std::move(s.result);\n}", "s.result"),
}

# Forms that pass nothing on by hand, or not the checked result.
NOT_PASS_ONS = {
    "the macros": "BW_TRY(auto x, f());\nBW_TRY_STATUS(g());\nBW_TRY_AS(storage_error, auto y, h());",
    "another result returned": "auto x = f();\nif (!x) return y;",
    "a converter of another value": "if (!x) return convert(x.error().kind);",
    "Err of a converter of another value": "if (!x) return Err{convert(x.error().kind)};",
    "more than another value": "if (!x) return convert(step, x.error().kind);",
    "more than another result's error": "if (!x) return convert(step, y.error());",
    "more, not right after the check": "if (!x) {\n  note(x);\n  return convert(step, x.error());\n}",
    "more, and a member of the answer": "if (!x) return convert(step, x.error()).code;",
    "in a comment": "// if (!x) return Err{x.error()};\n/* return to_mine(x.error()); */",
    "in a text": "const char* t = \"if (!x) return x;\";\nconst char* r = R\"(return Err{x.error()};)\";",
    "a macro's own definition": "#define PASS(x) \\\n  if (!x) return Err{x.error()}",
    "another member returned": "if (!s.a) return s.b;",
    "a member of the checked result returned": "if (!x) return x.value;\nif (!x) return std::move(x.value);",
    "Err<E> of a new value": "if (!x) return Err<E>{E::Missing};",
}


def source(body):
    return "namespace bw {\nint f() {\n" + textwrap.indent(body, "  ") + "\n}\n}  // namespace bw\n"


class CheckEarlyReturns(unittest.TestCase):
    def run_on(self, files, kept="", added=None, git=True):
        """Runs the check on a tree of `files` ({path: text}); those in
        `added` (all unless given) are added to git, the rest left untracked."""
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root)
            (path / "scripts").mkdir()
            (path / "scripts" / "early_returns_kept.txt").write_text(KEPT_HEADER + kept)
            for name, text in files.items():
                (path / name).parent.mkdir(parents=True, exist_ok=True)
                (path / name).write_text(text)
            if git:
                subprocess.run(["git", "init", "-q", root], check=True)
                subprocess.run(["git", "-C", root, "add", "--", *(files if added is None else added)], check=True)
            done = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_each_spelling_is_refused_unless_listed(self):
        for name, (body, passed) in SPELLINGS.items():
            with self.subTest(name):
                code, out = self.run_on({"core/a.cpp": source(body)})
                self.assertEqual(code, 1, out)
                self.assertIn(f"core/a.cpp:", out)
                self.assertIn(f"`{passed}` in f is passed on by hand 1 time(s)", out)
                code, out = self.run_on({"core/a.cpp": source(body)}, f"core/a.cpp\tf\t{passed}\treassigned\n")
                self.assertEqual(code, 0, out)

    def test_other_forms_pass(self):
        for name, body in NOT_PASS_ONS.items():
            with self.subTest(name):
                code, out = self.run_on({"app/a.cpp": source(body)})
                self.assertEqual(code, 0, out)
                self.assertIn("0 hand-written early returns", out)

    def test_only_product_code_is_read(self):
        body = SPELLINGS["Err of the error"][0]
        code, out = self.run_on({"app/tests/a_test.cpp": source(body), "testing/fake.cpp": source(body),
                                 "profile/a.txt": source(body)})
        self.assertEqual(code, 0, out)

    def test_a_file_not_yet_added_is_read_and_an_ignored_one_is_not(self):
        body = SPELLINGS["Err of the error"][0]
        code, out = self.run_on({"core/new.cpp": source(body), "core/old.cpp": source("int g();")},
                                added=["core/old.cpp"])
        self.assertEqual(code, 1, out)
        self.assertIn("core/new.cpp:", out)
        code, out = self.run_on({".gitignore": "core/scratch.cpp\n", "core/scratch.cpp": source(body)},
                                added=[".gitignore"])
        self.assertEqual(code, 0, out)

    def test_outside_a_git_checkout_it_says_it_needs_one(self):
        code, out = self.run_on({"core/a.cpp": source("int g();")}, git=False)
        self.assertNotEqual(code, 0, out)
        self.assertIn("is not a git checkout; it needs one", out)
        self.assertNotIn("Traceback", out)

    def test_the_list_counts_and_stays_true(self):
        body = "auto x = f();\nif (!x) return x;\nx = g();\nif (!x) return Err{x.error()};"
        files = {"client/a.h": source(body)}
        self.assertEqual(self.run_on(files, "client/a.h\tf\tx x2\treassigned\n")[0], 0)
        code, out = self.run_on(files, "client/a.h\tf\tx\treassigned\n")
        self.assertEqual(code, 1, out)
        self.assertIn("1 time(s) more than", out)
        code, out = self.run_on(files, "client/a.h\tf\tx x3\treassigned\n")
        self.assertEqual(code, 1, out)
        self.assertIn("take it out of the list", out)
        malformed = {
            "no tag": ("client/a.h\tf\tx x2\n", "a line is path, function, name[ xN] and tag"),
            "no function, as the list was once written": ("client/a.h\tx x2\treassigned\n",
                                                          "a line is path, function, name[ xN] and tag"),
            "a key named twice": ("client/a.h\tf\tx\treassigned\nclient/a.h\tf\tx\tacted-on\n", "named twice"),
        }
        for name, (kept, said) in malformed.items():
            with self.subTest(name):
                code, out = self.run_on(files, kept)
                self.assertNotEqual(code, 0, out)
                self.assertIn(said, out)

    def test_a_reason_is_a_known_tag(self):
        files = {"client/a.h": source("auto x = f();\nif (!x) return x;")}
        for reason in ("assigned again after its check", "returned whole after a further check", "Reassigned",
                       "reassigned, then checked"):
            with self.subTest(reason):
                code, out = self.run_on(files, f"client/a.h\tf\tx\t{reason}\n")
                self.assertNotEqual(code, 0, out)
                self.assertIn(f"`{reason}` is no tag", out)
                self.assertIn("reassigned, checked-later, acted-on", out)

    def test_an_entry_covers_its_own_function_only(self):
        two = ("namespace bw {\nint f() {\n  auto x = a();\n  if (!x) return x;\n  x = b();\n  return 0;\n}\n"
               "int g() {\n  auto x = c();\n  if (!x) return x;\n  return 1;\n}\n}  // namespace bw\n")
        code, out = self.run_on({"profile/two.cpp": two}, "profile/two.cpp\tf\tx\treassigned\n")
        self.assertEqual(code, 1, out)
        self.assertIn("profile/two.cpp:10: `x` in g is passed on by hand 1 time(s)", out)
        self.assertNotIn("in f", out)
        listed = "profile/two.cpp\tf\tx\treassigned\nprofile/two.cpp\tg\tx\tacted-on\n"
        self.assertEqual(self.run_on({"profile/two.cpp": two}, listed)[0], 0)
        code, out = self.run_on({"profile/two.cpp": two}, listed + "profile/two.cpp\th\tx\tacted-on\n")
        self.assertEqual(code, 1, out)
        self.assertIn("names profile/two.cpp h `x` 1 time(s) more than the tree has", out)

    def test_the_function_is_the_one_defined_around_the_place(self):
        check = "auto x = a();\n  if (!x) return x;\n"
        sources = {
            "a member defined outside its class": (
                "namespace bw {\nR Store::open(int v) const {\n  " + check + "  return 0;\n}\n}\n", "Store::open"),
            "a member defined in its class": (
                "struct Store {\n public:\n  R open() {\n    " + check + "    return 0;\n  }\n};\n", "open"),
            "a constructor with an initializer list": (
                "A::A(int v) : b_{v}, c_(v) {\n  " + check + "}\n", "A::A"),
            "after a braced constant": (
                "constexpr Table kRows{1, 2};\nint g() { return 0; }\nint h() {\n  " + check + "  return 1;\n}\n",
                "h"),
            "inside a lambda of the function": (
                "int run() {\n  const auto step = [&]() -> R {\n    " + check + "    return 0;\n  };\n"
                "  return step();\n}\n", "run"),
            "a template, after a macro line": (
                "Q_DECLARE(X)\ntemplate <class T>\nstd::function<void(int)> make(T t) {\n  " + check
                + "  return {};\n}\n", "make"),
            "a call operator": ("struct F {\n  R operator()(int v) {\n    " + check + "    return 0;\n  }\n};\n",
                                "operator()"),
        }
        for name, (text, function) in sources.items():
            with self.subTest(name):
                code, out = self.run_on({"app/a.cpp": text})
                self.assertEqual(code, 1, out)
                self.assertIn(f"`x` in {function} is passed on", out)
                self.assertEqual(self.run_on({"app/a.cpp": text}, f"app/a.cpp\t{function}\tx\tacted-on\n")[0], 0)

    def test_a_result_returned_whole_after_its_check_is_refused_whatever_its_tag(self):
        whole = {
            "returned": "auto x = f();\nif (!x) return x;\ncheck(*x);\nreturn x;",
            "moved out": "auto x = f();\nif (!x.ok()) {\n  return Err{x.error()};\n}\nreturn std::move(x);",
            "handed on": "auto x = f();\nif (!x) return Err{to_mine(x.error())};\nreturn g(std::move(x), 1);",
            "after more than its error": "auto x = f();\nif (!x) return fail(x.error(), store);\nreturn x;",
        }
        for name, body in whole.items():
            with self.subTest(name):
                for tag in ("checked-later", "reassigned", "acted-on"):
                    code, out = self.run_on({"core/a.cpp": source(body)}, f"core/a.cpp\tf\tx\t{tag}\n")
                    self.assertEqual(code, 1, out)
                    self.assertIn("core/a.cpp:", out)
                    self.assertIn("`x` in f is checked and then returned or handed on whole", out)
        not_whole = {
            "assigned again first": "auto x = f();\nif (!x) return x;\nx = g();\nreturn x;",
            "its value returned": "auto x = f();\nif (!x) return x;\nreturn *x;\nreturn std::move(x).value();",
            "an if-init's, another result of the name returned": (
                "if (auto x = f(); !x) return x;\nauto x = g();\nreturn x;"),
            "acted on before it is passed on": (
                "auto x = f();\nif (!x) {\n  undo();\n  return Err{x.error()};\n}\nreturn x;"),
            "returned in another function": "auto x = f();\nif (!x) return x;\nreturn 0;\n}\nint g(R x) {\nreturn x;",
        }
        for name, body in not_whole.items():
            with self.subTest(name):
                code, out = self.run_on({"core/a.cpp": source(body)}, "core/a.cpp\tf\tx\tacted-on\n")
                self.assertEqual(code, 0, out)

    def test_a_lambda_inside_a_try_is_refused(self):
        refused = {
            "a body in a call": "BW_TRY(auto x, with_lock(c, [&]() -> R {\n  if (!a) return e();\n  return b;\n}));",
            "a status step": "BW_TRY_STATUS(step(w, [&] { return g(); }));",
            "through a converter": "BW_TRY_AS(storage_error, auto x, run([files](Db& d) { return v(d); }));",
            "a mutable lambda": "BW_TRY_STATUS_AS(convert, run([n]() mutable { return ++n; }));",
        }
        for name, body in refused.items():
            with self.subTest(name):
                code, out = self.run_on({"desktop/a.cpp": source(body)})
                self.assertEqual(code, 1, out)
                self.assertIn("desktop/a.cpp:3: a lambda inside a BW_TRY argument", out)
        allowed = ("const auto step = [&] { return g(); };\nBW_TRY(auto x, with_lock(c, step));\n"
                   "BW_TRY(auto y, table[i](v));\nBW_TRY(auto z, read(list()[0]));")
        code, out = self.run_on({"desktop/a.cpp": source(allowed)})
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
