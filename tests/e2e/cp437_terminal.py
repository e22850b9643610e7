#!/usr/bin/env python3
# A code page 437 terminal for the tests: runs a program on a pseudo-terminal
# inside the calling terminal (a UTF-8 tmux pane) and shows each byte the
# program writes as its code page 437 character, as an 8-bit BBS terminal
# does, the controls it does not act on as their glyphs too; the keys go to
# the program as they are. A clear of the screen also homes the cursor, as
# BBS terminals do and the pane does not.
import os
import pty
import sys

CLEAR = b"\x1b[2J"
ACTED_ON = b"\x00\x07\x08\x09\x0a\x0c\x0d\x1b"
GLYPHS = "\u0000☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
held = b""


def as_cp437(data):
    return "".join(GLYPHS[b] if b < 0x20 and b not in ACTED_ON else "⌂" if b == 0x7F else chr(b) if b < 0x80
                   else bytes([b]).decode("cp437") for b in data)


def show_as_cp437(fd):
    global held
    while True:
        data = os.read(fd, 4096)
        if not data:  # the end: what was held back goes out
            out, held = held, b""
            return out
        data = held + data
        # A clear cut at the end of this read waits for its rest.
        keep = next((n for n in range(len(CLEAR) - 1, 0, -1) if data.endswith(CLEAR[:n])), 0)
        data, held = (data[:-keep], data[-keep:]) if keep else (data, b"")
        if data:
            return as_cp437(data.replace(CLEAR, CLEAR + b"\x1b[H")).encode("utf-8")


sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:], show_as_cp437)))
