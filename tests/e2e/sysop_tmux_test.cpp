// The sysop's side in a real terminal: the built door runs in a tmux pane
// with its console on that terminal, while a caller is connected over TCP.
// The sysop's keys go in through send-keys and the screen comes back through
// capture-pane; the caller is a plain socket on our side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int WAIT_MS = 15000;

std::string shell_quote(const std::string& s) {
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
std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  if (status) *status = st;
  return out;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The board's drop file: a caller on COM1 with ANSI, 60 minutes left.
std::string door_sys() {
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
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 1);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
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

  // Reads until `what` has arrived after `from` (an offset into the text the
  // caller has seen: escape sequences left out, unless `raw`), or the time is
  // up. Returns the offset just past it, or npos.
  size_t wait_for(const std::string& what, size_t from = 0, int timeout_ms = WAIT_MS, bool raw = false) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::string& text = raw ? raw_ : plain_;
      size_t at = from == std::string::npos ? from : text.find(what, from);
      if (at != std::string::npos) return at + what.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || closed_) return std::string::npos;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, int(left)) == 1) {
        char buf[4096];
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0)
          closed_ = true;
        else
          take(buf, size_t(n));
      }
    }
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
    for (size_t i = 0; i < n; ++i) {
      char c = buf[i];
      if (esc_state_ == 0 && c == '\x1b') {
        esc_state_ = 1;
      } else if (esc_state_ == 1) {
        esc_state_ = c == '[' ? 2 : 0;
      } else if (esc_state_ == 2) {
        if (c >= 0x40 && c <= 0x7E) esc_state_ = 0;
      } else {
        plain_ += c;
      }
    }
  }

 private:
  int listen_fd_ = -1;
  int fd_ = -1;
  int port_ = 0;
  bool closed_ = false;
  int esc_state_ = 0;
  std::string raw_;
  std::string plain_;
};

// A tmux server of our own with one pane, 80x25 unless asked otherwise.
class Terminal {
 public:
  Terminal() : socket_("tomehall-sysop-" + std::to_string(getpid())) {}
  ~Terminal() { run(tmux("kill-server") + " 2>/dev/null"); }

  std::string tmux(const std::string& args) const {
    return "env -u TMUX tmux -L " + socket_ + " -f /dev/null " + args;
  }

  bool start(const std::string& command, int rows = 25) {
    int status = 0;
    run(tmux("new-session -d -s door -x 80 -y " + std::to_string(rows) + " " + shell_quote(command)), &status);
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
  std::string socket_;
};

class SysopTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    prepare_board();
    ASSERT_TRUE(start_door(25, "tcp-connect:127.0.0.1:" + std::to_string(caller_.port())));
    ASSERT_TRUE(caller_.accept_door(WAIT_MS)) << "the door did not connect";
    // The article menu is the prompt the door waits at.
    ASSERT_NE(caller_.wait_for("[A]utoRead"), std::string::npos) << caller_.received();
    ASSERT_TRUE(term_.wait_screen("[A]utoRead")) << term_.screen();
  }

  void prepare_board() {
    char tmpl[] = "/tmp/tomehall-sysop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    mkdir((dir_ + "/pub").c_str(), 0755);
    write_file(dir_ + "/DOOR.SYS", door_sys());
    write_file(dir_ + "/TOMEHALL.CFG", dir_ + "\r\nLoopback Board\r\n4\r\n3E8\r\nx\r\nx\r\nx\r\n" + dir_ +
                                           "/NOWELCOM.ANS\r\n" + dir_ + "/NOCLOSE.ANS\r\nThe Demo Gazette\r\n" +
                                           dir_ + "/pub\r\nNO\r\n\r\n");
    write_file(dir_ + "/pub/TOMEHALL.TOC",
               "NOFILE.ZIP\r\nNOINTRO.TXT\r\nThe Demo Gazette\r\nVolume one\r\nFIRST.TXT  The first article\r\n");
    write_file(dir_ + "/pub/FIRST.TXT", "Just one line of news.\r\n");
    // With no COMSPEC the sysop's shell is the one SHELL names: here sh
    // with a prompt of its own, so the test sees that this one ran.
    write_file(dir_ + "/sysop-shell", "#!/bin/sh\nPS1='sysop$ ' ENV= exec /bin/sh -i\n");
    chmod((dir_ + "/sysop-shell").c_str(), 0755);
  }

  // Starts the door in a terminal of 80 columns and `rows` lines, with COM1 on `line`.
  bool start_door(int rows, const std::string& line) { return start_door_in(term_, rows, line); }

  bool start_door_in(Terminal& term, int rows, const std::string& line) {
    write_file(dir_ + "/door.sh", "cd " + shell_quote(dir_) + "\nunset COMSPEC ENV\nexport SHELL=" +
                                      shell_quote(dir_ + "/sysop-shell") + " PS1='$ '\n"
                                      "export TOMEHALL_CONSOLE=tty TOMEHALL_COM1=" + line + "\n" +
                                      shell_quote(TOMEHALL_BINARY) + " TOMEHALL.CFG\necho $? > exit_code\n");
    return term.start("sh " + shell_quote(dir_ + "/door.sh"), rows);
  }

  void TearDown() override {
    if (!dir_.empty()) run("rm -rf " + shell_quote(dir_));
  }

  // The door has ended: its exit code as the wrapper script wrote it.
  int exit_code(int timeout_ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      std::string s = read_file(dir_ + "/exit_code");
      if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  std::string dir_;
  Caller caller_;
  Terminal term_;
};

