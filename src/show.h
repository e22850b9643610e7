// tomehall show [--plain] [--rows N] FILE: a file as a caller sees it.
#pragma once

// Draws the file on the terminal (standard output), paused per page, or
// writes the bytes the door would send when standard output is no terminal.
// 0, or 2 when the file cannot be read (said with its path).
int show_command(int argc, char** argv);
