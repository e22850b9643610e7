// Chat between the sysop at the local keyboard and a remote caller: the
// greeting, both colours, the word wrap on the caller's screen, the keys that
// end it from either side, and the minutes given back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::DoorSys;
using harness::driver_board;
using harness::Session;

const std::string GREEN = "\x1b[0;1;32m";
const std::string WHITE = "\x1b[0;1;37m";
const std::string YELLOW = "\x1b[0;1;33m";

// F10 at an input wait: the greeting with the sysop's first name and a bell.
bool start_chat(Session& door) {
  door.press(harness::KEY_F10);
  return door.expect(GREEN + "\r\n\r\nHi, This Is Sam\r\n\x07\r\n");
}

// The cells of a screen row that hold `text`, all with attribute `attr`.
bool shown_in(const harness::Screen& s, const std::string& text, uint8_t attr) {
  int row = s.find_row(text);
  if (row < 0) return false;
  size_t col = s.row_text(row).find(text);
  for (size_t i = 0; i < text.size(); ++i)
    if (s.attr(row, int(col + i)) != attr) return false;
  return true;
}

TEST(Chat, BothSidesTypeInTheirColoursAndTheSysopsEscEndsIt) {
  Board board;
  Session door(board, driver_board(board, {"keys:1", "say:AFTER\r\n"}));
  ASSERT_TRUE(start_chat(door));

  door.type_local("Hello");
  ASSERT_TRUE(door.expect_text("Hello"));
  // The caller's letters keep their case, in bright white on the local screen.
  door.send("abc Def");
  ASSERT_TRUE(door.expect_text("abc Def"));
  EXPECT_NE(door.received().find(WHITE + "a"), std::string::npos);
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& s) { return shown_in(s, "abc Def", 0x0F); },
                               "the caller's text in bright white"));
  EXPECT_TRUE(shown_in(door.screen(), "Hello", 0x0A)) << door.screen().dump();

  // The sysop's ESC ends the chat; the caller sees nothing for it, and the
  // waiting prompt gets a carriage return.
  door.press(harness::KEY_ESC);
  ASSERT_TRUE(door.expect(YELLOW + "KEY=13\r\n"));
  ASSERT_TRUE(door.expect("AFTER"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Chat, CtrlKIsNotWrittenAndHomeAndF10WriteNothingIntoTheConversation) {
  Board board;
  Session door(board, driver_board(board, {"keys:1"}));
  ASSERT_TRUE(start_chat(door));

  door.press(harness::key_char('\x0B'));
  door.type_local("K");
  ASSERT_TRUE(door.expect_text("K"));

  door.press(harness::KEY_END);
  ASSERT_TRUE(door.wait_screen_text("[F5] = Dos Shell"));
  door.press(harness::KEY_F10);  // no second chat
  door.press(harness::KEY_HOME);
  ASSERT_TRUE(door.wait_screen_text("[End]=Keys"));
  door.type_local("L");
  ASSERT_TRUE(door.expect_text("L"));
  door.press(harness::KEY_ESC);
  ASSERT_TRUE(door.expect("KEY=13"));

  std::string text = harness::strip_ansi(door.received());
  size_t at = text.find("Hi, This Is Sam");
  size_t end = text.find("KEY=13");
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.substr(at, end - at), "Hi, This Is Sam\r\n\x07\r\nKL") << harness::printable(text);
  EXPECT_EQ(door.received().find('\x0B'), std::string::npos);
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Chat, TheCallersCtrlXEndsItAndWhatFollowsStaysForTheNextWait) {
  Board board;
  Session door(board, driver_board(board, {"keys:2"}));
  ASSERT_TRUE(start_chat(door));
  door.send("bye\x18q");
  ASSERT_TRUE(door.expect_text("bye"));
  // Out of chat, letters are capitals again.
  ASSERT_TRUE(door.expect(YELLOW + "KEY=13\r\nKEY=81\r\n"));
  EXPECT_EQ(door.received().find('\x18'), std::string::npos) << "Ctrl-X is not written";
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Chat, TheCallersEscIsWrittenLikeAnyByteAndEndsIt) {
  Board board;
  Session door(board, driver_board(board, {"keys:1"}));
  ASSERT_TRUE(start_chat(door));
  door.send("ok\x1b");
  ASSERT_TRUE(door.expect("ok\x1b" + YELLOW + "KEY=13\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Chat, AWordCrossingTheMarginIsErasedAndRewrittenOnBothScreens) {
  Board board;
  Session door(board, driver_board(board, {"keys:1"}));
  ASSERT_TRUE(start_chat(door));
  door.send(std::string(70, 'a') + " wxyz12345");
  // Five letters and the space before them are erased; the word starts the next line.
  std::string erase6;
  for (int i = 0; i < 6; ++i) erase6 += "\x08 \x08";
  ASSERT_TRUE(door.expect_text(std::string(70, 'a') + " wxyz1" + erase6 + "\r\nwxyz12345"));
  ASSERT_TRUE(door.wait_screen(
      [](const harness::Screen& s) {
        int row = s.find_row("wxyz12345");
        return row > 0 && s.line(row) == "wxyz12345" && s.line(row - 1) == std::string(70, 'a');
      },
      "the carried word on its own line"));
  // A space at the margin gives a new line instead.
  door.send("\r" + std::string(76, 'b') + " c");
  ASSERT_TRUE(door.expect_text(std::string(76, 'b') + "\r\nc"));
  door.send("\x08");
  ASSERT_TRUE(door.expect_text("\x08 \x08"));
  door.press(harness::KEY_ESC);
  ASSERT_TRUE(door.expect("KEY=13"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Chat, WholeMinutesOfTheChatAreGivenBack) {
  // 100 seconds before the chat, then a chat of 3:10 or of 0:50.
  struct Case {
    double chat_seconds;
    int minutes_left;  // 60 - (100 + chat) / 60 + given back
  };
  for (Case c : {Case{190.0, 59}, Case{50.0, 58}}) {
    SCOPED_TRACE(c.chat_seconds);
    Board board;
    Session door(board, driver_board(board, {"keys:1", "time"}));
    ASSERT_TRUE(door.advance_clock(100.0));
    ASSERT_TRUE(start_chat(door));
    ASSERT_TRUE(door.advance_clock(c.chat_seconds));
    door.press(harness::KEY_ESC);
    ASSERT_TRUE(door.expect("KEY=13\r\nLEFT=" + std::to_string(c.minutes_left) + "\r\n"));
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(Chat, TheTimeLimitCannotRunOutDuringChat) {
  // Two minutes left; a ten-minute chat; the minutes come back at its end.
  Board board;
  DoorSys drop;
  drop.minutes = 2;
  Session door(board, driver_board(board, {"keys:1", "time"}, drop));
  ASSERT_TRUE(door.expect("You Have Less Than 5 Minutes Left!"));
  ASSERT_TRUE(start_chat(door));
  ASSERT_TRUE(door.advance_clock(600.0));
  EXPECT_TRUE(door.running());
  door.type_local("still here");
  ASSERT_TRUE(door.expect_text("still here"));
  door.press(harness::KEY_ESC);
  ASSERT_TRUE(door.expect("KEY=13\r\nLEFT=2\r\n"));
  EXPECT_EQ(harness::strip_ansi(door.received()).find("Expired"), std::string::npos);
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(Chat, F5DuringChatRunsTheShellAndTheChatGoesOn) {
  // The scripted console is no terminal: the shell cannot start and comes
  // back at once, and the chat carries on on a new line.
  Board board;
  Session door(board, driver_board(board, {"keys:1"}));
  ASSERT_TRUE(start_chat(door));
  // Once the chat loop has the keyboard (a function key pressed during the
  // greeting's newlines is acted on there, as while text scrolls).
  door.type_local("a");
  ASSERT_TRUE(door.expect_text("a"));
  door.press(harness::KEY_F5);
  ASSERT_TRUE(door.expect_text("I'm Back!"));
  door.type_local("x");
  ASSERT_TRUE(door.expect_text("\r\nx"));
  door.press(harness::KEY_ESC);
  ASSERT_TRUE(door.expect("KEY=13"));
  EXPECT_EQ(door.wait_exit(), 0);
}

// A caller who hangs up while the sysop has the chat open, and nobody types:
// the door notices the lost carrier at once rather than waiting for a key.
TEST(Chat, CallerWhoHangsUpDuringChatEndsTheDoor) {
  Board board;
  Session door(board, driver_board(board, {"keys:1", "say:AFTER\r\n"}));
  ASSERT_TRUE(start_chat(door));
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 157);
}

}  // namespace
