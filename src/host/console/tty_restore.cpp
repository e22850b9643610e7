#include "host/console/tty_restore.h"

#include "host/os/fd_io.h"
#include "host/os/signals.h"

namespace host {

LeaveState leave;

void leave_terminal_now() {
  if (!leave.armed) return;
  leave.armed = 0;
  write_fully(leave.out_fd, leave.sequence, leave.length);
  tcsetattr(leave.in_fd, TCSANOW, &leave.saved);
}

// The end signals are the door's to answer (it gives the terminal back on
// its way out); a crash gives it back here, before the signal's own action.
void install_signal_handlers() {
  install_end_signals();
  add_last_act(leave_terminal_now);
}

}  // namespace host
