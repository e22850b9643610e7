// The sysop's side in a real terminal: the built door runs in a tmux pane
// with its console on that terminal, while a caller is connected over TCP.
// The sysop's keys go in through send-keys and the screen comes back through
// capture-pane; the caller is a plain socket on our side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e/sysop_peers.h"
#include "support/sauce_bytes.h"

namespace {

using namespace e2e;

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
    write_board(dir_);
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

// Art made for iCE colours on the sysop's terminal: the PC's blink bit is a
// bright background there while the art is shown, and nothing blinks.
TEST_F(SysopTerminal, IceArtShowsSixteenBackgroundsOnTheSysopsTerminal) {
  std::string art;
  for (int i = 0; i < 8; ++i) art += "\x1b[0;5;4" + std::to_string(i) + "m  ";
  art += "\x1b[0m bright row\r\n";
  write_file(dir_ + "/pub/FIRST.TXT", sauce_bytes::with_sauce(art, {.flags = 1}));
  caller_.send("1\r");
  ASSERT_TRUE(term_.wait_screen("bright row")) << term_.screen();
  std::string cells;
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    cells = run(term_.tmux("capture-pane -p -e -t door"));
    if (cells.find("107m") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string row = cells.substr(0, cells.find("bright row"));
  row = row.substr(row.rfind('\n') + 1);
  for (int bg = 100; bg <= 107; ++bg) EXPECT_NE(row.find(std::to_string(bg) + "m"), std::string::npos) << bg << ": " << cells;
  for (const char* blink : {"\x1b[5m", "\x1b[5;", ";5m", ";5;"}) EXPECT_EQ(row.find(blink), std::string::npos) << cells;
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
  // The shell's output stays above the status line, also when it clears
  // the whole screen.
  EXPECT_NE(term_.status_line().find("Ada Caller"), std::string::npos) << term_.screen();
  term_.type("clear");
  term_.keys("Enter");
  EXPECT_TRUE(term_.wait_screen_without("shell-42")) << term_.screen();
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
