// The program's own options, answered before the machine starts.
#pragma once

// When the command line is --help (-h) or --version (-V): writes the answer
// to standard output and returns the exit code (0). An argument that looks
// like an option and is none: the usage on standard error, and 1. Otherwise
// returns -1 and the command line goes to the door (or --attach, --list).
int answer_program_option(int argc, char** argv);

// When the command line is `check ...` or `show ...`: runs the tool and
// returns its exit code. Otherwise returns -1.
int answer_tool_command(int argc, char** argv);
