// Starting a host program for the machine's DOS and waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

struct ChildProgram {
  // argv[0] names the program: a path, or a bare name looked up on PATH.
  std::vector<std::string> argv;

  enum class Stdio {
    console,  // the sysop's terminal, handed over by the console for the run
    line,     // the caller's connection on stdin/stdout, stderr to on_stderr
  };
  Stdio stdio = Stdio::console;
  int com_number = 0;  // line: the COM port (1 to 4)
  // Line: what the caller sent that the door had already taken off the line
  // but not read; the program reads it first.
  std::vector<uint8_t> received_before;

  // Line: each piece of the program's standard error, as it comes.
  std::function<void(const uint8_t*, size_t)> on_stderr;
  // Called at least every 20 ms while the program runs (the machine draws
  // the sysop's screen then).
  std::function<void()> on_tick;
};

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

// Ends every program the door started that still runs, with its process
// group: TERM, then KILL after two seconds. Also run at exit and on a crash.
void end_child_programs();

}  // namespace host
