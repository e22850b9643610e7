// The sysop's console served on a Unix domain socket: a terminal attaches
// with `tomehall --attach PATH`, sees the screen and types the local keys,
// detaches, and may attach again at any time. One sysop at a time: a second
// terminal is refused with a message naming the process attached.
//
// Nobody attached costs nothing: the screen is not copied or drawn, the
// door's waits only add the listening socket to what they poll, and the
// socket is not called on until the kernel signals a connection. Whatever a
// peer sends, the door keeps a fixed amount of it; a peer that breaks the
// protocol or stops reading for long is hung up on.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "host/console/console_protocol.h"
#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/os/clock.h"
#include "host/text/caller_terminal.h"
#include "host/text/session_title.h"

namespace host {
namespace {

using namespace attach;

constexpr int BACKLOG = 4;
constexpr int MAX_NEWCOMERS = 4;
// A newcomer says what it wants at once; one that stays silent is dropped.
constexpr int64_t HELLO_TIMEOUT_US = 3'000'000;
// Only the listening socket and the sysop's are waited on: a newcomer's
// hello, and output the sysop's terminal has not taken yet, are looked for
// this often while the door idles.
constexpr int NEWCOMER_LOOK_MS = 20;
constexpr int OUTPUT_LOOK_MS = 1000;
// Screen updates wait while this much is still unsent; the screen itself is
// kept, so the sysop gets the latest picture once the socket drains.
constexpr size_t OUTPUT_LIMIT = 16 * 1024;
// A sysop whose terminal has taken nothing for this long is hung up on, so
// that a terminal that went away does not keep the node from the next one.
constexpr int64_t STALL_TIMEOUT_US = 60'000'000;
// Connections taken per call: more wait for the next.
constexpr int ACCEPTS_PER_CALL = 8;
// How long a program start waits for the terminal to make way for it.
constexpr int SUSPEND_TIMEOUT_MS = 5000;
// Bytes taken from the sysop per call, so a flood cannot hold the door.
constexpr size_t READ_BUDGET = 256;
// Cells closer than this are sent in one run: a header costs five bytes.
constexpr int RUN_GAP = 3;

// Set by the kernel's SIGIO when a terminal connects, so that with nobody
// attached the door makes no call on the socket until someone comes.
volatile sig_atomic_t connection_waiting = 1;
void on_connection(int) { connection_waiting = 1; }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Receives what fits of the peer's bytes. A descriptor passed along is kept
// in *passed when asked for (one at most), and closed otherwise. Returns the
// count, 0 at the end, -1 with EAGAIN when nothing waits.
ssize_t receive(int fd, uint8_t* buf, size_t n, int* passed) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  iovec iov{buf, n};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return got;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (passed != nullptr && *passed < 0) *passed = received;
      else ::close(received);
    }
  }
  return got;
}

// Everything of s, waiting at most timeout_ms for the socket to take it.
bool send_all(int fd, const std::string& s, int timeout_ms) {
  size_t done = 0;
  int64_t deadline = real_monotonic_us() + int64_t(timeout_ms) * 1000;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    int64_t left_ms = (deadline - real_monotonic_us()) / 1000;
    if (left_ms <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, int(left_ms));
  }
  return true;
}

std::string text_body(uint8_t version, const std::string& text) {
  std::string body(1, char(version));
  body += text.substr(0, TEXT_MAX);
  return body;
}

struct Peer {
  int fd = -1;
  MessageReader reader{DOOR_MAX_BODY};
  int64_t since_us = 0;
  int passed_fd = -1;

  bool open() const { return fd >= 0; }
  void close() {
    close_fd(fd);
    close_fd(passed_fd);
    reader.clear();
  }
};

class SocketConsole : public Console {
 public:
  SocketConsole(std::string path, int listen_fd, const struct stat& bound)
      : path_(std::move(path)), listen_fd_(listen_fd), bound_(bound) {}

  ~SocketConsole() override { restore(); }

  void present(const uint8_t* cells, const CursorState& cursor) override {
    if (!sysop_.open() || suspended_) return;
    std::memcpy(latest_, cells, sizeof latest_);
    latest_cursor_ = cursor;
    changed_ = true;
    send_screen();
  }

