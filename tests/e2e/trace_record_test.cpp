// A caller's session under TOMEHALL_TRACE and TOMEHALL_RECORD: the trace tells
// the sysop what the door read and what crossed the line until the hang-up or
// the board's signal, and the recording plays back in the real asciinema with the menu and the
// article the caller saw.
#include <sys/stat.h>

#include "e2e/download_board.h"
#include "support/run_command.h"

namespace download_e2e {
namespace {

using testing_command::command_output;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

TEST(TraceAndRecord, ASessionIsTracedAndRecordedUntilTheCallerHangsUp) {
  if (command_output("command -v asciinema").empty()) GTEST_SKIP() << "asciinema is not installed";
  Board board(false);
  fs::create_directory(board.dir / "casts");
  Caller caller(true);
  Door door(board, {caller.line_setting(), "TOMEHALL_TRACE=" + (board.dir / "trace.log").string(),
                    "TOMEHALL_RECORD=" + (board.dir / "casts").string()});
  ASSERT_TRUE(caller.accept(20000));
  ASSERT_TRUE(caller.wait_for("[D]ownload")) << caller.received;
  ASSERT_TRUE(caller.wait_for(" : ")) << caller.received;
  caller.send("1\r");
  ASSERT_TRUE(caller.wait_for("Nothing much happened this month.")) << caller.received;
  ::close(caller.conn);
  caller.conn = -1;
  EXPECT_EQ(door.wait_exit(20000), 157);

  fs::path trace = board.dir / "trace.log";
  EXPECT_EQ(mode_of(trace), 0600u);
  std::string text = read_file(trace);
  for (const char* expected : {"drop file ", "caller 'Ann Caller'", "COM1: line setting tcp-connect:127.0.0.1:",
                               "port COM1 open at 38400 bps", "> <IAC WILL ECHO>", "<IAC DO ECHO>",
                               "1<0d>\n", "Nothing much happened this month.<0d><0a>",
                               "hang-up: the connection has ended", "trace ends"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }

  std::vector<fs::path> casts;
  for (const auto& entry : fs::directory_iterator(board.dir / "casts")) casts.push_back(entry.path());
  ASSERT_EQ(casts.size(), 1u);
  EXPECT_EQ(casts[0].filename().string().rfind("node-1-", 0), 0u) << casts[0];
  EXPECT_EQ(mode_of(casts[0]), 0600u);
  // asciinema cat reads its terminal's keys: it runs on a pty of script's.
  std::string played = command_output("script -qec \"asciinema cat '" + casts[0].string() + "'\" /dev/null </dev/null");
  EXPECT_NE(played.find("The Test Gazette"), std::string::npos) << played;
  EXPECT_NE(played.find("Nothing much happened this month."), std::string::npos) << played;
  EXPECT_NE(played.find("\x1b[2J\x1b[H"), std::string::npos);
}

TEST(TraceAndRecord, TheBoardsSignalIsTracedByName) {
  Board board(false);
  Caller caller(false);
  Door door(board, {caller.line_setting(), "TOMEHALL_TRACE=" + (board.dir / "trace.log").string()});
  ASSERT_TRUE(caller.accept(20000));
  ASSERT_TRUE(caller.wait_for("[D]ownload")) << caller.received;
  ASSERT_TRUE(caller.wait_for(" : ")) << caller.received;
  ::kill(door.pid, SIGTERM);
  EXPECT_GE(door.wait_exit(20000), 0);
  std::string text = read_file(board.dir / "trace.log");
  EXPECT_NE(text.find("signal SIGTERM: the board ends the door"), std::string::npos) << text;
}

// What the door says to the sysop as a DOS program, through its standard
// error, reaches the trace as the host's own messages do: each line whole.
TEST(TraceAndRecord, TheDoorsOwnMessagesOnItsStandardErrorAreTraced) {
  struct Case {
    const char* what;
    const char* config;  // the door's argument
    const char* removed;  // from the board, before the door starts
    const char* message;
  };
  for (const Case& c : {Case{.what = "no drop file", .config = "TOMEHALL.CFG", .removed = "DOOR.SYS",
                             .message = "tomehall: Could Not Read DOOR.SYS: "},
                        Case{.what = "no configuration", .config = "NOWHERE.CFG", .removed = "",
                             .message = "tomehall: cannot read the configuration file NOWHERE.CFG"}}) {
    Board board(false);
    if (*c.removed) fs::remove(board.dir / c.removed);
    Door door(board, {"TOMEHALL_TRACE=" + (board.dir / "trace.log").string()},
              [&] { execl(TOMEHALL_BINARY, TOMEHALL_BINARY, c.config, static_cast<char*>(nullptr)); });
    EXPECT_EQ(door.wait_exit(20000), 1) << c.what;
    std::string told = read_file(board.dir / "door.out"), text = read_file(board.dir / "trace.log");
    size_t at = told.find(c.message);
    ASSERT_NE(at, std::string::npos) << c.what << ": " << told;
    std::string line = told.substr(at, told.find('\n', at) - at);
    EXPECT_NE(text.find(" " + line + "\n"), std::string::npos) << c.what << ": " << line << "\n" << text;
    EXPECT_EQ(told.find(c.message, at + 1), std::string::npos) << c.what << ": told twice: " << told;
  }
}

}  // namespace
}  // namespace download_e2e
