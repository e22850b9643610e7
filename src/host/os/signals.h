// The signals a board ends a door with, and the door's last acts on a crash.
//
// SIGHUP (a hang-up), SIGTERM and SIGINT (a board's time-out) only record
// that the door must end; the door's own flow then ends as it does on a lost
// carrier, with the terminal given back and the line left open. A door still
// running 0.9 s after the signal is ended by a timer: the last acts below,
// then exit code 157. A signal the
// process was started with ignored stays ignored (nohup). A crash (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT) runs the registered last acts and
// then the signal's own action. SIGXFSZ is ignored: a write past the file
// size limit fails as one on a full disk does.
#pragma once

namespace host {

// Installs the handlers once; later calls do nothing.
void install_end_signals();

// True once the door has been asked to end (main flow only). A SIGHUP that
// came because the sysop's terminal hung up is the console's business, not
// an end: the console lets the terminal go and the door serves on.
bool end_requested();
// The signal that asked (SIGHUP, SIGTERM or SIGINT), 0 before one came.
int end_signal();

// Readable from the moment an end signal arrives until the main flow has
// taken it; every wait of the door watches it, so no wait outlasts a signal.
int end_signal_fd();

// True while the last acts run because the door did not end in time after
// a signal: nothing may be waited for any more.
bool end_overdue();

// A last act for a crash or an overdue end: async-signal-safe calls only.
// At most a few.
using LastAct = void (*)();
void add_last_act(LastAct act);

// Whether a SIGHUP came because the sysop's terminal went away, which is the
// console's to tell: the console installs it when a console becomes the
// current one. With none installed every hang-up is the caller's.
using SysopHangupCheck = bool (*)();
void set_sysop_hangup_check(SysopHangupCheck check);

// For tests: forget a request (the process goes on as if none had come).
void clear_end_request();

}  // namespace host