  bool read_key(uint16_t* key) override {
    if (closed_ || suspended_) return false;
    take_newcomers();
    if (!sysop_.open()) return false;
    send_screen();
    flush();
    size_t budget = READ_BUDGET;
    while (sysop_.open()) {
      Message m;
      auto r = sysop_.reader.next(&m);
      if (r == MessageReader::Result::malformed) {
        drop_sysop();
        return false;
      }
      if (r == MessageReader::Result::message) {
        if (m.kind == MSG_KEY && m.length == 2) {
          *key = uint16_t(get_u16(m.body));
          if (*key != 0) return true;
          continue;
        }
        if (m.kind == MSG_SUSPENDED && m.length == 0) continue;  // a late answer
        drop_sysop();
        return false;
      }
      if (budget == 0 || sysop_.reader.room() == 0) return false;
      size_t want = std::min(budget, sysop_.reader.room());
      ssize_t n = receive(sysop_.fd, sysop_.reader.space(), want, nullptr);
      if (n < 0 && errno == EAGAIN) return false;
      if (n <= 0) {
        drop_sysop();
        return false;
      }
      sysop_.reader.commit(size_t(n));
      budget -= size_t(n);
    }
    return false;
  }

  int key_fd() override {
    if (closed_ || suspended_) return -1;
    return sysop_.open() ? sysop_.fd : listen_fd_;
  }

  int wait_limit_ms() override {
    if (closed_) return -1;
    if (connection_waiting) return NEWCOMER_LOOK_MS;
    for (const Peer& p : newcomers_)
      if (p.open()) return NEWCOMER_LOOK_MS;
    return sysop_.open() && !out_.empty() ? OUTPUT_LOOK_MS : -1;
  }

  void tone(int frequency_hz, int duration_ms) override {
    if (!sysop_.open() || suspended_ || out_.size() >= OUTPUT_LIMIT) return;
    std::string body;
    put_u16(&body, unsigned(std::clamp(frequency_hz, 0, 0xFFFF)));
    put_u16(&body, unsigned(std::clamp(duration_ms, 0, 0xFFFF)));
    out_ += encode(MSG_TONE, body);
    flush();
  }

  // The attached terminal runs the program: it is told to leave the screen
  // as it is and answers when it has; with nobody attached there is no
  // terminal for a program.
  bool suspend() override {
    if (!sysop_.open() || sysop_.passed_fd < 0 || suspended_) return false;
    const uint8_t* cells = nullptr;
    CursorState cursor{};
    if (current_frame(&cells, &cursor)) present(cells, cursor);
    send_screen();
    out_ += encode(MSG_SUSPEND, nullptr, 0);
    if (!send_all(sysop_.fd, out_, SUSPEND_TIMEOUT_MS)) {
      drop_sysop();
      return false;
    }
    out_.clear();
    if (!wait_suspended()) {
      drop_sysop();
      return false;
    }
    suspended_ = true;
    return true;
  }

  void resume() override {
    if (!suspended_) return;
    suspended_ = false;
    if (!sysop_.open()) return;
    out_ += encode(MSG_RESUME, nullptr, 0);
    flush();
  }

  int terminal_fd() override { return suspended_ ? sysop_.passed_fd : -1; }

  int serve_while_waiting() override {
    if (closed_ || suspended_) return -1;
    uint16_t key;  // read_key takes the newcomers first
    while (read_key(&key)) {
    }
    return key_fd();
  }

  void restore() override {
    if (closed_) return;
    closed_ = true;
    drop_sysop();
    for (Peer& p : newcomers_) p.close();
    close_fd(listen_fd_);
    // Only our own socket: another door may have taken the path since.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_ino == bound_.st_ino && now.st_dev == bound_.st_dev)
      ::unlink(path_.c_str());
  }

 private:
  // Accepts whoever is waiting and answers the newcomers that have spoken.
  void take_newcomers() {
    if (connection_waiting) {
      connection_waiting = 0;
      accept_waiting();
    }
    int64_t now = real_monotonic_us();
    for (Peer& p : newcomers_) {
      if (!p.open()) continue;
      if (!hear_hello(p) && p.open() && now - p.since_us > HELLO_TIMEOUT_US) p.close();
    }
  }

  void accept_waiting() {
    for (int i = 0;; ++i) {
      if (i == ACCEPTS_PER_CALL) {
        connection_waiting = 1;  // the rest next time
        return;
      }
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      Peer* slot = nullptr;
      for (Peer& p : newcomers_)
        if (!p.open()) slot = &p;
      if (slot == nullptr) {  // the oldest makes room
        slot = &newcomers_[0];
        for (Peer& p : newcomers_)
          if (p.since_us < slot->since_us) slot = &p;
        slot->close();
      }
      slot->fd = fd;
      slot->since_us = real_monotonic_us();
    }
  }

