#!/usr/bin/env python3
# A code page 437 terminal for the tests: runs a program on a pseudo-terminal
# inside the calling terminal (a UTF-8 tmux pane) and shows each byte the
# program writes as its code page 437 character, as an 8-bit BBS terminal
# does; the keys go to the program as they are.
import os
import pty
import sys


def show_as_cp437(fd):
    data = os.read(fd, 4096)
    return data.decode("cp437").encode("utf-8")


sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:], show_as_cp437)))
