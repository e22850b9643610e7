// Host programs started by the machine's DOS: fork and exec with the chosen
// standard handles, each program in a process group of its own, then a wait
// that keeps the sysop's screen alive, feeds the program's standard error to
// the machine and, on a telnet line, relays the caller's bytes through the
// line's codec. A program whose caller is gone, or that runs when the door is
// asked to end, is ended with its whole group: TERM, then KILL two seconds
// later; so is what a finished program left running, and every group still
// alive when the door ends, also by a crash or a SIGKILL.
#include "host/os/exec.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/console/current_console.h"
#include "host/console/sysop_pty.h"
#include "host/line/line_child.h"
#include "host/os/clock.h"
#include "host/os/signals.h"

namespace host {
namespace {

constexpr int TICK_MS = 20;
// A group asked to end with TERM gets this long before KILL.
constexpr int64_t END_GRACE_US = 2'000'000;
// After KILL, what is left of a group is given this long to be reaped.
constexpr int64_t REAP_AFTER_KILL_US = 500'000;
constexpr size_t RELAY_CHUNK = 4096;
// After the program ends, its last output may still need the line this long.
constexpr int64_t FINAL_FLUSH_US = 5'000'000;
// The sysop's shell gets the window above the status line, lines 1 to 23.
constexpr int SHELL_WINDOW_ROWS = 23;

void set_nonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The descriptors the child's 0, 1 and 2 become.
struct ChildFds {
  int in = 0, out = 1, err = 2;
};

// Gives a terminal to a process group, as a shell gives it to a job; the
// caller may be in the background, so SIGTTOU is held off meanwhile.
void give_terminal(int fd, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  (void)tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ChildFds& fds, int terminal_fd,
                             int report_fd, pid_t door, bool own_session) {
  // A group of its own, which the door ends as a whole; on the sysop's
  // terminal the program's group is the one its keys signal. On a terminal
  // of its own the program leads a session, with that terminal as its
  // controlling terminal, as a login shell does.
  if (own_session) setsid();
  else setpgid(0, 0);
  // Killed with the door, even by a SIGKILL that runs none of its last acts.
  // The signal follows the thread that forked: the door forks from its one
  // flow. A door already gone by now has no use for the program.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != door) _exit(127);
  if (terminal_fd >= 0) give_terminal(terminal_fd, getpid());
  // Dispositions and the mask come from the door (every signal blocked since
  // the fork); a program expects defaults.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Lift the three descriptors clear of 0..2 first, so that no dup2 below
  // overwrites one that is still to be copied.
  int in = fcntl(fds.in, F_DUPFD, 3);
  int out = fcntl(fds.out, F_DUPFD, 3);
  int err = fcntl(fds.err, F_DUPFD, 3);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
      (own_session && ioctl(0, TIOCSCTTY, 0) != 0)) {
    int e = errno;
    (void)!write(report_fd, &e, sizeof e);
    _exit(127);
  }
  // Everything else of the door stays with the door (the report pipe closes
  // itself on exec).
  if (report_fd > 3) close_range(3, unsigned(report_fd - 1), 0);
  close_range(unsigned(report_fd + 1), ~0u, 0);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  int e = errno;
  (void)!write(report_fd, &e, sizeof e);
  _exit(127);
}

// ---- the programs' process groups -------------------------------------------
//
// Kept where a crash handler can read them; every call below on the way out
// is async-signal-safe.

constexpr int MAX_GROUPS = 4;
volatile sig_atomic_t live_groups[MAX_GROUPS] = {};
// Each group's warden (below), beside it.
volatile sig_atomic_t group_wardens[MAX_GROUPS] = {};

// The door's death as its wardens see it: the end of a pipe whose writing end
// only the door holds (it closes on exec), so that a SIGKILL of the door, which
// runs no last act, still reaches them.
int life_pipe[2] = {-1, -1};

// A warden is a small process of the door's own, outside the group it
// guards: when the door dies it kills the whole group, which holds what a
// batch file's shell started too (a death signal asked by the program itself
// would not reach those). The door kills the warden once the group is done.
pid_t start_warden(pid_t group) {
  if (life_pipe[0] < 0) return -1;
  sigset_t all, old_mask;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old_mask);
  pid_t warden = fork();
  if (warden == 0) {
    // Every signal stays blocked: only the door's SIGKILL ends a warden. It
    // holds nothing of the door's, least of all the caller's connection.
    int life = life_pipe[0];
    if (life > 0) close_range(0, unsigned(life - 1), 0);
    close_range(unsigned(life + 1), ~0u, 0);
    char byte;
    while (::read(life, &byte, 1) < 0 && errno == EINTR) {
    }
    kill(-group, SIGKILL);
    _exit(0);
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return warden;
}

void remember_group(pid_t group, pid_t warden) {
  for (int i = 0; i < MAX_GROUPS; ++i) {
    if (live_groups[i] == 0) {
      live_groups[i] = group;
      group_wardens[i] = warden > 0 ? warden : 0;
      return;
    }
  }
}

void end_warden(int slot) {
  pid_t warden = pid_t(group_wardens[slot]);
  group_wardens[slot] = 0;
  if (warden <= 0) return;
  kill(warden, SIGKILL);
  while (waitpid(warden, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void forget_group(pid_t group) {
  for (int i = 0; i < MAX_GROUPS; ++i) {
    if (live_groups[i] == group) {
      live_groups[i] = 0;
      end_warden(i);
    }
  }
}

// Reaps what of the group has ended (the door is their subreaper, so even a
// program's own children come back to it); true while any of it runs.
bool group_running(pid_t group) {
  while (waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  return kill(-group, 0) == 0;
}

void signal_group(pid_t group, int sig) {
  kill(-group, sig);
  // A stopped program takes its TERM only once it runs again.
  if (sig == SIGTERM) kill(-group, SIGCONT);
}

// Ends every group still alive: TERM, then KILL after the grace time.
void end_live_groups() {
  bool any = false;
  for (auto& g : live_groups) {
    if (g == 0) continue;
    signal_group(pid_t(g), SIGTERM);
    any = true;
  }
  if (!any) return;
  int64_t deadline = real_monotonic_us() + (end_overdue() ? 0 : END_GRACE_US);
  for (;;) {
    bool running = false;
    for (auto& g : live_groups)
      if (g != 0 && group_running(pid_t(g))) running = true;
    if (!running || real_monotonic_us() >= deadline) break;
    timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
  for (int i = 0; i < MAX_GROUPS; ++i) {
    if (live_groups[i] == 0) continue;
    if (group_running(pid_t(live_groups[i]))) kill(-pid_t(live_groups[i]), SIGKILL);
    live_groups[i] = 0;
    end_warden(i);
  }
}

void watch_groups_on_every_way_out() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit(end_live_groups);
  install_end_signals();
  add_last_act(end_live_groups);
  // A program's orphaned children come back to the door, so it can reap
  // them and tell an ended group from one that still runs.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  if (pipe2(life_pipe, O_CLOEXEC) != 0) life_pipe[0] = life_pipe[1] = -1;
}

// The ending of one group while the door goes on: TERM once, KILL when the
// grace time has passed.
struct GroupEnding {
  pid_t group = -1;
  int64_t since_us = 0;  // 0 while not ending
  bool killed = false;

  bool ending() const { return since_us != 0; }
  void begin() {
    if (ending() || group <= 0) return;
    since_us = real_monotonic_us();
    signal_group(group, SIGTERM);
  }
  void go_on() {
    if (!ending() || killed || real_monotonic_us() - since_us < END_GRACE_US) return;
    kill(-group, SIGKILL);
    killed = true;
  }
  // After KILL nothing can hold the wait up for long.
  bool given_up() const { return killed && real_monotonic_us() - since_us >= END_GRACE_US + REAP_AFTER_KILL_US; }
};

// Starts the program; the pid, or -1 with *error set. The pid is also the
// program's process group.
pid_t start(const ChildProgram& program, const ChildFds& fds, int terminal_fd, std::string* error,
            bool own_session = false) {
  watch_groups_on_every_way_out();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  // No handler of the door may run in the child before it has the default
  // ones: every signal waits until exec_child has put them in place.
  sigset_t all, old_mask;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old_mask);
  pid_t door = getpid();
  pid_t pid = fork();
  if (pid != 0) sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    exec_child(program.argv, fds, terminal_fd, report[1], door, own_session);
  }
  // Also here, so that the group exists whichever of the two runs first (a
  // session leader makes its own, and must not be a group's leader before).
  if (!own_session) setpgid(pid, pid);
  remember_group(pid, start_warden(pid));
  if (terminal_fd >= 0) give_terminal(terminal_fd, pid);
  ::close(report[1]);
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == ssize_t(sizeof child_errno)) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    forget_group(pid);
    if (error) *error = program.argv[0] + ": " + std::strerror(child_errno);
    return -1;
  }
  return pid;
}

// The program has ended: what it left running ends with it, and the group
// is forgotten.
void finish_group(pid_t group, GroupEnding& ending) {
  while (group_running(group) && !ending.given_up()) {
    ending.begin();
    ending.go_on();
    ::poll(nullptr, 0, TICK_MS);
  }
  forget_group(group);
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// Checks once whether the program has ended.
bool reaped(pid_t pid, int* status) {
  pid_t r = waitpid(pid, status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// Reads whatever the pipe holds now and hands it on; false at its end.
bool drain_stderr(int fd, const ChildProgram& program) {
  uint8_t buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (program.on_stderr) program.on_stderr(buf, size_t(n));
  }
}

void tick(const ChildProgram& program, int64_t* last_tick_us) {
  int64_t now = real_monotonic_us();
  if (now - *last_tick_us >= TICK_MS * 1000) {
    *last_tick_us = now;
    if (program.on_tick) program.on_tick();
  }
}

// ---- the sysop's terminal ---------------------------------------------------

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
    ::poll(nullptr, 0, TICK_MS);
  }
}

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
  pid_t pid = start(program, fds, terminal, error, relayed);
  pty.close_slave();
  if (pid > 0) {
    int status = 0;
    bool ended = false;
    GroupEnding ending{.group = pid};
    while (!ended) {
      // The board's signal to end the door ends the sysop's program too, and
      // so does the sysop's terminal going away: the pty hangs up.
      bool end = end_requested();
      if (relayed && !pty.pump(TICK_MS * 5, end_signal_fd())) end = true;
      if (end) {
        pty.hang_up();
        ending.begin();
      }
      ending.go_on();
      if (!relayed) {
        pollfd wake{end_signal_fd(), POLLIN, 0};
        ::poll(&wake, wake.fd >= 0 ? 1 : 0, TICK_MS * 5);
      }
      ended = reaped(pid, &status);
    }
    pty.drain();
    finish_group(pid, ending);
    if (relayed) {
      pty.hang_up();
      finish_session(pid);
    }
    result = exit_code(status);
  }
  pty.close();
  if (terminal >= 0) give_terminal(terminal, foreground);
  close_fd(tty);
  c->resume();
  return result;
}

