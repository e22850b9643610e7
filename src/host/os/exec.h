// Starting a host program for the machine's DOS, its process group, and the
// end of every program the door started.
#pragma once

#include <sys/types.h>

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

// Ends every program the door started that still runs, with its process
// group: TERM, then KILL after two seconds. Also run at exit and on a crash.
void end_child_programs();

// ---- for the waits on the line and on the console ---------------------------

// A waiting program's turn, at which the sysop's screen is drawn.
constexpr int CHILD_TICK_MS = 20;
// A group asked to end with TERM gets this long before KILL.
constexpr int64_t END_GRACE_US = 2'000'000;
// After KILL, what is left of a group is given this long to be reaped.
constexpr int64_t REAP_AFTER_KILL_US = 500'000;

// The descriptors the child's 0, 1 and 2 become.
struct ChildFds {
  int in = 0, out = 1, err = 2;
};

// Starts the program; the pid, or -1 with *error set. The pid is also the
// program's process group; on its own session (own_session) the program
// leads a session, with terminal_fd as its controlling terminal. A terminal
// (terminal_fd >= 0) is given to the program's group.
pid_t start_child(const ChildProgram& program, const ChildFds& fds, int terminal_fd, std::string* error,
                  bool own_session = false);

// The ending of one group while the door goes on: TERM once, KILL when the
// grace time has passed.
struct GroupEnding {
  pid_t group = -1;
  int64_t since_us = 0;  // 0 while not ending
  bool killed = false;

  bool ending() const { return since_us != 0; }
  void begin();
  void go_on();
  // After KILL nothing can hold the wait up for long.
  bool given_up() const;
};

// The program has ended: what it left running ends with it, and the group
// is forgotten.
void finish_group(pid_t group, GroupEnding& ending);
// The exit code of a wait status (128 + the signal for a program a signal ended).
int child_exit_code(int status);
// Checks once whether the program has ended.
bool child_reaped(pid_t pid, int* status);
// Reads whatever the pipe holds now and hands it to on_stderr; false at its end.
bool drain_child_stderr(int fd, const ChildProgram& program);
// Calls on_tick when its turn has come.
void tick_child(const ChildProgram& program, int64_t* last_tick_us);

// Gives a terminal to a process group, as a shell gives it to a job; the
// caller may be in the background, so SIGTTOU is held off meanwhile.
void give_terminal(int fd, pid_t group);
void set_nonblocking(int fd, bool on);
// Closes a descriptor that may be -1, and makes it -1.
void close_fd(int& fd);

}  // namespace host
