#include "host/console/sysop_pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/os/clock.h"

namespace host {
namespace {

// Keys wait for the program no further than this; the sysop types no faster.
constexpr size_t TO_PROGRAM_LIMIT = 4096;
// The program's output is taken no further ahead of a slow terminal.
constexpr size_t TO_TERMINAL_LIMIT = 64 * 1024;
constexpr size_t CHUNK = 4096;
constexpr int64_t DRAIN_US = 200'000;

// Terminal modes set from the background of one's own terminal would stop
// the door with SIGTTOU; it is held off meanwhile.
void set_modes(int fd, const termios& modes) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  (void)tcsetattr(fd, TCSADRAIN, &modes);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

int add_flags(int fd, int flags) {
  int old = fcntl(fd, F_GETFL);
  if (old >= 0) fcntl(fd, F_SETFL, old | flags);
  return old;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

unsigned short width_of(int fd) {
  winsize ws{};
  return ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
}

// Session id of a process from /proc/PID/stat ("pid (comm) state ppid pgrp
// session ..."), and whether it has ended and waits to be reaped.
pid_t session_of(const char* pid, bool* zombie) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return -1;
  char line[512];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  const char* after = std::strrchr(line, ')');
  int ppid = 0, group = 0, session = -1;
  char state = 0;
  if (after == nullptr || std::sscanf(after + 1, " %c %d %d %d", &state, &ppid, &group, &session) != 4) return -1;
  *zombie = state == 'Z';
  return pid_t(session);
}

}  // namespace

bool SysopPty::open(int in_fd, int out_fd) {
  termios modes{};
  if (in_fd < 0 || out_fd < 0 || !isatty(in_fd) || tcgetattr(in_fd, &modes) != 0) return false;
  columns_ = width_of(out_fd);
  winsize ws{};
  ws.ws_row = (unsigned short)rows_;
  ws.ws_col = columns_;
  if (openpty(&master_, &slave_, nullptr, &modes, &ws) != 0) return false;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  add_flags(master_, O_NONBLOCK);
  in_ = in_fd;
  out_ = out_fd;
  saved_ = modes;
  termios raw = modes;
  cfmakeraw(&raw);
  set_modes(in_, raw);
  // The descriptions are shared with whoever gave us the terminal: their
  // flags go back as they were.
  saved_in_flags_ = add_flags(in_, O_NONBLOCK);
  saved_out_flags_ = out_ == in_ ? -1 : add_flags(out_, O_NONBLOCK);
  return true;
}

void SysopPty::close_slave() { close_fd(slave_); }

void SysopPty::follow_width() {
  unsigned short now = width_of(out_);
  if (now == columns_) return;
  columns_ = now;
  winsize ws{};
  ws.ws_row = (unsigned short)rows_;
  ws.ws_col = columns_;
  ioctl(master_, TIOCSWINSZ, &ws);
}

bool SysopPty::pump(int timeout_ms, int wake_fd) {
  if (gone_) return false;
  if (master_ < 0) {
    pollfd wake{wake_fd, POLLIN, 0};
    ::poll(&wake, wake_fd >= 0 ? 1 : 0, timeout_ms);
    return true;
  }
  pollfd p[4];
  int n = 0;
  short from_program = short(!program_closed_ && to_terminal_.size() < TO_TERMINAL_LIMIT ? POLLIN : 0);
  int master_at = n++;
  p[master_at] = pollfd{master_, short(from_program | (to_program_.empty() ? 0 : POLLOUT)), 0};
  int in_at = n++;
  p[in_at] = pollfd{in_, short(to_program_.size() < TO_PROGRAM_LIMIT ? POLLIN : 0), 0};
  int out_at = in_at;
  if (out_ != in_) out_at = n++, p[out_at] = pollfd{out_, 0, 0};
  if (!to_terminal_.empty()) p[out_at].events = short(p[out_at].events | POLLOUT);
  if (wake_fd >= 0) p[n++] = pollfd{wake_fd, POLLIN, 0};
  if (::poll(p, nfds_t(n), timeout_ms) < 0 && errno != EINTR) return true;

  uint8_t buf[CHUNK];
  // The sysop's terminal: keys for the program, or its hang-up.
  if (p[in_at].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
    ssize_t got = ::read(in_, buf, sizeof buf);
    if (got > 0) {
      to_program_.append(reinterpret_cast<const char*>(buf), std::min(size_t(got), TO_PROGRAM_LIMIT));
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      gone_ = true;
    }
  }
  if (out_at != in_at && (p[out_at].revents & (POLLHUP | POLLERR | POLLNVAL))) gone_ = true;
  if (gone_) return false;
  if (!to_program_.empty()) {
    ssize_t put = ::write(master_, to_program_.data(), to_program_.size());
    if (put > 0) to_program_.erase(0, size_t(put));
  }
  // The program's output, kept in the window. Once nobody holds the pty's
  // other end it reads as an error and is not asked again.
  if (p[master_at].revents & (POLLIN | POLLHUP | POLLERR)) {
    ssize_t got = ::read(master_, buf, sizeof buf);
    if (got > 0) to_terminal_ += filter_.filter(buf, size_t(got));
    else if (got == 0 || (errno != EAGAIN && errno != EINTR)) program_closed_ = true;
  }
  if (!to_terminal_.empty()) {
    ssize_t put = ::write(out_, to_terminal_.data(), to_terminal_.size());
    if (put > 0) to_terminal_.erase(0, size_t(put));
    else if (put < 0 && errno != EAGAIN && errno != EINTR) gone_ = true;
  }
  if (!gone_) follow_width();
  return !gone_;
}

void SysopPty::drain() {
  int64_t until = real_monotonic_us() + DRAIN_US;
  while (master_ >= 0 && !gone_ && (!program_closed_ || !to_terminal_.empty()) && real_monotonic_us() < until) {
    pollfd p{master_, POLLIN, 0};
    bool waiting = !program_closed_ && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP));
    if (!waiting && to_terminal_.empty()) break;
    if (!pump(10, -1)) break;
  }
}

void SysopPty::hang_up() {
  close_fd(slave_);
  close_fd(master_);
}

void SysopPty::close() {
  hang_up();
  if (in_ < 0) return;
  if (!gone_) set_modes(in_, saved_);
  if (saved_in_flags_ >= 0) fcntl(in_, F_SETFL, saved_in_flags_);
  if (saved_out_flags_ >= 0) fcntl(out_, F_SETFL, saved_out_flags_);
  in_ = out_ = -1;
}

bool signal_session(pid_t sid, int sig) {
  if (sid <= 0) return false;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return false;
  bool any = false;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    bool zombie = false;
    if (session_of(e->d_name, &zombie) != sid) continue;
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (zombie) {
      // Ended: reaped here when it came back to the door (its subreaper).
      waitpid(pid, nullptr, WNOHANG);
      continue;
    }
    any = true;
    if (sig != 0) kill(pid, sig);
    // A stopped job takes its TERM only once it runs again.
    if (sig == SIGTERM || sig == SIGHUP) kill(pid, SIGCONT);
  }
  ::closedir(d);
  return any;
}

}  // namespace host
