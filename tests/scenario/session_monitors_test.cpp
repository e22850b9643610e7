// The three monitors that end a session by themselves: four minutes without
// an answer, the caller's time limit with its one warning, and the caller
// hanging up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Config;
using harness::count_of;
using harness::DoorSys;
using harness::Session;
using harness::write_board;

const char* const NO_RESPONSE = "No Response In 4 Minutes!";
const char* const WARNING = "\r\nYou Have Less Than 5 Minutes Left!\r\n\r\n";
const char* const EXPIRED = "\r\n\r\nYour Time Has Expired!\r\n";

// The session starts at 0.5 s on the door's clock; the wait takes its time
// in whole seconds, so 240.5 is 240 seconds into it and 241.5 is 241.
TEST(Inactivity, FourMinutesOfSilenceAtAPromptAreNotYetTooLong) {
  Board board;
  write_board(board);
  Session door(board, harness::driver_options({"wait", "say:AFTER\r\n"}));
  ASSERT_TRUE(door.expect("To Continue"));
  ASSERT_TRUE(door.advance_clock_to(240.5));
  door.send("x");
  ASSERT_TRUE(door.expect("AFTER"));
  EXPECT_EQ(door.received_text().find(NO_RESPONSE), std::string::npos);
}

TEST(Inactivity, TheSecondAfterFourMinutesEndsTheDoorWithABellAndCodeZero) {
  Board board;
  write_board(board);
  Session door(board, harness::driver_options({"wait", "say:AFTER\r\n"}));
  ASSERT_TRUE(door.expect("To Continue"));
  // A key that does not end the wait does not restart the four minutes.
  ASSERT_TRUE(door.advance_clock_to(200.5));
  door.send("\x1b");
  ASSERT_TRUE(door.advance_clock_to(241.5));
  ASSERT_TRUE(door.expect("\x1b[0;1;31m\r\n\r\nNo Response In 4 Minutes!\r\n\x07\x1b[0;1;33m"));
  // A second's pause, then the farewell.
  ASSERT_TRUE(door.advance_clock(0.8));
  EXPECT_TRUE(door.running());
  ASSERT_TRUE(door.advance_clock(0.4));
  ASSERT_TRUE(door.expect("Returning to Tome Hall Test BBS."));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received_text().find("AFTER"), std::string::npos);
}

