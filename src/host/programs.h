// Starting a host program for the machine's DOS and waiting for it, on the
// sysop's terminal or on the caller's line, as the program asks.
#pragma once

#include <string>

#include "host/os/exec.h"

namespace host {

// Runs the program and waits for its end. Returns its exit code (0 to 255; a
// program ended by a signal gives 128 + the signal number), or -1 when it
// could not be started, with the reason in *error.
//
// Line mode: while the program runs the UART's line is held, so the door
// reads nothing of what the caller sends. On a plain line the program gets
// the connection's own descriptors; on a telnet line it gets one end of a
// socket pair and the bytes are relayed through the line's telnet codec both
// ways. What the caller sent while it ran and it left unread goes with it
// (as a program's own receive handler takes everything off a UART); what
// the caller sends after it has ended is the door's.
int run_child(const ChildProgram& program, std::string* error);

}  // namespace host
