// The sysop's program on a terminal of its own: a pty whose slave is the
// program's controlling terminal (job control, Ctrl-C to its commands), as
// tall as the window above the status line and as wide as the sysop's
// terminal, with the sysop's keys relayed to it and its output relayed back
// through the window filter.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

#include "host/console/window_filter.h"

namespace host {

class SysopPty {
 public:
  explicit SysopPty(int rows) : rows_(rows), filter_(rows) {}
  ~SysopPty() { close(); }
  SysopPty(const SysopPty&) = delete;
  SysopPty& operator=(const SysopPty&) = delete;

  // Opens the pty with the modes of the sysop's terminal (in_fd, out_fd) and
  // puts that terminal in raw mode for the relay. False, with nothing
  // changed, when either is not a terminal or no pty can be had.
  bool open(int in_fd, int out_fd);
  // The program's end of the pty; let go of once the program has it.
  int slave() const { return slave_; }
  void close_slave();
  // Moves what waits either way, waiting at most timeout_ms for something to
  // move (or for wake_fd). False once the sysop's terminal has gone.
  bool pump(int timeout_ms, int wake_fd);
  // Gives the program what it wrote last a moment to reach the terminal.
  void drain();
  // The pty's hang-up: the program's session gets SIGHUP from its terminal.
  void hang_up();
  // Hangs up and gives the sysop's terminal its modes back.
  void close();

 private:
  void follow_width();

  int rows_;
  WindowFilter filter_;
  int in_ = -1, out_ = -1;
  int master_ = -1, slave_ = -1;
  termios saved_{};
  int saved_in_flags_ = -1, saved_out_flags_ = -1;
  unsigned short columns_ = 0;
  std::string to_terminal_, to_program_;
  bool gone_ = false;            // the sysop's terminal has hung up
  bool program_closed_ = false;  // nobody holds the program's end any more
};

// Every process of the session `sid` (a program started on a pty of its own
// leads one), whichever of its process groups it is in: sends sig; true
// while any is left.
bool signal_session(pid_t sid, int sig);

}  // namespace host