TEST_F(SysopTerminal, ChatBothWaysThenStatusPagesThenEject) {
  // F10: the caller is greeted by the sysop's first name.
  size_t mark = caller_.received().size();
  term_.keys("F10");
  mark = caller_.wait_for("Hi, This Is Grace", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  term_.type("hello there");
  mark = caller_.wait_for("hello there", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  // The caller's letters arrive in the case typed, on the sysop's screen.
  caller_.send("Fine, Thanks");
  ASSERT_TRUE(term_.wait_screen("Fine, Thanks")) << term_.screen();

  // The sysop's ESC ends the chat in the normal text colour; the prompt
  // takes over again, with letters in capitals.
  size_t raw_mark = caller_.raw_size();
  term_.keys("Escape");
  ASSERT_NE(caller_.wait_raw("\x1b[0;1;33m", raw_mark), std::string::npos) << caller_.received();
  mark = caller_.received().size();
  caller_.send("x");
  mark = caller_.wait_for("X", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  // A second chat, ended by the caller's Ctrl-X.
  term_.keys("F10");
  mark = caller_.wait_for("Hi, This Is Grace", mark);
  ASSERT_NE(mark, std::string::npos);
  raw_mark = caller_.raw_size();
  caller_.send("bye\x18");
  EXPECT_TRUE(term_.wait_screen("bye")) << term_.screen();
  ASSERT_NE(caller_.wait_raw("\x1b[0;1;33m", raw_mark), std::string::npos) << caller_.received();
  mark = caller_.received().size();

  // The status pages: key help, details with the password masked, summary.
  term_.keys("End");
  EXPECT_TRUE(term_.wait_status("[F5] = Dos Shell")) << term_.screen();
  term_.keys("PgDn");
  EXPECT_TRUE(term_.wait_status("Pwrd : ******")) << term_.screen();
  EXPECT_EQ(term_.status_line().find("HIDDEN"), std::string::npos);
  term_.keys("Home");
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  EXPECT_EQ(caller_.received().find("Dos Shell"), std::string::npos) << "the status line is the sysop's only";

  // F8 sends the caller back to the board with exit code 0.
  term_.keys("F8");
  EXPECT_NE(caller_.wait_for("Returning You To The BBS", mark), std::string::npos) << caller_.received();
  EXPECT_NE(caller_.wait_for("Returning to Loopback Board.", mark), std::string::npos);
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(SysopTerminal, DosShellRunsACommandAndComesBack) {
  size_t mark = caller_.received().size();
  term_.keys("F5");
  mark = caller_.wait_for("Grace Has Exited To Dos, Please Wait ...", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  ASSERT_TRUE(term_.wait_screen("sysop$")) << term_.screen();

  // What the caller types while the shell runs is read afterwards.
  caller_.send("1");

  term_.type("echo shell-$((6*7))");
  term_.keys("Enter");
  ASSERT_TRUE(term_.wait_screen("shell-42")) << term_.screen();
  // The shell's output stays above the status line.
  EXPECT_NE(term_.status_line().find("Ada Caller"), std::string::npos) << term_.screen();

  term_.type("exit");
  term_.keys("Enter");
  mark = caller_.wait_for("I'm Back!", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  EXPECT_TRUE(term_.wait_screen("I'm Back!")) << term_.screen();
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();

  // The door is at its prompt again: the typed-ahead 1 and an Enter open the article.
  caller_.send("\r");
  EXPECT_NE(caller_.wait_for("Just one line of news.", mark), std::string::npos) << caller_.received();

  term_.keys("F8");
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(exit_code(), 0);
}

// The door started, before the caller is in: the set-up is the test's own.
class SysopTerminalAtStart : public SysopTerminal {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    prepare_board();
  }
};

// A port of 127.0.0.1 that nobody listens on just now.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(SysopTerminalAtStart, AWaitingDoorShowsWhereToCallUntilTheCallerComes) {
  // A port the sysop chose, as the remote demo does, and one the system picks.
  for (int asked : {free_port(), 0}) {
    SCOPED_TRACE(asked);
    Caller caller;
    Terminal term;
    ASSERT_TRUE(start_door_in(term, 25, "tcp-listen:127.0.0.1:" + std::to_string(asked)));
    const std::string waiting = "waiting for a caller on 127.0.0.1:";
    ASSERT_TRUE(term.wait_screen(waiting)) << term.screen();
    std::string screen = term.screen();
    int port = std::atoi(screen.c_str() + screen.find(waiting) + waiting.size());
    if (asked != 0) {
      EXPECT_EQ(port, asked) << screen;
    }
    ASSERT_GT(port, 0) << screen;

    ASSERT_TRUE(caller.dial(port));
    EXPECT_NE(caller.wait_for("[A]utoRead"), std::string::npos) << caller.received();
    EXPECT_TRUE(term.wait_status("Ada Caller")) << term.screen();
    EXPECT_TRUE(term.wait_screen_without(waiting)) << term.screen();
    std::remove((dir_ + "/exit_code").c_str());
    term.keys("F8");
    EXPECT_TRUE(caller.wait_closed());
    EXPECT_EQ(exit_code(), 0);
  }
}


TEST_F(SysopTerminalAtStart, ATerminalTooSmallIsToldTheSizeItNeedsUntilEnlarged) {
  // 80x24, the usual default, would lose the status line's second row.
  ASSERT_TRUE(start_door(24, "tcp-connect:127.0.0.1:" + std::to_string(caller_.port())));
  ASSERT_TRUE(caller_.accept_door(WAIT_MS)) << "the door did not connect";
  ASSERT_NE(caller_.wait_for("[A]utoRead"), std::string::npos) << caller_.received();
  EXPECT_TRUE(term_.wait_screen("needs a terminal of 80x25")) << term_.screen();
  EXPECT_TRUE(term_.wait_screen("this one is 80x24")) << term_.screen();
  EXPECT_EQ(term_.screen().find("[A]utoRead"), std::string::npos) << term_.screen();

  term_.resize(80, 25);
  EXPECT_TRUE(term_.wait_screen("[A]utoRead")) << term_.screen();
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  EXPECT_TRUE(term_.wait_screen_without("needs a terminal")) << term_.screen();

  // Narrower than 80 columns is too small as well.
  term_.resize(60, 25);
  EXPECT_TRUE(term_.wait_screen("this one is 60x25")) << term_.screen();
  term_.keys("F8");
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(exit_code(), 0);
}

// The door's process: the built program whose current directory is `dir`.
pid_t door_process(const std::string& dir) {
  for (int tries = 0; tries < 100; ++tries) {
    std::string out = run("for p in /proc/[0-9]*; do [ \"$(readlink $p/cwd)\" = " + shell_quote(dir) +
                          " ] && [ \"$(readlink $p/exe)\" = " + shell_quote(TOMEHALL_BINARY) +
                          " ] && echo ${p#/proc/}; done 2>/dev/null");
    if (!out.empty()) return std::atoi(out.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

// CPU time the process has used (user and system), in clock ticks; -1 once
// it has ended.
long cpu_ticks(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return -1;
  char state = 0;
  unsigned long user = 0, system = 0;
  if (std::sscanf(stat.c_str() + paren + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &user,
                  &system) != 3 || state == 'Z')
    return -1;
  return long(user + system);
}

TEST_F(SysopTerminal, WhenItsTerminalGoesAwayTheDoorServesTheCallerWithoutBurningACore) {
  pid_t door = door_process(dir_);
  ASSERT_GT(door, 0);
  // The sysop's tmux goes, and with it the door's terminal (and SIGHUP).
  run(term_.tmux("kill-server") + " 2>/dev/null");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long before = cpu_ticks(door);
  ASSERT_GE(before, 0) << "the door ended with its terminal";
  // Two seconds at the prompt: a door that spins uses all of them.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  long after = cpu_ticks(door);
  ASSERT_GE(after, 0) << "the door ended with its terminal";
  EXPECT_LT(after - before, sysconf(_SC_CLK_TCK) / 4) << "CPU ticks used in two seconds at a prompt";

  size_t mark = caller_.received().size();
  caller_.send("1\r");
  mark = caller_.wait_for("Just one line of news.", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  caller_.send("\r");
  mark = caller_.wait_for("[A]utoRead", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  caller_.send("Q\r");
  EXPECT_NE(caller_.wait_for("Returning to Loopback Board.", mark), std::string::npos) << caller_.received();
  EXPECT_TRUE(caller_.wait_closed());
}

TEST_F(SysopTerminal, TheBoardsSignalDuringTheDosShellEndsTheShellAndTheDoor) {
  pid_t door = door_process(dir_);
  ASSERT_GT(door, 0);
  size_t mark = caller_.received().size();
  term_.keys("F5");
  ASSERT_TRUE(term_.wait_screen("sysop$")) << term_.screen();
  term_.type("echo $$ > shell.pid");
  term_.keys("Enter");
  std::string shell;
  for (int i = 0; i < 300 && (shell.empty() || shell.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shell = read_file(dir_ + "/shell.pid");
  }
  ASSERT_FALSE(shell.empty()) << term_.screen();
  pid_t shell_pid = std::atoi(shell.c_str());
  // The shell has the terminal as a job of its own.
  EXPECT_EQ(getpgid(shell_pid), shell_pid);

  ASSERT_EQ(kill(door, SIGTERM), 0);
  EXPECT_EQ(exit_code(), 157);
  EXPECT_LT(cpu_ticks(shell_pid), 0) << "the sysop's shell outlived the door";
  EXPECT_EQ(caller_.received().find("Returning to", mark), std::string::npos) << caller_.received();
}

}  // namespace
