// Giving the sysop's terminal back from a crash, with only async-signal-safe
// calls: the sequence that leaves the console's modes is prepared while the
// terminal is ours and written with write(2).
#pragma once

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace host {

struct LeaveState {
  volatile sig_atomic_t armed = 0;  // set while the terminal is in our modes
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};                  // the modes to put back
  char sequence[512] = {};          // what leaves ours, from the state we are in now
  size_t length = 0;
};

extern LeaveState leave;

// Writes the sequence and puts the saved modes back, once, when armed.
void leave_terminal_now();
// The door's end signals, with the terminal given back as a crash's last act.
void install_signal_handlers();

}  // namespace host
