// The program's own options, answered before the machine starts.
#pragma once

// When the command line is --help or --version: writes the answer to
// standard output and returns the exit code (0). Otherwise returns -1 and
// the command line goes to the door.
int answer_program_option(int argc, char** argv);
