// A session from start to return: the caller's screen cleared at the start,
// the farewell and its two-second pause for a remote caller, the exit codes
// the board sees, and a drop file that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Config;
using harness::DoorSys;
using harness::Session;
using harness::SessionOptions;

// A board whose caller is remote on COM1 (or local) with or without ANSI.
void lay_out(Board& board, bool local, bool ansi) {
  DoorSys drop;
  drop.port = local ? 0 : 1;
  drop.ansi = ansi;
  harness::write_board(board, drop);
}

SessionOptions driver(const std::vector<std::string>& commands, bool local = false) {
  return harness::driver_options(commands, local ? 0 : 1);
}

TEST(SessionStart, AnAnsiCallerIsClearedWithTheEraseSequenceAPlainOneWithFormFeed) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI caller" : "plain caller");
    Board board;
    lay_out(board, false, ansi);
    Session door(board, driver({"say:ready\r\n", "wait"}));
    ASSERT_TRUE(door.expect("ready"));
    std::string start = door.received().substr(0, door.received().find("ready"));
    EXPECT_EQ(start, ansi ? "\x1b[2J" : "\x0c") << harness::printable(start);
    door.send(" ");
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(SessionExit, TheRemoteFarewellIsFollowedByTwoSecondsBeforeTheDoorEnds) {
  Board board;
  lay_out(board, false, true);
  Session door(board, driver({"wait"}));
  ASSERT_TRUE(door.expect("To Continue"));
  door.send("\r");
  ASSERT_TRUE(door.expect("Returning to Tome Hall Test BBS.\r\n\r\n"));
  double farewell_at = door.clock_seconds();
  // In the pause: still there after a second and a half of the door's clock.
  ASSERT_TRUE(door.advance_clock(1.5));
  EXPECT_TRUE(door.running());
  EXPECT_TRUE(door.wait_screen_text("Returning to Tome Hall Test BBS."));
  ASSERT_TRUE(door.advance_clock(1.0));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_GE(door.clock_seconds() - farewell_at, 1.9);
  // Bright yellow, two newlines, the farewell with its own newline and one more.
  std::string all = door.received();
  EXPECT_NE(all.find("\x1b[0;1;33m\r\n\r\nReturning to Tome Hall Test BBS.\r\n\r\n"), std::string::npos)
      << harness::printable(all);
}

TEST(SessionExit, ALocalSessionEndsWithoutThePause) {
  Board board;
  lay_out(board, true, true);
  Session door(board, driver({"say:here\r\n", "exit:0"}, true));
  // The clock stays held: a pause would never end.
  for (int i = 0; i < 2500 && door.running(); ++i) usleep(2000);
  ASSERT_FALSE(door.running()) << "a local farewell must not wait for the clock";
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.clock_seconds(), 0.5);
  // exit_door clears the local screen last.
  EXPECT_EQ(door.screen().find_row("here"), -1);
}

// A line that never connected has no caller to wait for: the door ends at
// once, its clock still held, with the line's own reason.
TEST(SessionExit, APortWhoseLineCannotConnectEndsWithoutThePause) {
  Board board;
  lay_out(board, false, true);
  SessionOptions options = driver({"say:never\r\n"});
  options.env = {{"TOMEHALL_COM1", "tty:/dev/no-such-modem"}};
  Session door(board, options);
  for (int i = 0; i < 2500 && door.running(); ++i) usleep(2000);
  ASSERT_FALSE(door.running()) << "the door waits with no caller to wait for";
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_EQ(door.clock_seconds(), 0.5);
  EXPECT_NE(door.standard_output().find("Cannot Open Communications Port!"), std::string::npos);
}

TEST(SessionExit, ExitCodesReachTheBoardAsTheProcessStatus) {
  struct Case {
    int code;
    int status;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{3, 3}, Case{-99, 157}}) {
    SCOPED_TRACE(c.code);
    Board board;
    lay_out(board, true, false);
    Session door(board, driver({"exit:" + std::to_string(c.code)}, true));
    EXPECT_EQ(door.wait_exit(), c.status);
  }
}

TEST(SessionExit, AFarewellToAPlainCallerIsPlainText) {
  Board board;
  lay_out(board, false, false);
  Session door(board, driver({"exit:0"}));
  ASSERT_TRUE(door.expect("Returning to Tome Hall Test BBS.\r\n\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received(), "\x0c\r\n\r\nReturning to Tome Hall Test BBS.\r\n\r\n");
}

TEST(SessionStart, AMissingDropFileEndsWithCodeOneBeforeTheCallerSeesAnything) {
  Board board;
  board.write_config(Config{});
  Session door(board, driver({"say:never\r\n"}));
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_EQ(door.received(), "");
  EXPECT_NE(door.standard_output().find("\n\nCould Not Read DOOR.SYS"), std::string::npos)
      << harness::printable(door.standard_output());
}

TEST(SessionStart, ALineSettingOutOfRangeOrRepeatedEndsWithCodeOneNamingIt) {
  for (const char* setting : {"tcp-listen:127.0.0.1:99999", "tcp-connect:127.0.0.1:0", "stdio,telnet,telnet"}) {
    SCOPED_TRACE(setting);
    Board board;
    lay_out(board, false, true);
    SessionOptions options = SessionOptions{};
    options.env = {{"TOMEHALL_COM2", setting}};
    Session door(board, options);
    EXPECT_EQ(door.wait_exit(), 1);
    EXPECT_EQ(door.received(), "");
    std::string said = door.standard_output();
    EXPECT_NE(said.find("TOMEHALL_COM2"), std::string::npos) << said;
    EXPECT_NE(said.find(setting), std::string::npos) << said;
  }
}

}  // namespace