  // True when the newcomer has been dealt with (attached, answered or hung up on).
  bool hear_hello(Peer& p) {
    Message m;
    auto r = p.reader.next(&m);
    while (r == MessageReader::Result::incomplete && p.reader.room() > 0) {
      ssize_t n = receive(p.fd, p.reader.space(), p.reader.room(), &p.passed_fd);
      if (n < 0 && errno == EAGAIN) return false;
      if (n <= 0) {
        p.close();
        return true;
      }
      p.reader.commit(size_t(n));
      r = p.reader.next(&m);
    }
    if (r != MessageReader::Result::message || m.kind != MSG_HELLO || m.length != 2) {
      p.close();
      return true;
    }
    uint8_t version = m.body[0], purpose = m.body[1];
    if (version != PROTOCOL_VERSION) {
      refuse(p, "the door speaks another version of the console protocol");
    } else if (purpose == PURPOSE_QUERY) {
      std::string node = session_title().substr(0, TEXT_MAX);
      // What the line waits for, until there is a caller's terminal to tell.
      const std::string& line = line_waiting().empty() ? caller_terminal() : line_waiting();
      if (!line.empty()) node += '\0' + line;
      send_all(p.fd, encode(MSG_NODE, text_body(PROTOCOL_VERSION, node)), 100);
      p.close();
    } else if (purpose != PURPOSE_ATTACH) {
      p.close();
    } else if (sysop_.open() && !sysop_gone()) {
      refuse(p, "a sysop is already attached to this node (process " + std::to_string(sysop_pid_) +
                    "); detach there first");
    } else {
      attach_sysop(p);
    }
    return true;
  }

  // The attached terminal has hung up, though the door has not read that yet.
  bool sysop_gone() {
    pollfd p{sysop_.fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      drop_sysop();
      return true;
    }
    return false;
  }

  void refuse(Peer& p, const std::string& why) {
    send_all(p.fd, encode(MSG_REFUSED, why.substr(0, TEXT_MAX)), 100);
    p.close();
  }

  void attach_sysop(Peer& p) {
    std::swap(sysop_, p);  // with what it sent after its hello
    sysop_.since_us = taken_us_ = real_monotonic_us();
    // A descriptor that is not a terminal is of no use to a program.
    if (sysop_.passed_fd >= 0 && isatty(sysop_.passed_fd) != 1) close_fd(sysop_.passed_fd);
    ucred who{};
    socklen_t len = sizeof who;
    sysop_pid_ = ::getsockopt(sysop_.fd, SOL_SOCKET, SO_PEERCRED, &who, &len) == 0 ? who.pid : 0;

    out_ = encode(MSG_WELCOME, text_body(PROTOCOL_VERSION, session_title()));
    const uint8_t* cells = nullptr;
    CursorState cursor{0, 0, 6, 7, false};
    if (current_frame(&cells, &cursor)) std::memcpy(latest_, cells, sizeof latest_);
    else blank(latest_);
    latest_cursor_ = cursor;
    have_sent_ = false;
    changed_ = true;
    send_screen();
  }

  void drop_sysop() {
    sysop_.close();
    out_.clear();
    changed_ = false;
    have_sent_ = false;
    suspended_ = false;
  }

  static void blank(uint8_t* cells) {
    for (int i = 0; i < SCREEN_CELLS; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = 0x07;
    }
  }

  // Turns what changed since the last update into messages, when the
  // socket has taken the ones before.
  void send_screen() {
    if (!changed_ || !sysop_.open()) return;
    if (out_.size() >= OUTPUT_LIMIT) {
      flush();
      if (out_.size() >= OUTPUT_LIMIT) return;
    }
    int cell = 0;
    while (cell < SCREEN_CELLS) {
      if (have_sent_ && same_cell(cell)) {
        ++cell;
        continue;
      }
      int end = cell + 1, last = cell;
      while (end < SCREEN_CELLS && end - last <= RUN_GAP) {
        if (!have_sent_ || !same_cell(end)) last = end;
        ++end;
      }
      std::string body;
      put_u16(&body, unsigned(cell));
      body.append(reinterpret_cast<const char*>(latest_ + 2 * cell), size_t(last + 1 - cell) * 2);
      out_ += encode(MSG_CELLS, body);
      cell = last + 1;
    }
    const CursorState& c = latest_cursor_;
    if (!have_sent_ || std::memcmp(&c, &sent_cursor_, sizeof c) != 0) {
      out_ += encode_cursor(c);
    }
    std::memcpy(sent_, latest_, sizeof sent_);
    sent_cursor_ = c;
    have_sent_ = true;
    changed_ = false;
    flush();
  }

  bool same_cell(int i) const { return std::memcmp(sent_ + 2 * i, latest_ + 2 * i, 2) == 0; }

