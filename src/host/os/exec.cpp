// Host programs started by the machine's DOS: fork and exec with the chosen
// standard handles, each program in a process group of its own. A program
// whose caller is gone, or that runs when the door is asked to end, is ended
// with its whole group: TERM, then KILL two seconds later; so is what a
// finished program left running, and every group still alive when the door
// ends, also by a crash or a SIGKILL. The waits are the line's
// (host/line/line_program.cpp) and the console's
// (host/console/console_program.cpp).
#include "host/os/exec.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/os/clock.h"
#include "host/os/signals.h"

namespace host {
namespace {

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


}  // namespace

void set_nonblocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void give_terminal(int fd, pid_t group) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  (void)tcsetpgrp(fd, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void GroupEnding::begin() {
  if (ending() || group <= 0) return;
  since_us = real_monotonic_us();
  signal_group(group, SIGTERM);
}

void GroupEnding::go_on() {
  if (!ending() || killed || real_monotonic_us() - since_us < END_GRACE_US) return;
  kill(-group, SIGKILL);
  killed = true;
}

bool GroupEnding::given_up() const {
  return killed && real_monotonic_us() - since_us >= END_GRACE_US + REAP_AFTER_KILL_US;
}

pid_t start_child(const ChildProgram& program, const ChildFds& fds, int terminal_fd, std::string* error,
                  bool own_session) {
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

void finish_group(pid_t group, GroupEnding& ending) {
  while (group_running(group) && !ending.given_up()) {
    ending.begin();
    ending.go_on();
    ::poll(nullptr, 0, CHILD_TICK_MS);
  }
  forget_group(group);
}

int child_exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

bool child_reaped(pid_t pid, int* status) {
  pid_t r = waitpid(pid, status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

bool drain_child_stderr(int fd, const ChildProgram& program) {
  uint8_t buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (program.on_stderr) program.on_stderr(buf, size_t(n));
  }
}

void tick_child(const ChildProgram& program, int64_t* last_tick_us) {
  int64_t now = real_monotonic_us();
  if (now - *last_tick_us >= CHILD_TICK_MS * 1000) {
    *last_tick_us = now;
    if (program.on_tick) program.on_tick();
  }
}

void end_child_programs() { end_live_groups(); }

}  // namespace host
