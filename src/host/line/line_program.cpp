// A host program on the caller's line: while it runs the UART's line is
// held, so the door reads nothing of what the caller sends. On a plain line
// the program gets the connection's own descriptors; on a telnet line (or
// one whose first bytes the door holds) it gets one end of a socket pair and
// the bytes are relayed through the line's codec both ways. What the caller
// sent while it ran and it left unread goes with it (as a program's own
// receive handler takes everything off a UART); what the caller sends after
// it has ended is the door's.
#include "host/line/line_program.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line/line_child.h"
#include "host/os/clock.h"
#include "host/os/signals.h"

namespace host {
namespace {

constexpr size_t RELAY_CHUNK = 4096;
// After the program ends, its last output may still need the line this long.
constexpr int64_t FINAL_FLUSH_US = 5'000'000;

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
      ::poll(&pfd, pfd.fd >= 0 ? 1 : 0, CHILD_TICK_MS);
      tick_child(program, last_tick_us);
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

}  // namespace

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
  pid_t pid = start_child(program, fds, -1, error);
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
    ::poll(pfd, nfds_t(n), direct ? CHILD_TICK_MS : 5);
    if (err_open) err_open = drain_child_stderr(err_pipe[0], program);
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
    tick_child(program, &last_tick_us);
    ended = child_reaped(pid, &status);
  }
  if (err_open) drain_child_stderr(err_pipe[0], program);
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
  return pid < 0 ? -1 : child_exit_code(status);
}

}  // namespace host