// ---- the caller's connection ------------------------------------------------

// The bytes between the program's socket pair and a telnet line.
struct Relay {
  Line* line = nullptr;
  int parent = -1;  // our end of the socket pair
  int child = -1;   // the program's end
  std::vector<uint8_t> to_child, to_line;
  bool caller_gone = false;
  bool child_closed = false;

  // The program has read everything relayed to it so far. SIOCOUTQ on a
  // Unix stream socket counts what its peer has not yet read; taking no more
  // from the line until then keeps the relay from reading far ahead.
  bool child_caught_up() const {
    int queued = 0;
    return to_child.empty() && ioctl(parent, SIOCOUTQ, &queued) == 0 && queued == 0;
  }

  // The caller is gone: what the program still writes is taken and dropped,
  // so it is never held in a write.
  void lose_caller() {
    if (caller_gone) return;
    caller_gone = true;
    to_child.clear();
    to_line.clear();
  }

  // The end of the program's input, once its group has been told to end (a
  // program that saw the end first could go on to its batch file's next line).
  void end_program_input() {
    if (parent >= 0) ::shutdown(parent, SHUT_WR);
  }

  void from_line() {
    if (caller_gone) return;
    if (!to_child.empty()) {
      ssize_t sent = ::send(parent, to_child.data(), to_child.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) to_child.erase(to_child.begin(), to_child.begin() + sent);
    }
    if (!child_caught_up()) return;
    uint8_t buf[RELAY_CHUNK];
    size_t n = line->read(buf, sizeof buf);
    if (n > 0) {
      ssize_t sent = ::send(parent, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) sent = 0;
      to_child.insert(to_child.end(), buf + sent, buf + n);
    } else if (!line->carrier()) {
      lose_caller();
    }
  }

