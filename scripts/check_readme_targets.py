#!/usr/bin/env python3
"""Fails when the README names a `make` target that CI neither runs nor
says why it does not run.

The README's targets are the first word after `make` in its code (between
backticks or in an indented block), past any VAR=value. A target counts as
run when a line of .ci/run that is not a comment calls `make <target>`; one
that CI cannot run as the README does is named on a comment line of its own:

    # not run: <target>: <why>

It fails too on such a line without a reason, on one for a target the README
does not name or that CI runs after all, and on a named target the Makefile
does not define.

    check_readme_targets.py [ROOT]   (the repository, by default this one's)
"""

import re
import sys
from pathlib import Path

TARGET = r"[a-z][a-z0-9-]*"
# `make`, any VAR=value words, then the target: the command's first words.
MAKE = r"(?:[A-Z_][A-Z0-9_]*=\S*\s+)*make(?:\s+[A-Z_][A-Z0-9_]*=\S*)*\s+(" + TARGET + r")(?![\w./='-])"
README_CALL = re.compile(r"^\s*" + MAKE)
# In .ci/run, where a shell command starts: a line's start, or after
# `{`, `(`, `;`, `&&`, `||`, `|`, `!`, `then` or `do`.
CI_CALL = re.compile(r"(?:^|[{(;&|!]|\bthen\b|\bdo\b)\s*" + MAKE)
EXCEPTION = re.compile(r"^\s*#\s*not run:\s*(" + TARGET + r")\s*:?\s*(.*)$")
MAKEFILE_RULE = re.compile(r"^(" + TARGET + r"(?:[ \t]+" + TARGET + r")*)[ \t]*:(?!=)", re.M)


def readme_commands(text):
    """The README's commands: each `code span`, and each line of a fenced
    block or of an indented one (lines indented by four spaces or more that
    follow a blank line)."""
    commands = []
    prose = []
    fenced = False
    indented = False
    previous_blank = True
    for line in text.splitlines():
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        blank = not line.strip()
        if fenced:
            commands.append(line)
        elif blank:
            pass
        elif line.startswith("    ") and (indented or previous_blank):
            indented = True
            commands.append(line)
        else:
            indented = False
            prose.append(line)
        if not blank and not line.startswith("    "):
            indented = False
        previous_blank = blank
    # A span may run across a line break.
    commands.extend(re.findall(r"`([^`]+)`", "\n".join(prose)))
    return commands


def readme_targets(text):
    targets = {}
    for command in readme_commands(text):
        match = README_CALL.match(command)
        if match:
            targets.setdefault(match.group(1), " ".join(command.split()))
    return targets


def ci_lines(text):
    """The targets .ci/run calls `make` with, and its exception lines."""
    runs, exceptions, problems = set(), {}, []
    for number, line in enumerate(text.splitlines(), 1):
        exception = EXCEPTION.match(line)
        if exception:
            target, why = exception.group(1), exception.group(2).strip()
            if not why:
                problems.append(f".ci/run:{number}: `not run: {target}` gives no reason")
            exceptions[target] = number
            continue
        if line.lstrip().startswith("#"):
            continue
        # What is quoted is no command (a step's message).
        line = re.sub(r"'[^']*'", "''", re.sub(r'"(?:[^"\\]|\\.)*"', '""', line))
        for match in CI_CALL.finditer(line):
            runs.add(match.group(1))
    return runs, exceptions, problems


def makefile_targets(text):
    targets = set()
    for match in MAKEFILE_RULE.finditer(text):
        targets.update(match.group(1).split())
    return targets


def check(root):
    readme = readme_targets((root / "README.md").read_text())
    runs, exceptions, problems = ci_lines((root / ".ci" / "run").read_text())
    defined = makefile_targets((root / "Makefile").read_text())
    for target, where in sorted(readme.items()):
        if target not in defined:
            problems.append(f"README.md names `make {target}` ({where}), which the Makefile does not define")
        if target not in runs and target not in exceptions:
            problems.append(f"README.md names `make {target}`, which .ci/run neither runs nor names on a "
                            f"`# not run: {target}: <why>` line")
    for target, number in sorted(exceptions.items()):
        if target not in readme:
            problems.append(f".ci/run:{number}: `not run: {target}`, but the README does not name `make {target}`")
        elif target in runs:
            problems.append(f".ci/run:{number}: `not run: {target}`, but .ci/run runs `make {target}`")
    return sorted(readme), problems


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    targets, problems = check(root)
    for problem in problems:
        print(f"check_readme_targets: {problem}", file=sys.stderr)
    if problems:
        return 1
    print(f"check_readme_targets: the {len(targets)} targets the README names are run by .ci/run or say why not: "
          + ", ".join(targets))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
