// Host programs started by the machine's DOS: fork and exec with the chosen
// standard handles, then a wait that keeps the sysop's screen alive, feeds the
// program's standard error to the machine and, on a telnet line, relays the
// caller's bytes through the line's codec.
#include "host/exec.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/console.h"
#include "host/line_child.h"

namespace host {
namespace {

constexpr int TICK_MS = 20;
constexpr size_t RELAY_CHUNK = 4096;
// After the program ends, its last output may still need the line this long.
constexpr int64_t FINAL_FLUSH_US = 5'000'000;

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

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const ChildFds& fds, int report_fd) {
  // Dispositions and the mask come from the door; a program expects defaults.
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Lift the three descriptors clear of 0..2 first, so that no dup2 below
  // overwrites one that is still to be copied.
  int in = fcntl(fds.in, F_DUPFD, 3);
  int out = fcntl(fds.out, F_DUPFD, 3);
  int err = fcntl(fds.err, F_DUPFD, 3);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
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

// Starts the program; the pid, or -1 with *error set.
pid_t start(const ChildProgram& program, const ChildFds& fds, std::string* error) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    if (error) *error = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    exec_child(program.argv, fds, report[1]);
  }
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
    if (error) *error = program.argv[0] + ": " + std::strerror(child_errno);
    return -1;
  }
  return pid;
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

// The program runs in real time whatever the door's clock does (a test's
// virtual clock stands still while the door waits for it).
int64_t real_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void tick(const ChildProgram& program, int64_t* last_tick_us) {
  int64_t now = real_us();
  if (now - *last_tick_us >= TICK_MS * 1000) {
    *last_tick_us = now;
    if (program.on_tick) program.on_tick();
  }
}

// ---- the sysop's terminal ---------------------------------------------------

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
  const char* setting = std::getenv("TOMEHALL_CONSOLE");
  if (int attached = c->terminal_fd(); attached >= 0)
    tty = ::fcntl(attached, F_DUPFD_CLOEXEC, 3);
  else if (setting && std::strncmp(setting, "tty:", 4) == 0)
    tty = ::open(setting + 4, O_RDWR | O_NOCTTY | O_CLOEXEC);
  else if (!isatty(0) || !isatty(1))
    tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) fds = ChildFds{tty, tty, tty};
  // As system() does: the terminal's interrupt keys are the program's.
  struct sigaction ignore {}, old_int {}, old_quit {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);

  int result = -1;
  pid_t pid = start(program, fds, error);
  if (pid > 0) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result = exit_code(status);
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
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

  void from_line() {
    if (!to_child.empty()) {
      ssize_t sent = ::send(parent, to_child.data(), to_child.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) to_child.erase(to_child.begin(), to_child.begin() + sent);
    }
    if (caller_gone || !child_caught_up()) return;
    uint8_t buf[RELAY_CHUNK];
    size_t n = line->read(buf, sizeof buf);
    if (n > 0) {
      ssize_t sent = ::send(parent, buf, n, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) sent = 0;
      to_child.insert(to_child.end(), buf + sent, buf + n);
    } else if (!line->carrier()) {
      caller_gone = true;
      ::shutdown(parent, SHUT_WR);
    }
  }

  void from_child() {
    if (child_closed || to_line.size() >= 4 * RELAY_CHUNK) return;
    uint8_t buf[RELAY_CHUNK];
    ssize_t n = ::recv(parent, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) to_line.insert(to_line.end(), buf, buf + n);
    if (n == 0) child_closed = true;
  }

  void flush_to_line() {
    if (to_line.empty()) return;
    size_t n = line->write(to_line.data(), to_line.size());
    to_line.erase(to_line.begin(), to_line.begin() + long(n));
  }

  bool child_output_waiting() const {
    uint8_t probe;
    return !child_closed && ::recv(parent, &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  // After the program's end its last words still go to the caller; what it
  // was given and did not read goes with it.
  void finish(const ChildProgram& program, int64_t* last_tick_us) {
    int64_t deadline = real_us() + FINAL_FLUSH_US;
    for (;;) {
      from_child();
      flush_to_line();
      if (to_line.empty() && !child_output_waiting()) break;
      if (real_us() > deadline || !line->carrier()) break;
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
  bool direct = !shared->telnet() && program.received_before.empty() && in_fd >= 0 && out_fd >= 0;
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
  pid_t pid = start(program, fds, error);
  close_fd(err_pipe[1]);

  int status = 0;
  bool ended = pid < 0;
  bool err_open = true;
  int64_t last_tick_us = real_us();
  while (!ended) {
    pollfd pfd[4];
    int n = 0;
    if (err_open) pfd[n++] = pollfd{err_pipe[0], POLLIN, 0};
    if (!direct) {
      if (!relay.child_closed) pfd[n++] = pollfd{relay.parent, POLLIN, 0};
      if (!relay.caller_gone && relay.child_caught_up() && line->read_fd() >= 0)
        pfd[n++] = pollfd{line->read_fd(), POLLIN, 0};
      if (!relay.to_line.empty() && line->write_fd() >= 0) pfd[n++] = pollfd{line->write_fd(), POLLOUT, 0};
    }
    // A real wait even on the virtual clock: the program runs in real time.
    ::poll(pfd, nfds_t(n), direct ? TICK_MS : 5);
    if (err_open) err_open = drain_stderr(err_pipe[0], program);
    if (!direct) {
      relay.from_child();
      relay.flush_to_line();
      relay.from_line();
    }
    tick(program, &last_tick_us);
    ended = reaped(pid, &status);
  }
  if (err_open) drain_stderr(err_pipe[0], program);
  close_fd(err_pipe[0]);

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

}  // namespace host