  void from_child() {
    uint8_t buf[RELAY_CHUNK];
    if (caller_gone) {
      // A bounded share of each turn, so that a program that never stops
      // writing does not hold the wait.
      for (int i = 0; i < 64 && !child_closed; ++i) {
        ssize_t n = ::recv(parent, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) child_closed = true;
        if (n <= 0) break;
      }
      return;
    }
    if (child_closed || to_line.size() >= 4 * RELAY_CHUNK) return;
    ssize_t n = ::recv(parent, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) to_line.insert(to_line.end(), buf, buf + n);
    if (n == 0) child_closed = true;
  }

  void flush_to_line() {
    if (to_line.empty() || caller_gone) return;
    size_t n = line->write(to_line.data(), to_line.size());
    to_line.erase(to_line.begin(), to_line.begin() + long(n));
    if (n == 0 && !line->carrier()) lose_caller();
  }

  bool child_output_waiting() const {
    uint8_t probe;
    return !child_closed && ::recv(parent, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  // After the program's end its last words still go to the caller; what it
  // was given and did not read goes with it.
  void finish(const ChildProgram& program, int64_t* last_tick_us) {
    int64_t deadline = real_monotonic_us() + FINAL_FLUSH_US;
    while (!caller_gone) {
      from_child();
      flush_to_line();
      if (to_line.empty() && !child_output_waiting()) break;
      if (real_monotonic_us() > deadline || !line->carrier()) break;
      pollfd pfd{line->write_fd(), POLLOUT, 0};
      ::poll(&pfd, pfd.fd >= 0 ? 1 : 0, TICK_MS);
      tick(program, last_tick_us);
    }
    close_fd(parent);
    close_fd(child);
  }
};

// What the caller sent while the program ran and it left unread (the tail
// of its protocol) was the program's: a UART would have lost it to the
// program's own receive handler. The door reads only what comes after.
void drop_program_input(Line* line) {
  uint8_t buf[RELAY_CHUNK];
  for (int i = 0; i < 256 && line->read(buf, sizeof buf) > 0; ++i) {
  }
}

// The connection's own signs that the caller has gone, read without taking
// a byte: a hang-up or an error on either descriptor, or the end of what
// the caller sends when `reading` is false (nobody would read up to it).
constexpr short HANGUP_EVENTS = POLLHUP | POLLERR | POLLNVAL;

bool hung_up(const pollfd& p, bool reading) {
  if (p.revents & HANGUP_EVENTS) return true;
  return !reading && (p.revents & POLLRDHUP);
}

int run_on_line(const ChildProgram& program, std::string* error) {
  SharedLine* shared = shared_com_line(program.com_number);
  if (shared == nullptr) {
    if (error) *error = "COM" + std::to_string(program.com_number) + " has no line";
    return -1;
  }
  Line* line = shared->inner();
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  set_nonblocking(err_pipe[0], true);

  // A plain line goes to the program as it is; a telnet line is relayed
  // through its codec, and so is a line whose first bytes the door holds.
  int in_fd = line->read_fd();
  int out_fd = line->write_fd();
  bool direct = !line->framed() && program.received_before.empty() && in_fd >= 0 && out_fd >= 0;
  ChildFds fds;
  Relay relay;
  relay.line = line;
  int in_flags = -1, out_flags = -1;
  if (direct) {
    // Transfer programs expect blocking reads; the flag belongs to the open
    // connection, which the door shares, so it is put back afterwards.
    in_flags = fcntl(in_fd, F_GETFL);
    out_flags = fcntl(out_fd, F_GETFL);
    set_nonblocking(in_fd, false);
    set_nonblocking(out_fd, false);
    fds = ChildFds{in_fd, out_fd, err_pipe[1]};
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      if (error) *error = std::string("socketpair: ") + std::strerror(errno);
      ::close(err_pipe[0]);
      ::close(err_pipe[1]);
      return -1;
    }
    relay.parent = pair[0];
    relay.child = pair[1];
    relay.to_child = program.received_before;
    set_nonblocking(relay.parent, true);
    fds = ChildFds{relay.child, relay.child, err_pipe[1]};
  }

  shared->hold(true);
  pid_t pid = start(program, fds, -1, error);
  close_fd(err_pipe[1]);

  int status = 0;
  bool ended = pid < 0;
  bool err_open = true;
  bool caller_gone = false;
  GroupEnding ending{.group = pid};
  int64_t last_tick_us = real_monotonic_us();
  while (!ended) {
    pollfd pfd[5];
    int n = 0;
    if (err_open) pfd[n++] = pollfd{err_pipe[0], POLLIN, 0};
    // The line is watched for a hang-up always, for bytes only when relayed.
    bool reading = !direct && !relay.caller_gone && relay.child_caught_up();
    int line_at = -1, out_at = -1;
    if (!caller_gone && in_fd >= 0) {
      line_at = n;
      pfd[n++] = pollfd{in_fd, short(POLLRDHUP | (reading ? POLLIN : 0)), 0};
    }
    if (!caller_gone && out_fd >= 0 && out_fd != in_fd) {
      out_at = n;
      pfd[n++] = pollfd{out_fd, short(!direct && !relay.to_line.empty() ? POLLOUT : 0), 0};
    } else if (line_at >= 0 && !direct && !relay.to_line.empty()) {
      pfd[line_at].events = short(pfd[line_at].events | POLLOUT);
    }
    if (!direct && !relay.child_closed) pfd[n++] = pollfd{relay.parent, POLLIN, 0};
    if (!caller_gone && end_signal_fd() >= 0) pfd[n++] = pollfd{end_signal_fd(), POLLIN, 0};
    // A real wait even on the virtual clock: the program runs in real time.
    ::poll(pfd, nfds_t(n), direct ? TICK_MS : 5);
    if (err_open) err_open = drain_stderr(err_pipe[0], program);
    if (!direct) {
      relay.from_child();
      relay.flush_to_line();
      relay.from_line();
    }
    if (!caller_gone) {
      bool gone = relay.caller_gone || !line->carrier() || end_requested() ||
                  (line_at >= 0 && hung_up(pfd[line_at], reading)) || (out_at >= 0 && hung_up(pfd[out_at], true));
      if (gone) {
        // Nobody is there to take the program's bytes: it ends, and the
        // door then finds the carrier lost.
        caller_gone = true;
        relay.lose_caller();
        ending.begin();
        relay.end_program_input();
      }
    }
    ending.go_on();
    tick(program, &last_tick_us);
    ended = reaped(pid, &status);
  }
  if (err_open) drain_stderr(err_pipe[0], program);
  close_fd(err_pipe[0]);
  if (pid > 0) finish_group(pid, ending);

  if (!direct) {
    relay.finish(program, &last_tick_us);
  } else {
    if (in_flags >= 0) fcntl(in_fd, F_SETFL, in_flags);
    if (out_flags >= 0) fcntl(out_fd, F_SETFL, out_flags);
  }
  if (pid > 0) drop_program_input(line);
  shared->hold(false);
  return pid < 0 ? -1 : exit_code(status);
}

}  // namespace

int run_child(const ChildProgram& program, std::string* error) {
  if (program.argv.empty() || program.argv[0].empty()) {
    if (error) *error = "no program";
    return -1;
  }
  if (program.stdio == ChildProgram::Stdio::console) return run_on_console(program, error);
  return run_on_line(program, error);
}

void end_child_programs() { end_live_groups(); }

}  // namespace host
