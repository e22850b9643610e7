// A host program for the machine's DOS on the caller's connection.
#pragma once

#include <string>

#include "host/os/exec.h"

namespace host {

// Runs the program on the line of its COM port (program.com_number) and
// waits for its end: its exit code, or -1 when it could not be started, with
// the reason in *error.
int run_on_line(const ChildProgram& program, std::string* error);

}  // namespace host