TEST(Inactivity, EveryInputWaitCountsFromItsOwnStart) {
  Board board;
  write_board(board);
  Session door(board, harness::driver_options({"keys:2"}));
  ASSERT_TRUE(door.advance_clock_to(200.5));
  door.send("a");
  ASSERT_TRUE(door.expect("KEY=65\r\n"));
  // 400 s into the session, 200 s into the second wait.
  ASSERT_TRUE(door.advance_clock_to(400.5));
  door.send("b");
  ASSERT_TRUE(door.expect("KEY=66\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received_text().find(NO_RESPONSE), std::string::npos);
}

TEST(TimeLimit, TheFiveMinuteWarningComesOnceEvenAfterTheSysopAddsTime) {
  Board board;
  DoorSys drop;
  drop.minutes = 3;
  write_board(board, drop);
  Session door(board, harness::driver_options({"keys:3", "time", "quiet:1"}));
  // The first poll of a remote session arms the warning and gives it.
  ASSERT_TRUE(door.expect(WARNING));
  door.press(harness::KEY_UP);  // plus five: eight minutes
  door.send("a");
  ASSERT_TRUE(door.expect("KEY=65\r\n"));
  // Five minutes left after three: low again, but no second warning.
  ASSERT_TRUE(door.advance_clock_to(180.5));
  door.send("b");
  ASSERT_TRUE(door.expect("KEY=66\r\n"));
  ASSERT_TRUE(door.advance_clock_to(400.5));
  door.send("c");
  ASSERT_TRUE(door.expect("KEY=67\r\nLEFT=2\r\n"));
  // Eight minutes used: the next poll ends the session.
  ASSERT_TRUE(door.advance_clock_to(480.5));
  ASSERT_TRUE(door.expect("\x1b[0;1;31m" + std::string(EXPIRED) + "\x1b[0;1;33m"));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(count_of(door.received(), "Less Than 5 Minutes"), 1);
  EXPECT_NE(door.received_text().find("Returning to Tome Hall Test BBS."), std::string::npos);
}

TEST(TimeLimit, TheFirstFiftyNineSecondsTakeNothingOff) {
  Board board;
  DoorSys drop;
  drop.minutes = 10;
  write_board(board, drop);
  Session door(board, harness::driver_options({"time", "quiet:1", "time", "quiet:1", "time"}));
  ASSERT_TRUE(door.expect("LEFT=10\r\n"));
  ASSERT_TRUE(door.advance_clock_to(59.5));
  door.send(" ");
  ASSERT_TRUE(door.expect("LEFT=10\r\n"));
  ASSERT_TRUE(door.advance_clock_to(60.5));
  door.send(" ");
  ASSERT_TRUE(door.expect("LEFT=9\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(TimeLimit, TwoDownArrowsWithEightMinutesLeftEndTheSessionAtTheNextPoll) {
  Board board;
  DoorSys drop;
  drop.minutes = 8;
  drop.ansi = false;
  write_board(board, drop);
  Session door(board, harness::driver_options({"say:ready\r\n", "keys:1"}));
  ASSERT_TRUE(door.expect("ready\r\n"));
  door.press(harness::KEY_DOWN);
  door.press(harness::KEY_DOWN);
  ASSERT_TRUE(door.expect(EXPIRED));
  EXPECT_EQ(door.wait_exit(), 0);
  // The first arrow leaves three minutes: the warning, then the end.
  std::string text = door.received();
  EXPECT_LT(text.find(WARNING), text.find(EXPIRED)) << harness::printable(text);
  EXPECT_EQ(text.find("KEY="), std::string::npos);
}

TEST(TimeLimit, ALocalSessionGetsNoWarningButItsTimeRunsOut) {
  Board board;
  DoorSys drop;
  drop.port = 0;
  drop.minutes = 2;
  write_board(board, drop);
  Session door(board, harness::driver_options({"say:ready\r\n", "quiet:1"}, 0));
  ASSERT_TRUE(door.wait_screen_text("ready"));
  ASSERT_TRUE(door.advance_clock_to(60.5));
  EXPECT_TRUE(door.running());
  ASSERT_TRUE(door.advance_clock_to(120.5));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_LT(door.clock_seconds(), 121.0) << "the time limit, not the inactivity monitor";
  for (const harness::Screen& s : door.screens()) EXPECT_FALSE(s.contains("Less Than 5 Minutes")) << s.dump();
}

TEST(TimeLimit, AChatGivesBackItsWholeMinutes) {
  Board board;
  DoorSys drop;
  drop.minutes = 30;
  write_board(board, drop);
  // A chat of 5 minutes 30 seconds, seen through the suspension alone.
  Session door(board, harness::driver_options({"suspend:1", "quiet:2", "suspend:0", "time"}));
  ASSERT_TRUE(door.advance_clock_to(200.5));
  door.send(" ");
  ASSERT_TRUE(door.advance_clock_to(330.5));
  door.press(harness::KEY_ENTER);
  // 30 minutes, 5 used, 5 given back.
  ASSERT_TRUE(door.expect("LEFT=30\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(CarrierLoss, TheCallerHangingUpAtAPromptEndsTheDoorWith157AndNoFarewell) {
  Board board;
  Config config;
  config.welcome = "WELCOME";
  board.write_config(config);
  board.write_file("WELCOME", "Welcome to the hall.\r\n");
  board.write_door_sys(DoorSys{});
  Session door(board);
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue "));
  door.hang_up();
  // The prompt itself notices the loss, long before the inactivity message.
  ASSERT_TRUE(door.advance_clock_to(250.5));
  EXPECT_EQ(door.wait_exit(), 157);
  EXPECT_EQ(door.received_text().find("Returning to"), std::string::npos);
  EXPECT_EQ(door.received_text().find("No Response"), std::string::npos);
}

TEST(CarrierLoss, AHangUpBeforeTheFarewellEndsWith157AndTheFarewellIsNeverSent) {
  Board board;
  write_board(board);
  Session door(board, harness::driver_options({"say:ready\r\n", "quiet:1", "exit:0"}));
  ASSERT_TRUE(door.expect("ready\r\n"));
  door.hang_up();
  // The wait before the farewell notices the loss itself.
  EXPECT_EQ(door.wait_exit(), 157);
  EXPECT_EQ(door.received_text().find("Returning to"), std::string::npos);
}

TEST(CarrierLoss, AnInputLineNoticesTheLossWhileItWaitsForAKey) {
  Board board;
  write_board(board);
  Session door(board, harness::driver_options({"say:ready\r\n", "line:10"}));
  ASSERT_TRUE(door.expect("ready\r\n"));
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 157);
  EXPECT_EQ(door.received_text().find("LINE="), std::string::npos);
}

}  // namespace
