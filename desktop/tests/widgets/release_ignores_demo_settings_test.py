#!/usr/bin/env python3
"""A release program never reads the demonstration's settings: neither the
name of the variable that points at them nor their reader is in the
executable, so no environment can move its addresses or trusted roots."""
import sys

PROGRAM = sys.argv[1]
with open(PROGRAM, "rb") as program:
    image = program.read()
# The variable's name, and the reader itself: nothing in a release program
# calls it, so the linker leaves it out of the static layer.
failures = [text for text in (b"BW_DEMO_SETTINGS", b"demo settings: ") if text in image]
for text in failures:
    print(f"{PROGRAM} holds {text.decode()!r}", file=sys.stderr)
sys.exit(1 if failures else 0)
