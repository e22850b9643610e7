// tomehall show [--plain] [--raw] [--rows N] FILE: a file as a caller sees it.
#pragma once

// Draws the file on the terminal (standard output), paused per page; into a
// pipe the same drawing unpaused, as one stream of text and colours; with
// --raw, writes the bytes the door would send.
// 0, or 2 when the file cannot be read (said with its path).
int show_command(int argc, char** argv);
