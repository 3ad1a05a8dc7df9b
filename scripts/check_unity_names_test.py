#!/usr/bin/env python3
"""The rules of check_unity_names.py on small sources: what it counts as a
file-local name, what it refuses at namespace scope, what it must not see
(comments, literals, bodies), and that its batch folders are the ones
cmake/BwUnity.cmake forms.

Usage: check_unity_names_test.py [path/to/check_unity_names.py]
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                      pathlib.Path(__file__).resolve().parent / "check_unity_names.py")
UNITY_CMAKE = SCRIPT.resolve().parent.parent / "cmake" / "BwUnity.cmake"

# Everything a source may hold that declares no file-local name of its own,
# written so that a reader which miscounted braces or read literals would
# see `helper` at namespace scope.
NOTHING_LOCAL = r'''
#include "a.h"
#define OPEN namespace {
#define LONG_MACRO(x) \
  void helper() {}
namespace bw {
// namespace { void helper(); }
/* namespace { void helper(); } */
const char* kText = "} } namespace { void helper(); }";
const char* kRaw = R"sql(a "}" namespace { void helper(); })sql";
char kBrace = '}';
long kPair[] = {1'000, '}'};
void Widget::helper() {}
namespace {
using std::swap;
using bw::shared::helper;
struct Holder { void helper(); };
void Holder::helper() {}
}  // namespace
int helper_of_the_layer(int v) {
  using namespace std;
  using Local = int;
  auto lambda = [](int x) { return x; };
  struct Inner { void helper() {} };
  return lambda(v);
}
class Outside {
  void helper() {}
  static void shared();
  using Alias = int;
};
inline constexpr int kShared = 1;
extern const int kDeclared;
}  // namespace bw
#undef OPEN
#undef LONG_MACRO
'''


def source(body, namespace="bw"):
    return f"namespace {namespace} {{\nnamespace {{\n{body}\n}}  // namespace\n}}  // namespace {namespace}\n"


class CheckUnityNames(unittest.TestCase):
    def run_on(self, files, batches=None):
        """Runs the check on `files` ({path: text}); every file is in one
        batch folder unless `batches` lists (target, folder, path) lines."""
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root)
            subprocess.run(["git", "init", "-q", root], check=True)
            for name, text in files.items():
                (path / name).parent.mkdir(parents=True, exist_ok=True)
                (path / name).write_text(text)
            if batches is None:
                batches = [("bw_lib", "folder/", name) for name in files]
            (path / "batches.txt").write_text("".join(f"{t}\t{f}\t{p}\n" for t, f, p in batches))
            done = subprocess.run([sys.executable, str(SCRIPT), "--root", root, "--batches",
                                   str(path / "batches.txt")], capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_each_kind_of_file_local_name_repeated_in_a_folder_fails(self):
        cases = {
            "function": ("Err<E> corrupt() { return e(); }", "Err<E> corrupt(int why) { return e(why); }"),
            "constant": ("constexpr int kLimit = 4;", "constexpr std::array<int, 2> kLimit{1, 2};"),
            "variable": ("std::atomic<int> counter{0};", "int counter = 0;"),
            "struct": ("struct Row { int a; };", "struct Row;"),
            "class": ("class Row final : public Base<int> { void f() {} };", "void Row(int);"),
            "enum": ("enum class Step : std::uint8_t { A, B };", "enum class Step { C };"),
            "enumerator": ("enum Color { kRed, kGreen = 2 };", "constexpr int kGreen = 3;"),
            "alias of another type": ("using Kind = ProfileErrorKind;", "using Kind = StorageErrorKind;"),
            "template": ("template <class T> T twice(T v) { return v + v; }", "int twice(int v);"),
            "operator": ("bool operator==(const A&, const A&) { return true; }",
                         "bool operator==(const A&, const A&);"),
            "function returning a pointer": ("void (*handler(int))(int) { return nullptr; }", "int handler = 1;"),
            "test": ("TEST(Store, Opens) { EXPECT_TRUE(true); }", "TEST_F(Store, Opens) {}"),
        }
        for kind, (first, second) in cases.items():
            with self.subTest(kind):
                code, out = self.run_on({"folder/a.cpp": source(first), "folder/b.cpp": source(second)})
                self.assertEqual(code, 1, out)
                self.assertIn("folder/a.cpp:3", out)
                self.assertIn("folder/b.cpp:3", out)

    def test_file_local_names_in_a_named_namespace_repeated_in_a_folder_fail(self):
        cases = {
            "static function": ("static int helper() { return 1; }", "static void helper(int);"),
            "static variable": ("static int counter = 0;", "static std::atomic<int> counter{0};"),
            "constexpr constant": ("constexpr int kLimit = 4;", "constexpr std::array<int, 2> kLimit{1, 2};"),
            "const constant": ('const std::string_view kName = "a";', 'const char* const kName = "b";'),
            "a constant beside an unnamed namespace's": ("constexpr int kLimit = 4;",
                                                         "namespace {\nconstexpr int kLimit = 5;\n}"),
        }
        for kind, (first, second) in cases.items():
            with self.subTest(kind):
                code, out = self.run_on({"folder/a.cpp": f"namespace bw {{\n{first}\n}}\n",
                                         "folder/b.cpp": f"namespace bw {{\n{second}\n}}\n"})
                self.assertEqual(code, 1, out)
                self.assertIn("`bw::", out)
                self.assertIn("folder/a.cpp:2", out)
        # At file scope too.
        code, out = self.run_on({"folder/a.cpp": "static int helper();\n", "folder/b.cpp": "static int helper();\n"})
        self.assertEqual(code, 1, out)
        self.assertIn("`helper`", out)

    def test_a_macro_left_defined_fails(self):
        cases = {
            "an object-like macro": ("#define BW_COLUMNS \"a,b\"\nconst char* k = BW_COLUMNS;\n", "BW_COLUMNS", 1),
            "a function-like macro": ("#define BW_TWICE(x) \\\n  ((x) + (x))\n", "BW_TWICE", 1),
            "one defined again after its #undef": ("#define BW_A 1\n#undef BW_A\n#define BW_A 2\n", "BW_A", 3),
            "one inside a branch": ("#ifndef BW_KEY\n#define BW_KEY \"\"\n#endif\n", "BW_KEY", 2),
        }
        for name, (text, macro, line) in cases.items():
            with self.subTest(name):
                code, out = self.run_on({"x/a.cpp": text, "x/b.cpp": source("int g();")})
                self.assertEqual(code, 1, out)
                self.assertIn(f"x/a.cpp:{line}: the macro `{macro}`", out)
                self.assertIn(f"#undef {macro}", out)
        # Undefined after its use, or alone in its batch folder, it reaches no other source.
        code, out = self.run_on({"x/a.cpp": "#define BW_A 1\nint k = BW_A;\n#undef BW_A\n", "x/b.cpp": source("int g();")})
        self.assertEqual(code, 0, out)
        code, out = self.run_on({"x/a.cpp": "#define BW_A 1\n"}, [("bw_probe", "", "x/a.cpp")])
        self.assertEqual(code, 0, out)

    def test_names_that_cannot_meet_pass(self):
        cases = {
            "other folders": ({"x/a.cpp": source("int f();"), "y/b.cpp": source("int f();")},
                              [("bw_lib", "x/", "x/a.cpp"), ("bw_lib", "y/", "y/b.cpp")]),
            "other targets": ({"x/a.cpp": source("int f();"), "x/b.cpp": source("int f();")},
                              [("bw_one", "x/", "x/a.cpp"), ("bw_two", "x/", "x/b.cpp")]),
            "a file compiled alone": ({"x/a.cpp": source("int f();"), "x/b.cpp": source("int f();"),
                                       "x/c.cpp": source("int g();")},
                                      [("bw_lib", "x/", "x/a.cpp"), ("bw_lib", "x/", "x/c.cpp")]),
            "other enclosing namespaces": ({"x/a.cpp": source("int f();", "bw::a_test"),
                                            "x/b.cpp": source("int f();", "bw::b_test")}, None),
            "an alias repeated word for word": ({"x/a.cpp": source("using K = MarketplaceErrorKind;"),
                                                 "x/b.cpp": source("using K = MarketplaceErrorKind;")}, None),
            "functions with external linkage": ({"x/a.cpp": "namespace bw {\nint f() { return 1; }\n}\n",
                                                 "x/b.cpp": source("int g();")}, None),
            "names with external linkage in a named namespace": (
                {"x/a.cpp": "namespace bw {\ninline constexpr int kLimit = 4;\nextern const int kSize;\n"
                            "const char* kName = nullptr;\nstruct S { static int f(); };\n}\n",
                 "x/b.cpp": "namespace bw {\ninline constexpr int kLimit = 4;\nextern const int kSize;\n"
                            "const char* kName;\nstruct T { static int f(); };\n}\n"}, None),
            "what no namespace scope holds, and literals": ({"x/a.cpp": NOTHING_LOCAL,
                                                            "x/b.cpp": source("void helper();")}, None),
        }
        for name, (files, batches) in cases.items():
            with self.subTest(name):
                code, out = self.run_on(files, batches)
                self.assertEqual(code, 0, out)
                self.assertIn("no file-local name declared twice", out)

    def test_a_namespace_opened_to_the_unit_fails(self):
        cases = {
            "a directive in the unnamed namespace": ("namespace bw {\nnamespace {\nusing namespace crash_test;\n}\n}\n",
                                                     "using namespace crash_test;"),
            "a directive at file scope": ("using namespace bw;\n", "using namespace bw;"),
            "an enum's names": ("namespace bw {\nusing enum Kind;\n}\n", "using enum Kind;"),
        }
        for name, (text, said) in cases.items():
            with self.subTest(name):
                code, out = self.run_on({"x/a.cpp": text, "x/b.cpp": source("int g();")})
                self.assertEqual(code, 1, out)
                self.assertIn(f"x/a.cpp:{text.count(chr(10), 0, text.index('using')) + 1}: `{said}`", out)

    def test_the_standard_literals_and_a_lone_source_pass(self):
        literals = "namespace bw {\nusing namespace std::chrono_literals;\nusing namespace std::literals;\n}\n"
        code, out = self.run_on({"x/a.cpp": literals, "x/b.cpp": source("int g();")})
        self.assertEqual(code, 0, out)
        # A source alone in its batch folder shares a unit with nothing.
        code, out = self.run_on({"x/a.cpp": "using namespace bw;\n"}, [("bw_probe", "", "x/a.cpp")])
        self.assertEqual(code, 0, out)

    def test_what_it_cannot_read_fails(self):
        cases = {
            "a declaration it cannot name": source("int (3);"),
            "a brace that closes nothing": "namespace bw {\n}\n}\n",
            "a raw string that does not end": 'const char* k = R"x(open;\n',
        }
        for name, text in cases.items():
            with self.subTest(name):
                code, out = self.run_on({"x/a.cpp": text, "x/b.cpp": source("int g();")})
                self.assertEqual(code, 1, out)
                self.assertIn("x/a.cpp", out)

    def test_it_reads_no_name_where_none_is_declared(self):
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root) / "a.cpp"
            path.write_text(NOTHING_LOCAL)
            done = subprocess.run([sys.executable, str(SCRIPT), "--names", str(path)], capture_output=True, text=True)
            self.assertEqual(done.stdout, f"{NOTHING_LOCAL.count(chr(10), 0, NOTHING_LOCAL.index('struct Holder')) + 1}: "
                                          "struct bw::Holder\n", done.stderr)

    @unittest.skipUnless(shutil.which("cmake"), "needs cmake")
    def test_the_batch_folders_are_cmakes(self):
        # A target's sources by the folder one below its own, its own
        # folder's files apart, and the files of unity_alone.txt left out.
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root)
            (path / "cmake").mkdir()
            shutil.copy(UNITY_CMAKE, path / "cmake" / "BwUnity.cmake")
            (path / "cmake" / "unity_alone.txt").write_text("# header\nlib/store/alone.cpp  # its reason\n")
            sources = ["main.cpp", "store/a.cpp", "store/deep/b.cpp", "store/alone.cpp", "net/c.cpp"]
            for name in sources:
                (path / "lib" / name).parent.mkdir(parents=True, exist_ok=True)
                (path / "lib" / name).write_text("int f();\n")
            (path / "CMakeLists.txt").write_text(
                "cmake_minimum_required(VERSION 3.25)\nproject(T LANGUAGES CXX)\ninclude(cmake/BwUnity.cmake)\n"
                "add_subdirectory(lib)\nbw_unity_group_all()\n")
            (path / "lib" / "CMakeLists.txt").write_text(
                "add_library(t STATIC " + " ".join(sources) + ")\nadd_library(u STATIC net/c.cpp)\n")
            done = subprocess.run(["cmake", "-S", root, "-B", str(path / "build"), "-DBW_UNITY_BUILD=ON"],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            lines = sorted((path / "build" / "unity_batches.txt").read_text().splitlines())
            self.assertEqual(lines, ["t\t\tlib/main.cpp", "t\tnet/\tlib/net/c.cpp", "t\tstore/\tlib/store/a.cpp",
                                     "t\tstore/\tlib/store/deep/b.cpp", "u\tnet/\tlib/net/c.cpp"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
