// End signals recorded for the door's own flow, and last acts on a crash.
#include "host/os/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>


namespace host {
namespace {

constexpr int END_SIGNALS[] = {SIGHUP, SIGTERM, SIGINT};
constexpr int CRASH_SIGNALS[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int MAX_LAST_ACTS = 8;

volatile sig_atomic_t pending_hangup = 0;
volatile sig_atomic_t pending_end = 0;
int taken_signal = 0;
SysopHangupCheck sysop_hung_up = nullptr;
int wake_pipe[2] = {-1, -1};

LastAct last_acts[MAX_LAST_ACTS];
volatile sig_atomic_t last_act_count = 0;
struct sigaction previous_action[NSIG];

// The door's own flow ends it within moments of a signal; whatever holds it
// longer (a program that ignores its TERM, a call that does not come back)
// is cut short here: the last acts, then the exit a lost carrier gives.
constexpr long END_DEADLINE_NS = 900'000'000;
constexpr int EXIT_END_OVERDUE = 157;
timer_t deadline_timer;
bool deadline_timer_made = false;
volatile sig_atomic_t deadline_armed = 0;
volatile sig_atomic_t overdue = 0;
struct sigaction alarm_before;

void on_end_overdue(int);

// The timer's signal is taken only now: until a signal to end has come,
// SIGALRM stays whose it was (a test framework's own time-outs).
void arm_deadline() {
  if (!deadline_timer_made || deadline_armed) return;
  deadline_armed = 1;
  struct sigaction act {};
  act.sa_handler = on_end_overdue;
  sigfillset(&act.sa_mask);
  sigaction(SIGALRM, &act, &alarm_before);
  itimerspec when{};
  when.it_value.tv_nsec = END_DEADLINE_NS;
  timer_settime(deadline_timer, 0, &when, nullptr);
}

void on_end_overdue(int) {
  overdue = 1;
  for (int i = 0; i < last_act_count; ++i) last_acts[i]();
  _exit(EXIT_END_OVERDUE);
}

void on_end_signal(int sig) {
  int saved_errno = errno;
  if (sig == SIGHUP) {
    pending_hangup = 1;  // the main flow tells a caller's hang-up from the sysop's
  } else {
    pending_end = sig;
    arm_deadline();
  }
  if (wake_pipe[1] >= 0) (void)!write(wake_pipe[1], "!", 1);
  errno = saved_errno;
}

// The last acts, then what the signal did before us: the default action (end,
// or end with a core) or the handler that was there.
void on_crash(int sig) {
  int saved_errno = errno;
  for (int i = 0; i < last_act_count; ++i) last_acts[i]();
  sigaction(sig, &previous_action[sig], nullptr);
  raise(sig);  // blocked until this handler returns
  errno = saved_errno;
}

void drain_wake_pipe() {
  char buf[64];
  while (wake_pipe[0] >= 0 && read(wake_pipe[0], buf, sizeof buf) > 0) {
  }
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // an ignored signal ends nothing
  struct sigaction act {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  act.sa_flags = flags;
  sigaction(sig, &act, &previous_action[sig]);
}

}  // namespace

void install_end_signals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  sigevent expiry{};
  expiry.sigev_notify = SIGEV_SIGNAL;
  expiry.sigev_signo = SIGALRM;
  deadline_timer_made = timer_create(CLOCK_MONOTONIC, &expiry, &deadline_timer) == 0;
  for (int sig : END_SIGNALS) install(sig, on_end_signal, SA_RESTART);
  for (int sig : CRASH_SIGNALS) install(sig, on_crash, 0);
  // A file grown past the size limit is a short write, as a full disk is;
  // the signal's default would end the door in the middle of a log entry.
  signal(SIGXFSZ, SIG_IGN);
}

bool end_requested() {
  if (taken_signal != 0) return true;
  if (pending_end == 0 && pending_hangup == 0) return false;
  // Emptied before the flags are read: a signal after this leaves its byte.
  drain_wake_pipe();
  if (pending_end != 0) {
    taken_signal = pending_end;
    return true;
  }
  pending_hangup = 0;
  // The sysop's terminal that went away is no hang-up of the caller.
  if (sysop_hung_up && sysop_hung_up()) return false;
  taken_signal = SIGHUP;
  arm_deadline();
  return true;
}

bool end_overdue() { return overdue != 0; }

int end_signal() { return taken_signal; }

int end_signal_fd() { return taken_signal != 0 ? -1 : wake_pipe[0]; }

void add_last_act(LastAct act) {
  for (int i = 0; i < last_act_count; ++i)
    if (last_acts[i] == act) return;
  if (last_act_count < MAX_LAST_ACTS) {
    last_acts[last_act_count] = act;
    last_act_count = last_act_count + 1;
  }
}

void set_sysop_hangup_check(SysopHangupCheck check) { sysop_hung_up = check; }

void clear_end_request() {
  if (deadline_armed) {
    itimerspec never{};
    timer_settime(deadline_timer, 0, &never, nullptr);
    sigaction(SIGALRM, &alarm_before, nullptr);
    deadline_armed = 0;
  }
  drain_wake_pipe();
  pending_hangup = 0;
  pending_end = 0;
  taken_signal = 0;
}

}  // namespace host
