#!/usr/bin/env python3
"""Two builds of one tree take turns: every configure and build step of the
Makefile and the scripts runs under the tree's lock (scripts/tree-lock.sh),
and a second holder of that lock waits until the first has finished.

Usage: tree_lock_test.py [path/to/repository]
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
LOCK = ROOT / "scripts" / "tree-lock.sh"
# A step that writes a tree: a configure, a build, or ninja run on a tree.
WRITES_A_TREE = re.compile(r"\bcmake\s+(-S\b|--build\b)|\bninja\s+-C\b")
# How long the test waits for what the lock's second holder says: a bound on
# a busy machine, never what a passing run waits.
BOUND_SECONDS = 300


class EveryTreeStepIsLocked(unittest.TestCase):
    def test_makefile_and_scripts(self):
        files = [ROOT / "Makefile"] + sorted((ROOT / "scripts").glob("*.sh"))
        unlocked = []
        for path in files:
            if path == LOCK:
                continue
            for number, line in enumerate(path.read_text().splitlines(), 1):
                code = line.split("#", 1)[0]
                if WRITES_A_TREE.search(code) and "tree-lock.sh" not in code and "$(IN_TREE)" not in code:
                    unlocked.append(f"{path.relative_to(ROOT)}:{number}: {line.strip()}")
        self.assertEqual(unlocked, [], "steps that write a tree without its lock")


class TheSecondHolderWaits(unittest.TestCase):
    def test_turns(self):
        with tempfile.TemporaryDirectory() as work:
            work = pathlib.Path(work)
            tree, log, release = work / "tree", work / "log", work / "release"
            os.mkfifo(release)
            first = subprocess.Popen(
                ["bash", str(LOCK), str(tree), "bash", "-c",
                 f'echo first-start >>"{log}"; read -r _ <"{release}"; echo first-end >>"{log}"'])
            deadline = time.monotonic() + BOUND_SECONDS
            while not (log.exists() and "first-start" in log.read_text()):
                self.assertLess(time.monotonic(), deadline, "the first holder never started")
                time.sleep(0.05)
            second = subprocess.Popen(
                ["bash", str(LOCK), str(tree), "bash", "-c", f'echo second >>"{log}"'],
                stderr=subprocess.PIPE, text=True)
            said = second.stderr.readline()
            self.assertIn("waiting for it to finish", said)
            self.assertNotIn("second", log.read_text())
            with open(release, "w") as fifo:
                fifo.write("go\n")
            self.assertEqual(first.wait(BOUND_SECONDS), 0)
            self.assertEqual(second.wait(BOUND_SECONDS), 0)
            second.stderr.close()
            self.assertEqual(log.read_text().split(), ["first-start", "first-end", "second"])

    def test_exit_status_is_the_commands(self):
        with tempfile.TemporaryDirectory() as work:
            ran = subprocess.run(["bash", str(LOCK), os.path.join(work, "t"), "bash", "-c", "exit 7"])
            self.assertEqual(ran.returncode, 7)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
