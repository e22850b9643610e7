// The peers of the end-to-end tests of an attached sysop: a caller on TCP,
// tmux terminals for the sysop, and a small board for the door to serve.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/plain_text.h"
#include "support/run_command.h"
#include "support/wait_for.h"

namespace e2e {

using Clock = std::chrono::steady_clock;

constexpr int WAIT_MS = 15000;

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Runs a command and returns its standard output.
// *status is its exit code (-1 when it did not exit).
inline std::string run(const std::string& command, int* status = nullptr) {
  testing_command::CommandRun ran = testing_command::run_command(command);
  if (status) *status = ran.exit_code;
  return ran.output;
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

inline std::string read_file(const std::string& path) {
  // Through the buffer, which takes a failed read (a file of /proc whose
  // process ends meanwhile) as the end, where a stream iterator throws.
  std::ifstream f(path, std::ios::binary);
  std::ostringstream text;
  text << f.rdbuf();
  return text.str();
}

// The lines of a text, each without the `end` that ends it (the last may
// have none).
inline std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(end, start);
    if (at == std::string::npos) at = text.size();
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

// A port of `host` that nobody listens on just now, for a program that
// listens on one of its own.
inline int free_port(const std::string& host = "127.0.0.1") {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A program the test started, asked to end (TERM) and waited for when the
// scope ends, however the test leaves it.
struct EndedWithScope {
  pid_t pid;
  ~EndedWithScope() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// Starts the service manager's own launcher (systemd-socket-activate) with
// `args` in `dir`, its standard error appended to dir/ERR and, where named,
// its standard output to dir/OUT, as a socket unit would start the program.
inline pid_t socket_activate(const std::string& dir, const std::vector<std::string>& args, const std::string& err,
                             const std::string& out = "") {
  std::vector<char*> argv = {const_cast<char*>("systemd-socket-activate")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!out.empty()) dup2(open((dir + "/" + out).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 1);
    dup2(open((dir + "/" + err).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644), 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The board's drop file: a caller on COM1 with ANSI, 60 minutes left.
inline std::string door_sys() {
  const char* lines[] = {
      "COM1:",          "38400",       "8",         "1",           "38400",        "Y",
      "Y",              "N",           "Y",         "Ada Caller",  "Springfield",  "555-0100",
      "555-0199",       "HIDDEN",      "100",       "7",           "01/02/24",     "0",
      "60",             "GR",          "23",        "Y",           "1,2,3",        "1",
      "12/31/99",       "0",           "Z",         "3",           "4",            "0",
      "0",              "Nothing",     "X",         "X",           "Grace Hopper", "X",
      "X",              "X",           "X",         "X",           "14",           "0",
      "0",              "0",           "0",         "0",           "0",            "0",
      "0",              "0",           "0",         "0"};
  std::string s;
  for (const char* l : lines) s += std::string(l) + "\r\n";
  return s;
}

// Listens on 127.0.0.1 at a port the system picks; the door connects to it.
class Caller {
 public:
  Caller() {
    uint16_t port = 0;
    listen_fd_ = listen_on_loopback(&port);
    port_ = port;
  }
  ~Caller() {
    if (fd_ >= 0) close(fd_);
    if (listen_fd_ >= 0) close(listen_fd_);
  }
  int port() const { return port_; }

  bool accept_door(int timeout_ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    fd_ = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
  }

  // Calls a door that waits for its caller on a port of 127.0.0.1.
  bool dial(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }

  void send(const std::string& s) { (void)!::write(fd_, s.data(), s.size()); }
  // The caller hangs up.
  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    closed_ = true;
  }

  // Reads until `what` has arrived after `from` (an offset into the text the
  // caller has seen: escape sequences left out, unless `raw`), or the time is
  // up. Returns the offset just past it, or npos.
  size_t wait_for(const std::string& what, size_t from = 0, int timeout_ms = WAIT_MS, bool raw = false) {
    const std::string& text = raw ? raw_ : plain_;
    size_t at = std::string::npos;
    testing_wait::read_until(
        closed_ ? -1 : fd_,
        [&] { return from != std::string::npos && (at = text.find(what, from)) != std::string::npos; },
        [this](const char* bytes, size_t n) { take(bytes, n); }, timeout_ms, &closed_);
    return at == std::string::npos ? at : at + what.size();
  }
  size_t wait_raw(const std::string& what, size_t from) { return wait_for(what, from, WAIT_MS, true); }

  // Waits for the door to close the connection.
  bool wait_closed(int timeout_ms = WAIT_MS) {
    wait_for(std::string("\x01never\x01"), 0, timeout_ms);
    return closed_;
  }

  const std::string& received() const { return plain_; }
  size_t raw_size() const { return raw_.size(); }

 private:
  // Keeps the bytes as sent, and the text without ESC [ ... sequences.
  void take(const char* buf, size_t n) {
    raw_.append(buf, n);
    plain_text_.take(buf, n, &plain_);
  }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  bool closed_ = false;
  testing_text::TextWithoutSequences plain_text_;
  std::string raw_;
  std::string plain_;
};

// A tmux server of our own with one pane, 80x25 unless asked otherwise.
class Terminal {
 public:
  Terminal() : socket_("tomehall-sysop-" + std::to_string(getpid()) + "-" + std::to_string(next_number())) {}
  ~Terminal() { run(tmux("kill-server") + " 2>/dev/null"); }

  std::string tmux(const std::string& args) const {
    return "env -u TMUX tmux -L " + socket_ + " -f /dev/null " + args;
  }

  bool start(const std::string& command, int rows = 25, int columns = 80) {
    int status = 0;
    run(tmux("new-session -d -s door -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
             shell_quote(command)),
        &status);
    return status == 0;
  }

  void resize(int columns, int rows) {
    run(tmux("resize-window -t door -x " + std::to_string(columns) + " -y " + std::to_string(rows)));
  }

  void keys(const std::string& names) { run(tmux("send-keys -t door " + names)); }
  void type(const std::string& text) { run(tmux("send-keys -t door -l " + shell_quote(text))); }

  std::string screen() const { return run(tmux("capture-pane -p -t door") + " 2>/dev/null"); }

  // The pane's lines 24 and 25 (the status line).
  std::string status_line() const {
    std::string s = screen();
    std::vector<std::string> rows;
    size_t start = 0;
    while (start <= s.size()) {
      size_t nl = s.find('\n', start);
      if (nl == std::string::npos) nl = s.size();
      rows.push_back(s.substr(start, nl - start));
      start = nl + 1;
    }
    std::string out;
    for (size_t i = 23; i < rows.size() && i < 25; ++i) out += rows[i] + "\n";
    return out;
  }

  bool wait_screen(const std::string& what, int timeout_ms = WAIT_MS) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      if (screen().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool wait_screen_without(const std::string& what, int timeout_ms = WAIT_MS) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      if (screen().find(what) == std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  bool wait_status(const std::string& what, int timeout_ms = WAIT_MS) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      if (status_line().find(what) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  static int next_number() {
    static int n = 0;
    return ++n;
  }

  std::string socket_;
};

// A board of one publication with one article, in dir. With no COMSPEC the
// sysop's shell is the one SHELL names: dir/sysop-shell, sh with a prompt of
// its own ("sysop$ "), so a test sees that this one ran.
inline void write_board(const std::string& dir) {
  mkdir((dir + "/pub").c_str(), 0755);
  write_file(dir + "/DOOR.SYS", door_sys());
  write_file(dir + "/TOMEHALL.CFG", dir + "\r\nLoopback Board\r\n4\r\n3E8\r\nx\r\nx\r\nx\r\n" + dir +
                                        "/NOWELCOM.ANS\r\n" + dir + "/NOCLOSE.ANS\r\nThe Demo Gazette\r\n" + dir +
                                        "/pub\r\nNO\r\n\r\n");
  write_file(dir + "/pub/TOMEHALL.TOC",
             "NOFILE.ZIP\r\nNOINTRO.TXT\r\nThe Demo Gazette\r\nVolume one\r\nFIRST.TXT  The first article\r\n");
  write_file(dir + "/pub/FIRST.TXT", "Just one line of news.\r\n");
  write_file(dir + "/sysop-shell", "#!/bin/sh\nPS1='sysop$ ' ENV= exec /bin/sh -i\n");
  chmod((dir + "/sysop-shell").c_str(), 0755);
}

}  // namespace e2e
