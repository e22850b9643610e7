// A line on descriptors: the board's stdin/stdout, an inherited socket or
// descriptor, a TCP connection.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/line/line_backends.h"
#include "host/os/signals.h"

namespace host {
namespace {

bool is_socket(int fd) {
  struct stat st{};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// Lines that changed a descriptor, given back at exit also when the program
// ends without the machine's shutdown (a plain exit()).
std::vector<FdLine*>& live_lines() {
  static auto* lines = new std::vector<FdLine*>();
  return *lines;
}

void restore_live_lines() {
  for (FdLine* line : live_lines()) line->restore();
}

void remember(FdLine* line) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(restore_live_lines);
  }
  live_lines().push_back(line);
}

void forget(FdLine* line) {
  auto& lines = live_lines();
  lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
}

}  // namespace

FdLine::FdLine(int in_fd, int out_fd, bool owns)
    : in_(in_fd), out_(out_fd), owns_(owns), in_socket_(is_socket(in_fd)), out_socket_(is_socket(out_fd)) {}

FdLine::~FdLine() {
  restore();
  forget(this);
  if (owns_) {
    close(in_);
    if (out_ != in_) close(out_);
  }
}

void FdLine::take_fd(int fd, Saved& saved, bool set_terminal) {
  saved.fd = fd;
  // Sockets take MSG_DONTWAIT per call; their flags stay as the board left them.
  if (!is_socket(fd)) {
    saved.flags = fcntl(fd, F_GETFL);
    if (saved.flags >= 0 && !(saved.flags & O_NONBLOCK)) fcntl(fd, F_SETFL, saved.flags | O_NONBLOCK);
    else saved.flags = -1;
  }
  if (set_terminal && isatty(fd) && tcgetattr(fd, &saved.tio) == 0) {
    saved.terminal = true;
    termios raw = saved.tio;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    configure_terminal(raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
}

void FdLine::take_over() {
  if (taken_) return;
  taken_ = true;
  install_end_signals();
  remember(this);
  take_fd(in_, saved_in_, true);
  if (out_ != in_) {
    // stdin and stdout of one terminal: its modes are set once.
    struct stat a{}, b{};
    bool same_terminal = isatty(in_) && isatty(out_) && fstat(in_, &a) == 0 && fstat(out_, &b) == 0 &&
                         a.st_rdev == b.st_rdev;
    take_fd(out_, saved_out_, !same_terminal);
  }
}

void FdLine::restore() {
  if (!taken_) return;
  taken_ = false;
  // Reverse order: a shared file description gets its first flags back.
  for (Saved* s : {&saved_out_, &saved_in_}) {
    if (s->fd < 0) continue;
    if (s->terminal) {
      configure_restore(s->tio);
      tcsetattr(s->fd, TCSADRAIN, &s->tio);
    }
    if (s->flags >= 0) fcntl(s->fd, F_SETFL, s->flags);
    *s = Saved{};
  }
}

size_t FdLine::read(uint8_t* buf, size_t max) {
  if (lost_ || max == 0) return 0;
  take_over();
  ssize_t n = in_socket_ ? recv(in_, buf, max, MSG_DONTWAIT) : ::read(in_, buf, max);
  if (n > 0) return size_t(n);
  // End of file, a reset, a terminal hung up (EIO): the caller is gone.
  if (n == 0 || !would_block(errno)) lost_ = true;
  return 0;
}

size_t FdLine::write(const uint8_t* buf, size_t n) {
  if (lost_ || n == 0) return 0;
  take_over();
  ssize_t k = out_socket_ ? send(out_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out_, buf, n);
  if (k > 0) return size_t(k);
  // EPIPE and ECONNRESET: the peer has gone (SIGPIPE is ignored).
  if (k < 0 && !would_block(errno)) lost_ = true;
  return 0;
}

bool FdLine::carrier() { return !lost_ && !end_requested(); }

}  // namespace host
