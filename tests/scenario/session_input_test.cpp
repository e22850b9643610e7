// Caller input: which key comes first, letters in capitals, the press-any-key
// prompt and its erasing, and the typed line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::DoorSys;
using harness::Session;

// Twenty-eight characters, counting the trailing space. The erasing must cover just this length:
// 28 backspace triples for a plain caller, a cursor move of 28 for an ANSI one.
const std::string PLAIN_PROMPT = "Press [Any Key] To Continue ";

void lay_out(Board& board, bool ansi = true) {
  DoorSys drop;
  drop.ansi = ansi;
  harness::write_board(board, drop);
}

std::string times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PollKey, TheCallersByteComesBeforeTheSysopsKey) {
  Board board;
  lay_out(board);
  // While the door waits out its delay it polls nothing: both keys queue.
  Session door(board, harness::driver_options({"delay:18", "keys:2"}));
  // End goes in before the a on purpose. KEY=65 (the a as a capital) ahead of KEY=-2 (End) can
  // then only mean that the caller's line is polled first, not that keys come out in order of
  // arrival.
  door.press(harness::KEY_END);
  door.send("a");
  ASSERT_TRUE(door.advance_clock(1.1));
  ASSERT_TRUE(door.expect("KEY=65\r\nKEY=-2\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(PollKey, LettersComeAsCapitalsButNotDuringChat) {
  Board board;
  lay_out(board);
  Session door(board, harness::driver_options({"keys:3", "chat:1", "keys:1", "chat:0"}));
  door.send("a");
  ASSERT_TRUE(door.expect("KEY=65\r\n"));
  door.type_local("b");
  ASSERT_TRUE(door.expect("KEY=66\r\n"));
  // The brace is 123, the code right after z (122). A conversion to capitals that reached one code
  // too far would turn it into 91.
  door.send("{");
  ASSERT_TRUE(door.expect("KEY=123\r\n"));
  door.send("a");
  ASSERT_TRUE(door.expect("KEY=97\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

// A board whose modem is on COM3 or COM4 at the place its configuration
// gives: the caller's keys arrive there.
TEST(PollKey, KeysArriveOnCom3AndCom4WhereTheConfigurationPlacesThem) {
  struct Case {
    int com;
    int irq;
    std::string base_address;
  };
  // Each port appears with two base addresses, and 3E8 serves both COM3 and COM4, so an address
  // worked out from the port number alone could not pass every case.
  for (const Case& c : {Case{.com = 3, .irq = 5, .base_address = "3E8"},
                        Case{.com = 3, .irq = 5, .base_address = "2E8"},
                        Case{.com = 4, .irq = 7, .base_address = "2E0"},
                        Case{.com = 4, .irq = 2, .base_address = "3E8"}}) {
    SCOPED_TRACE("COM" + std::to_string(c.com) + " IRQ " + std::to_string(c.irq) + " at " + c.base_address);
    Board board;
    DoorSys drop;
    drop.port = c.com;
    harness::Config config;
    config.irq = c.irq;
    config.base_address = c.base_address;
    harness::write_board(board, drop, config);
    // The port number goes to the session as well as into the drop file: the caller has to be on
    // the same line the door opens.
    Session door(board, harness::driver_options({"say:ready\r\n", "keys:2"}, c.com));
    ASSERT_TRUE(door.expect("ready\r\n"));
    door.send("a");
    ASSERT_TRUE(door.expect("KEY=65\r\n"));
    door.send("z");
    ASSERT_TRUE(door.expect("KEY=90\r\n"));
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(WaitAnyKey, SpaceAPrintableEnterCtrlXAndCtrlKEndTheWait) {
  for (std::string key : {" ", "x", "~", "\r", "\x18", "\x0b"}) {
    SCOPED_TRACE(harness::printable(key));
    Board board;
    lay_out(board);
    Session door(board, harness::driver_options({"wait", "keys:1"}));
    ASSERT_TRUE(door.expect("To Continue"));
    door.send(key);
    // The erase sequence proves that the prompt is over. Only then is z sent, so it can neither
    // end the wait itself nor be dropped as type-ahead.
    ASSERT_TRUE(door.expect("\x1b[28D\x1b[K"));
    door.send("z");
    ASSERT_TRUE(door.expect("KEY=90\r\n"));
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(WaitAnyKey, EscapeBackspaceDeleteAndTheStatusKeysDoNotEndIt) {
  Board board;
  lay_out(board);
  Session door(board, harness::driver_options({"wait", "keys:1"}));
  ASSERT_TRUE(door.expect("To Continue"));
  door.press(harness::KEY_END);
  door.press(harness::KEY_CTRL_F10);
  // Had one of the keys before k ended the wait, keys:1 would take a following byte instead of z;
  // if \x01 had done it, for example, the k would come out as KEY=75.
  door.send("\x1b\x08\x7f\x01k");
  // The k ended the wait; the z is the next key.
  door.send("z");
  ASSERT_TRUE(door.expect("KEY=90\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(WaitAnyKey, TheCallersTypeAheadIsDroppedTheLocalOneKept) {
  Board board;
  lay_out(board);
  // Two rounds of delay, prompt and one key. During each delay the door reads nothing, so a key
  // sent then is still waiting when the prompt appears.
  Session door(board, harness::driver_options({"delay:18", "wait", "keys:1", "delay:18", "wait", "keys:1"}));
  door.send("x");  // typed ahead of the prompt
  ASSERT_TRUE(door.advance_clock(1.1));
  ASSERT_TRUE(door.expect("To Continue"));
  // With x dropped, y ends the wait and z is the key reported. With x kept, x would end it and y
  // would show as KEY=89.
  door.send("y");
  door.send("z");
  ASSERT_TRUE(door.expect("KEY=90\r\n")) << "x was typed ahead and must not end the wait";
  door.type_local("q");  // the sysop's type-ahead ends the next prompt
  ASSERT_TRUE(door.advance_clock(1.1));
  ASSERT_TRUE(door.expect("To Continue"));
  // Nothing more is sent to end this prompt. If q had been dropped, z would be used up by the wait
  // and keys:1 would be left without a key.
  door.send("z");
  ASSERT_TRUE(door.expect("KEY=90\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(WaitAnyKey, AnAnsiCallerSeesThePromptErasedByCursorMovesAPlainOneByBackspaces) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    Board board;
    lay_out(board, ansi);
    Session door(board, harness::driver_options({"wait", "say:\\x01"}));
    ASSERT_TRUE(door.expect("Continue"));
    door.send(" ");
    ASSERT_TRUE(door.expect("\x01"));
    std::string got = door.received();
    // The colour sequence in front of Press is ten characters long for an ANSI caller; stepping
    // back over it brings it into the comparison.
    std::string wait = got.substr(got.find("Press") - (ansi ? 10 : 0));
    wait = wait.substr(0, wait.find('\x01'));
    if (ansi) {
      // The colour sequences take no columns, so moving left 28 lands on the P of Press, and the
      // erase to the end of the line removes the whole prompt.
      EXPECT_EQ(wait,
                "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m \x1b[28D\x1b[K\x1b[0;1;33m");
    } else {
      EXPECT_EQ(wait, PLAIN_PROMPT + times(28, "\x08 \x08"));
    }
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(InputLine, AFieldOfFourTakesThreeCapitalsAndEchoesThem) {
  struct Case {
    std::string typed, line, echo;
  };
  // The literals are split after a hex escape because the escape would swallow any hex digits that
  // follow, such as the a, b, c and d here. In the last case A, space and B fill the three places,
  // so the rest is neither kept nor echoed; three spaces are echoed but give an empty line.
  for (const Case& c : {Case{"\x08" "abcd\r", "ABC", "ABC\r\n"},
                        Case{"ab\x08" "c\r", "AC", "AB\x08 \x08" "C\r\n"},
                        Case{"   \r", "", "   \r\n"},
                        Case{"a\x01\x1b" "b\r", "AB", "AB\r\n"},
                        Case{"ab\x7f" "c\r", "AC", "AB\x08 \x08" "C\r\n"},
                        Case{"a b c\r", "A B", "A B\r\n"}}) {
    SCOPED_TRACE(harness::printable(c.typed));
    Board board;
    lay_out(board, false);
    Session door(board, harness::driver_options({"say:\\x01", "line:4"}));
    ASSERT_TRUE(door.expect("\x01"));
    door.send(c.typed);
    ASSERT_TRUE(door.expect("LINE=[" + c.line + "]\r\n"));
    // The whole output before LINE= is compared, starting with the form feed that clears a plain
    // caller's screen, so an ignored key that echoed even one byte would fail.
    EXPECT_EQ(door.received().substr(0, door.received().find("LINE=")), "\x0c\x01" + c.echo);
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(InputLine, AnAnsiCallersLineIsBrightWhiteAndStaysSoAfterAStatusPageChange) {
  Board board;
  lay_out(board, true);
  Session door(board, harness::driver_options({"say:\\x01", "line:10"}));
  ASSERT_TRUE(door.expect("\x01\x1b[0;1;37m"));
  door.send("a");
  ASSERT_TRUE(door.expect("A"));
  door.press(harness::KEY_END);
  // The status line put the local colour back; the line sets it again.
  ASSERT_TRUE(door.expect("\x1b[0;1;37m"));
  door.send("b\r");
  ASSERT_TRUE(door.expect("B\r\nLINE=[AB]\r\n"));
  ASSERT_TRUE(door.wait_screen_text("LINE=[AB]"));
  harness::Screen s = door.screen();
  // The marker in the default colour, then what the caller typed in bright white.
  EXPECT_EQ(s.attr(0, 0), 0x0E) << s.dump();
  EXPECT_EQ(s.attr(0, 1), 0x0F) << s.dump();
  // This cell holds the B, typed after End had redrawn the status line; it shows that the colour
  // set again also reaches the local screen.
  EXPECT_EQ(s.attr(0, 2), 0x0F) << s.dump();
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
