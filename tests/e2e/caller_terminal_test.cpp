// Callers' terminals as they are: the demo board served to a stock telnet in
// a UTF-8 tmux pane and in a code page 437 terminal, and to scripted callers
// on a plain socket, on a ,detect line. What the caller's screen shows is
// read back with capture-pane.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "e2e/sysop_peers.h"
#include "support/demo_copy.h"
#include "support/wait_for.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The demo board in a folder of its own, and the door waiting there for one
// caller on a tcp-listen line of the given options, its console on a socket.
class DetectBoard {
 public:
  // `welcome`: the board shows its welcome screen, whose any-key prompt
  // drops what the caller typed ahead.
  explicit DetectBoard(const std::string& options, bool welcome = true) {
    char tmpl[] = "/tmp/tomehall-terminal-XXXXXX";
    dir_ = mkdtemp(tmpl);
    testing_demo::copy_demo(dir_);
    if (!welcome) {
      fs::remove(dir_ + "/WELCOME");
      fs::remove(dir_ + "/WELCOMEG");
    }
    pid_ = fork();
    if (pid_ == 0) {
      int err = ::open((dir_ + "/door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      if (chdir(dir_.c_str()) != 0) _exit(127);
      setenv("TOMEHALL_CONSOLE", ("socket:" + dir_ + "/node.sock").c_str(), 1);
      setenv("TOMEHALL_COM1", ("tcp-listen:127.0.0.1:0," + options).c_str(), 1);
      execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "REMOTE.CFG", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~DetectBoard() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    run("rm -rf " + shell_quote(dir_));
  }
  // The port the door says it waits on.
  int port() const {
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < deadline) {
      std::string err = read_file(dir_ + "/door.err");
      size_t at = err.find("waiting for a caller on 127.0.0.1:");
      if (at != std::string::npos && err.find('\n', at) != std::string::npos)
        return std::atoi(err.c_str() + at + std::strlen("waiting for a caller on 127.0.0.1:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }
  // What `tomehall --list` says of the node, once the line has been asked.
  std::string listed() const {
    std::string list;
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < deadline) {
      list = run("cd " + shell_quote(dir_) + " && " + shell_quote(TOMEHALL_BINARY) + " --list .");
      if (list.find('(') != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return list;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// The menu whose prompt is `prompt` is on the screen, its box on the top row.
bool wait_for_menu_on_top(const Terminal& term, const std::string& prompt) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    std::string screen = term.screen();
    if (screen.find(prompt) != std::string::npos && split_lines(screen, "\n")[0].find("┌──") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The first of `programs` this machine lacks, or nothing.
std::string missing(std::initializer_list<const char*> programs) {
  for (const char* program : programs)
    if (run(std::string("command -v ") + program).empty()) return program;
  return "";
}

// A stock telnet calls the board from a tmux pane of `rows` by `columns`,
// from inside a code page 437 terminal where `cp437` says so.
void call(const DetectBoard& board, Terminal& term, bool cp437 = false, int rows = 25, int columns = 80) {
  int port = board.port();
  ASSERT_GT(port, 0) << read_file(board.dir() + "/door.err");
  std::string telnet = "telnet 127.0.0.1 " + std::to_string(port);
  if (cp437) telnet = "python3 " + shell_quote(std::string(TOMEHALL_SOURCE_DIR) + "/tests/e2e/cp437_terminal.py") + " " + telnet;
  ASSERT_TRUE(term.start(telnet, rows, columns));
}

// From the welcome screen into the gallery's article menu, through its intro.
void to_the_gallery(Terminal& term) {
  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("[Q]uit, [#] of choice")) << term.screen();
  term.keys("1 Enter");
  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("[A]utoRead")) << term.screen();
}

struct Pane {
  const char* name;
  int columns, rows;
  bool cp437;  // telnet inside a code page 437 terminal
  const char* found;
};

// A stock telnet in a pane of the case's size calls a board of its own.
class TelnetCaller : public ::testing::TestWithParam<Pane> {
 protected:
  void SetUp() override {
    if (std::string lacking = missing({"tmux", "telnet", "python3"}); !lacking.empty())
      GTEST_SKIP() << lacking << " is not installed";
    board.emplace("telnet,detect");
    ASSERT_NO_FATAL_FAILURE(call(*board, term, GetParam().cp437, GetParam().rows, GetParam().columns));
  }

  std::optional<DetectBoard> board;
  Terminal term;
};

// Found as it is, each screen from its top row, the boxes right, the pages
// fitting the pane, and the backspace key working, through a whole visit.
TEST_P(TelnetCaller, IsServedAsItsTerminalIs) {
  const Pane& pane = GetParam();

  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen();
  EXPECT_NE(term.screen().find("╔════"), std::string::npos) << term.screen();
  EXPECT_NE(board->listed().find(pane.found), std::string::npos) << board->listed();

  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("[Q]uit, [#] of choice")) << term.screen();
  // A UTF-8 terminal's clear leaves the cursor where it was: the door homes
  // it. (A code page 437 terminal of a board homes it itself; this one, a
  // translation in front of tmux, does not.)
  bool homes = !pane.cp437;
  if (homes) {
    EXPECT_NE(split_lines(term.screen(), "\n")[0].find("┌──"), std::string::npos) << term.screen();
  }
  // 3, Backspace, 2: the second publication.
  term.keys("3 BSpace 2 Enter");
  ASSERT_TRUE(term.wait_screen("Essays for long evenings")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("[A]utoRead")) << term.screen();
  if (homes) {
    EXPECT_NE(split_lines(term.screen(), "\n")[1].find("The Lamplighter's Almanac"), std::string::npos)
        << term.screen();
  }

  // A page of the article fits: its title is still on the screen when the
  // page is full.
  term.keys("1 Enter");
  ASSERT_TRUE(term.wait_screen("MORE - [Y]es")) << term.screen();
  EXPECT_NE(term.screen().find("How to Read a Long Book\n====="), std::string::npos) << term.screen();
  term.keys("N");
  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(homes ? wait_for_menu_on_top(term, "[A]utoRead :") : term.wait_screen_without("[Any Key]"))
      << term.screen();
  term.keys("Q Enter");
  ASSERT_TRUE(term.wait_screen("[Q]uit, [#] of choice")) << term.screen();
  term.keys("Q Enter");
  ASSERT_TRUE(term.wait_screen("Thank you for visiting")) << term.screen();
  EXPECT_NE(term.screen().find("╔════"), std::string::npos) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("Returning to The Tome Hall Demo Board")) << term.screen();
}

// iCE art on a UTF-8 terminal: tmux shows the sixteen backgrounds as bright
// backgrounds and no cell of the art blinks.
TEST(TelnetCallerIce, SeesBrightBackgroundsWhereThePcHasThem) {
  if (std::string lacking = missing({"tmux", "telnet"}); !lacking.empty()) GTEST_SKIP() << lacking << " is not installed";
  DetectBoard board("telnet,detect");
  Terminal term;
  ASSERT_NO_FATAL_FAILURE(call(board, term));
  ASSERT_NO_FATAL_FAILURE(to_the_gallery(term));
  term.keys("4 Enter");
  ASSERT_TRUE(term.wait_screen("the hearth stone")) << term.screen();
  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen();
  // The cells with their colours, as tmux holds them.
  std::string cells = run(term.tmux("capture-pane -p -e -t door"));
  std::vector<std::string> rows = split_lines(cells, "\n");
  int bright_row = -1;
  for (size_t i = 0; i < rows.size() && bright_row < 0; ++i)
    if (rows[i].find("\x1b[100m") != std::string::npos) bright_row = int(i);
  ASSERT_GE(bright_row, 0) << cells;
  for (int bg = 100; bg <= 107; ++bg)
    EXPECT_NE(rows[size_t(bright_row)].find(std::to_string(bg) + "m"), std::string::npos) << bg << ": " << cells;
  // The art's rows above the prompt: nothing blinks.
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find("Press [") != std::string::npos) break;
    for (const char* blink : {"\x1b[5m", "\x1b[5;", ";5m", ";5;"})
      EXPECT_EQ(rows[i].find(blink), std::string::npos) << "row " << i << ": " << cells;
  }
  EXPECT_NE(board.listed().find("(UTF-8 80x25"), std::string::npos) << board.listed();
}

// The terminal's cursor and function keys at a prompt are keys the prompt
// has no use for: the field keeps only what was typed.
TEST_P(TelnetCaller, CursorAndFunctionKeysLeaveTheFieldAsItWas) {
  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("[Q]uit, [#] of choice :")) << term.screen();
  term.keys("Up Down Right Left F1 F4 F5 F12 Home End PageDown IC DC C-Up S-F3 M-Left");
  term.keys("3");
  ASSERT_TRUE(term.wait_screen("[Q]uit, [#] of choice : 3")) << term.screen();
  std::string screen = term.screen();
  size_t prompt_at = size_t(std::count(screen.begin(), screen.begin() + long(screen.find("of choice : 3")), '\n'));
  std::string prompt_row = split_lines(screen, "\n")[prompt_at];
  EXPECT_EQ(prompt_row.substr(prompt_row.find("of choice : ")), "of choice : 3") << screen;
  term.keys("BSpace Q Enter");
  ASSERT_TRUE(term.wait_screen("Thank you for visiting")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("Returning to The Tome Hall Demo Board")) << term.screen();
}

// Art of lines of exactly 80 cells, without line ends, on a terminal of 132
// columns: each line stands where the PC's wrap puts it.
TEST(TelnetCallerWide, SeesArtOf80ColumnsWrapWhereThePcWraps) {
  if (std::string lacking = missing({"tmux", "telnet"}); !lacking.empty()) GTEST_SKIP() << lacking << " is not installed";
  DetectBoard board("telnet,detect");
  std::string art = "[ANSIART]\r\n";
  for (char row : {'a', 'b', 'c'}) art += "\x1b[1;3" + std::to_string(row - 'a' + 1) + "m" + std::string(80, row);
  art += "\x1b[0mend of the art\r\n";
  std::ofstream(board.dir() + "/MAGS/GALLERY/WIDE", std::ios::binary) << art;
  std::ofstream(board.dir() + "/MAGS/GALLERY/TOMEHALL.TOC", std::ios::app | std::ios::binary)
      << "WIDE      Eighty columns\r\n";
  Terminal term;
  ASSERT_NO_FATAL_FAILURE(call(board, term, false, 50, 132));
  ASSERT_NO_FATAL_FAILURE(to_the_gallery(term));
  term.keys("5 Enter");
  ASSERT_TRUE(term.wait_screen("end of the art")) << term.screen();
  std::vector<std::string> rows = split_lines(term.screen(), "\n");
  int first = -1;
  for (size_t i = 0; i < rows.size() && first < 0; ++i)
    if (rows[i].find("aaaa") != std::string::npos) first = int(i);
  ASSERT_GE(first, 0) << term.screen();
  ASSERT_LT(size_t(first + 3), rows.size()) << term.screen();
  EXPECT_EQ(rows[size_t(first)], std::string(80, 'a')) << term.screen();
  EXPECT_EQ(rows[size_t(first + 1)], std::string(80, 'b')) << term.screen();
  EXPECT_EQ(rows[size_t(first + 2)], std::string(80, 'c')) << term.screen();
  EXPECT_EQ(rows[size_t(first + 3)].rfind("end of the art", 0), 0u) << term.screen();
}

INSTANTIATE_TEST_SUITE_P(Panes, TelnetCaller,
                         ::testing::Values(Pane{"Utf8At80x25", 80, 25, false, "(UTF-8 80x25"},
                                           Pane{"Utf8At132x50", 132, 50, false, "(UTF-8 132x50"},
                                           Pane{"Cp437At80x24", 80, 24, true, "(CP437 80x24"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A caller on a plain socket, scripted.
struct SocketCaller {
  int fd = -1;
  std::string got;
  explicit SocketCaller(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd = -1;
  }
  ~SocketCaller() {
    if (fd >= 0) close(fd);
  }
  // Reads until `want` has come; false at the deadline.
  bool wait_for(const std::string& want, int timeout_ms = WAIT_MS) {
    return testing_wait::read_until(fd, got, want, timeout_ms);
  }
  void send(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), ssize_t(s.size())); }
};

// A caller that never answers gets its first screen within the asking's
// second, as code page 437, with nothing of the asking but its question; the
// answers it sends late never act as keys.
TEST(SocketCallerTerminal, ASilentCallerIsServedCodePage437AtOnceAndItsLateAnswersAreNoKeys) {
  DetectBoard board("detect");
  int port = board.port();
  ASSERT_GT(port, 0) << read_file(board.dir() + "/door.err");
  SocketCaller caller(port);
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(caller.wait_for("\x1b[6n"));
  auto asked = Clock::now();
  ASSERT_TRUE(caller.wait_for("W E L C O M E")) << caller.got;
  EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(1100));
  EXPECT_EQ(caller.got.rfind("\x1b[c\x1b[6n\x1b[2J", 0), 0u) << "the first questions, then the door's own screen";
  EXPECT_NE(caller.got.find("\xC9\xCD\xCD"), std::string::npos) << "code page 437";
  ASSERT_TRUE(caller.wait_for("] To Continue"));
  caller.send("\x1b[24;80R");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(caller.wait_for("of choice", 200)) << "the late answer was taken as a key";
  caller.send("\r");
  EXPECT_TRUE(caller.wait_for("of choice"));
}

// Keys typed while the door asks reach it afterwards, in order, and the
// answers between them are none of them.
TEST(SocketCallerTerminal, KeysTypedDuringTheAskingComeAfterwardsInOrder) {
  DetectBoard board("detect", false);
  int port = board.port();
  ASSERT_GT(port, 0) << read_file(board.dir() + "/door.err");
  SocketCaller caller(port);
  ASSERT_GE(caller.fd, 0);
  ASSERT_TRUE(caller.wait_for("\x1b[6n"));
  caller.send("3\x1b[1;1R");  // the first answer after a key
  ASSERT_TRUE(caller.wait_for("\x1b[6n\x1b[255;255H\x1b[6n\x1b[1;255H \x1b[6n"));
  caller.send("\x1b[1;2R" "\x7f" "2\r" "\x1b[24;80R" "\x1b[1;80R");  // UTF-8; Backspace, 2; the size; held at the edge
  EXPECT_TRUE(caller.wait_for("Essays for long evenings")) << caller.got;
  EXPECT_NE(caller.got.find("\x1b[2J\x1b[H"), std::string::npos) << "a clear homes the cursor";
  EXPECT_NE(board.listed().find("(UTF-8 80x24)"), std::string::npos) << board.listed();
}

}  // namespace
