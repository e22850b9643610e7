// A host program on the sysop's terminal, which the console hands over for
// the run: on a pty of its own, its output kept above the status line, or,
// without one, the terminal itself.
#include "host/console/console_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "host/console/current_console.h"
#include "host/console/sysop_pty.h"
#include "host/os/clock.h"
#include "host/os/signals.h"

namespace host {
namespace {

// The sysop's shell gets the window above the status line, lines 1 to 23.
constexpr int SHELL_WINDOW_ROWS = 23;

// What a finished session left running (its jobs, each a group of its own)
// ends with it: TERM, then KILL after the grace time.
void finish_session(pid_t sid) {
  int64_t since = real_monotonic_us();
  bool killed = false;
  signal_session(sid, SIGTERM);
  for (;;) {
    if (!signal_session(sid, 0)) return;
    int64_t waited = real_monotonic_us() - since;
    if (waited >= END_GRACE_US + REAP_AFTER_KILL_US) return;
    if (waited >= END_GRACE_US && !killed) killed = signal_session(sid, SIGKILL) || true;
    ::poll(nullptr, 0, CHILD_TICK_MS);
  }
}

}  // namespace

int run_on_console(const ChildProgram& program, std::string* error) {
  Console* c = console();
  if (c == nullptr || !c->suspend()) {
    if (error) *error = "no terminal for the program";
    return -1;
  }
  // The program gets the sysop's terminal: the attached one, the console's
  // own device (tty:DEVICE), or the door's terminal when its standard handles
  // go elsewhere.
  ChildFds fds;
  int tty = -1;
  const ConsoleSetting& setting = console_setting();
  if (int attached = c->terminal_fd(); attached >= 0)
    tty = ::fcntl(attached, F_DUPFD_CLOEXEC, 3);
  else if (setting.kind == ConsoleSetting::Kind::tty && !setting.argument.empty())
    tty = ::open(setting.argument.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  else if (!isatty(0) || !isatty(1))
    tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) fds = ChildFds{tty, tty, tty};

  // On a pty of its own the program is the sysop's session on that terminal,
  // its output kept above the status line. Without one it gets the terminal
  // itself, its group in the foreground when the terminal is the door's own.
  SysopPty pty(SHELL_WINDOW_ROWS);
  bool relayed = pty.open(fds.in, fds.out);
  int terminal = -1;
  pid_t foreground = -1;
  if (relayed) {
    fds = ChildFds{pty.slave(), pty.slave(), pty.slave()};
  } else {
    terminal = fds.in;
    foreground = tcgetpgrp(terminal);
    if (foreground <= 0) terminal = -1;
  }

  int result = -1;
  pid_t pid = start_child(program, fds, terminal, error, relayed);
  pty.close_slave();
  if (pid > 0) {
    int status = 0;
    bool ended = false;
    GroupEnding ending{.group = pid};
    while (!ended) {
      // The board's signal to end the door ends the sysop's program too, and
      // so does the sysop's terminal going away: the pty hangs up.
      bool end = end_requested();
      if (relayed && !pty.pump(CHILD_TICK_MS * 5, end_signal_fd())) end = true;
      if (end) {
        pty.hang_up();
        ending.begin();
      }
      ending.go_on();
      if (!relayed) {
        pollfd wake{end_signal_fd(), POLLIN, 0};
        ::poll(&wake, wake.fd >= 0 ? 1 : 0, CHILD_TICK_MS * 5);
      }
      ended = child_reaped(pid, &status);
    }
    pty.drain();
    finish_group(pid, ending);
    if (relayed) {
      pty.hang_up();
      finish_session(pid);
    }
    result = child_exit_code(status);
  }
  pty.close();
  if (terminal >= 0) give_terminal(terminal, foreground);
  close_fd(tty);
  c->resume();
  return result;
}

}  // namespace host
