#!/usr/bin/env python3
"""The rules of check_readme_targets.py on a small tree: which README text
names a target, what in .ci/run runs one, and the exception lines.

Usage: check_readme_targets_test.py [path/to/check_readme_targets.py]
"""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                      pathlib.Path(__file__).resolve().parent / "check_readme_targets.py")

MAKEFILE = """JOBS ?= 4
.PHONY: demo test fuzz bench
demo: deps
\techo demo
test fuzz: deps
\techo $@
bench:
\techo bench
"""

README = """# A project

    make demo   # the one to start with
    make test

`make fuzz FUZZ_SECONDS=5` fuzzes; to make sure of it, read on.
Run `make bench` for
the benchmarks.
"""

CI = """#!/usr/bin/env bash
# make demo in a comment runs nothing
step "make test: started"
make demo DEMO_ARGS=--check
{ make test JOBS=3 && true; } >log 2>&1 &
# not run: fuzz: it fuzzes for minutes; CI replays the inputs instead
# not run: bench: its programs run from the tests tree
"""


class CheckReadmeTargets(unittest.TestCase):
    def run_on(self, readme=README, ci=CI, makefile=MAKEFILE):
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root)
            (path / ".ci").mkdir()
            (path / "README.md").write_text(readme)
            (path / ".ci" / "run").write_text(ci)
            (path / "Makefile").write_text(makefile)
            done = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_every_target_run_or_excepted_passes(self):
        code, out = self.run_on()
        self.assertEqual(code, 0, out)
        self.assertIn("bench, demo, fuzz, test", out)

    def test_a_target_ci_does_not_run_fails(self):
        cases = {
            "named in the README only": (README + "\n`make frobnicate` does more.\n", CI, "frobnicate"),
            "run only in a comment or a message": (README, CI.replace("make demo DEMO_ARGS=--check\n", ""), "demo"),
            "its exception removed": (README, CI.replace("# not run: bench: its programs run from the tests tree\n",
                                                         ""), "bench"),
        }
        for name, (readme, ci, target) in cases.items():
            with self.subTest(name):
                code, out = self.run_on(readme, ci)
                self.assertEqual(code, 1, out)
                self.assertIn(f"`make {target}`", out)

    def test_a_bad_exception_fails(self):
        cases = {
            "no reason": CI.replace("# not run: fuzz: it fuzzes for minutes; CI replays the inputs instead",
                                    "# not run: fuzz:"),
            "a target the README does not name": CI + "# not run: tsan-test: no threads\n",
            "a target CI runs": CI + "# not run: demo: it is run\n",
        }
        for name, ci in cases.items():
            with self.subTest(name):
                code, out = self.run_on(ci=ci)
                self.assertEqual(code, 1, out)

    def test_a_target_the_makefile_lacks_fails(self):
        code, out = self.run_on(makefile=MAKEFILE.replace("bench:\n\techo bench\n", ""))
        self.assertEqual(code, 1, out)
        self.assertIn("the Makefile does not define", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