  void flush() {
    if (out_.empty() || !sysop_.open()) return;
    ssize_t n = ::send(sysop_.fd, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    int64_t now = real_monotonic_us();
    if (n > 0) {
      out_.erase(0, size_t(n));
      taken_us_ = now;
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      drop_sysop();
    } else if (now - taken_us_ > STALL_TIMEOUT_US) {
      drop_sysop();
    }
  }

  // Reads the sysop's messages until the terminal has made way; keys typed
  // before that are the program's now, and are dropped.
  bool wait_suspended() {
    int64_t deadline = real_monotonic_us() + int64_t(SUSPEND_TIMEOUT_MS) * 1000;
    for (;;) {
      Message m;
      auto r = sysop_.reader.next(&m);
      if (r == MessageReader::Result::malformed) return false;
      if (r == MessageReader::Result::message) {
        if (m.kind == MSG_SUSPENDED) return true;
        if (m.kind == MSG_KEY) continue;
        return false;
      }
      int64_t left_ms = (deadline - real_monotonic_us()) / 1000;
      if (left_ms <= 0) return false;
      pollfd p{sysop_.fd, POLLIN, 0};
      if (::poll(&p, 1, int(left_ms)) <= 0) continue;
      ssize_t n = receive(sysop_.fd, sysop_.reader.space(), sysop_.reader.room(), nullptr);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) return false;
      sysop_.reader.commit(size_t(n));
    }
  }

  std::string path_;
  int listen_fd_;
  struct stat bound_;
  Peer newcomers_[MAX_NEWCOMERS];
  Peer sysop_;
  pid_t sysop_pid_ = 0;
  int64_t taken_us_ = 0;  // when the sysop's socket last took bytes
  std::string out_;
  uint8_t latest_[SCREEN_BYTES] = {};
  uint8_t sent_[SCREEN_BYTES] = {};
  CursorState latest_cursor_{0, 0, 6, 7, false};
  CursorState sent_cursor_{};
  bool have_sent_ = false;
  bool changed_ = false;
  bool suspended_ = false;
  bool closed_ = false;
};

// Whether a door answers on the socket at path.
bool door_listening(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return answered;
}

}  // namespace

bool socket_address(const char* path, sockaddr_un* address, std::string* error) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  size_t n = std::strlen(path);
  if (n == 0 || n >= sizeof address->sun_path) {
    if (error) *error = n == 0 ? "no socket path" : std::string(path) + ": the path is too long for a socket";
    return false;
  }
  std::memcpy(address->sun_path, path, n);
  return true;
}

Console* open_socket_console(const char* path, std::string* error) {
  auto fail = [&](const std::string& why) -> Console* {
    if (error) *error = why;
    return nullptr;
  };
  sockaddr_un address;
  std::string why;
  if (!socket_address(path, &address, &why)) return fail(": " + why);

  struct stat st {};
  // Where others may write and nothing keeps them from each other's names,
  // anyone could put another file in the socket's place.
  std::string dir = path;
  size_t slash = dir.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  if (::stat(dir.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
    return fail(": " + dir + " may be written by anyone and has no sticky bit: another user could put a file of "
                "theirs in the socket's place; give the socket a directory of the door's own");
  if (::lstat(path, &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return fail(std::string(": ") + path + " exists and is not a socket");
    if (door_listening(address)) return fail(std::string(": ") + path + " is held by a running door");
    ::unlink(path);  // left behind by a door that did not end cleanly
  }

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(std::string(": socket: ") + std::strerror(errno));
  // Made with no permissions beyond the owner's from the start: the mode
  // comes with the bind, never from a later call on the path, which would
  // follow whatever another user may have put there meanwhile.
  mode_t old_mask = ::umask(0177);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    ::close(fd);
    return fail(std::string(": cannot make ") + path + ": " + std::strerror(bind_errno));
  }
  if (::listen(fd, BACKLOG) != 0 || ::lstat(path, &st) != 0) {
    int e = errno;
    ::unlink(path);
    ::close(fd);
    return fail(std::string(": ") + path + ": " + std::strerror(e));
  }
  if (!S_ISSOCK(st.st_mode)) {
    // Swapped the moment it was made: not ours to remove.
    ::close(fd);
    return fail(std::string(": ") + path + " was replaced by another file as it was made");
  }
  struct sigaction act {};
  act.sa_handler = on_connection;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  sigaction(SIGIO, &act, nullptr);
  ::fcntl(fd, F_SETOWN, ::getpid());
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_ASYNC);
  connection_waiting = 1;
  // Removed at the end by its full name: the door's directory may change.
  std::string full = path;
  if (path[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) full = std::string(cwd) + "/" + path;
  }
  return new SocketConsole(full, fd, st);
}

}  // namespace host
