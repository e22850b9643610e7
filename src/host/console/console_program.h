// A host program for the machine's DOS on the sysop's terminal.
#pragma once

#include <string>

#include "host/os/exec.h"

namespace host {

// Runs the program on the current console's terminal and waits for its end:
// its exit code, or -1 when it could not be started (no terminal for it),
// with the reason in *error.
int run_on_console(const ChildProgram& program, std::string* error);

}  // namespace host
