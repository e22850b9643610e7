// The sysop's function keys at an input wait and while an article scrolls:
// the status pages, the time keys, the eject key, Ctrl-F10 and the DOS shell
// on a console that is no terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::DoorSys;
using harness::driver_board;
using harness::Session;

const std::string BRIGHT_RED = "\x1b[0;1;31m";
const std::string GREEN = "\x1b[0;1;32m";

bool status_shows(const harness::Screen& s, const std::string& text) {
  return s.row_text(23).find(text) != std::string::npos || s.row_text(24).find(text) != std::string::npos;
}

TEST(SysopKeys, StatusPagesSwitchAndReportTheRedraw) {
  Board board;
  Session door(board, driver_board(board, {"keys:3"}));
  ASSERT_TRUE(door.wait_screen_text("[End]=Keys"));

  door.press(harness::KEY_END);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  EXPECT_TRUE(door.wait_screen([](const harness::Screen& s) { return status_shows(s, "[F5] = Dos Shell"); },
                               "the key help"));
  door.press(harness::KEY_PGDN);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  EXPECT_TRUE(door.wait_screen([](const harness::Screen& s) { return status_shows(s, "Pwrd : ******"); },
                               "the caller's details"));
  door.press(harness::KEY_HOME);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  EXPECT_TRUE(door.wait_screen([](const harness::Screen& s) { return status_shows(s, "Ada Lovelace"); },
                               "the caller summary"));
  EXPECT_EQ(harness::strip_ansi(door.received()).find("Dos Shell"), std::string::npos);
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(SysopKeys, CtrlF10AnswersThePageAndOtherKeysAreDropped) {
  Board board;
  Session door(board, driver_board(board, {"keys:2"}));
  door.press(harness::KEY_F1);   // no action: the wait goes on
  door.press(harness::KEY_PGUP);
  door.press(harness::KEY_CTRL_F10);
  ASSERT_TRUE(door.expect("KEY=359\r\n"));
  door.send("x");
  ASSERT_TRUE(door.expect("KEY=88\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(SysopKeys, TwoUpArrowsAddTenMinutesWithoutRedrawingTheStatusLine) {
  Board board;
  Session door(board, driver_board(board, {"keys:1", "time"}));
  ASSERT_TRUE(door.wait_screen_text("[End]=Keys"));
  harness::Screen before = door.screen();
  door.press(harness::KEY_UP);
  door.press(harness::KEY_UP);
  door.press(harness::KEY_CTRL_F10);  // behind the arrows, it ends the wait
  ASSERT_TRUE(door.expect("KEY=359\r\nLEFT=70\r\n"));
  harness::Screen after = door.screen();
  EXPECT_EQ(after.row_text(23), before.row_text(23));
  EXPECT_EQ(after.row_text(24), before.row_text(24));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(SysopKeys, TwoDownArrowsWithEightMinutesLeftEndTheSessionAtTheNextPoll) {
  Board board;
  DoorSys drop;
  drop.minutes = 8;
  Session door(board, driver_board(board, {"keys:1", "say:NOT REACHED"}, drop));
  ASSERT_TRUE(door.wait_screen_text("[End]=Keys"));
  door.press(harness::KEY_DOWN);
  door.press(harness::KEY_DOWN);
  ASSERT_TRUE(door.expect_text("Your Time Has Expired!\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received().find("NOT REACHED"), std::string::npos);
  EXPECT_EQ(door.received().find("KEY="), std::string::npos);
}

TEST(SysopKeys, F8SendsTheCallerBackToTheBoardWithExitCodeZero) {
  Board board;
  Session door(board, driver_board(board, {"keys:1", "say:NOT REACHED"}));
  ASSERT_TRUE(door.wait_screen_text("[End]=Keys"));
  door.press(harness::KEY_F8);
  ASSERT_TRUE(door.expect("\r\n" + BRIGHT_RED + "Returning You To The BBS\r\n\x07"));
  ASSERT_TRUE(door.expect("\r\n\r\nReturning to Tome Hall Test BBS.\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received().find("NOT REACHED"), std::string::npos);
  EXPECT_EQ(door.received().find("KEY="), std::string::npos);
}

TEST(SysopKeys, ShellWithoutATerminalComesBackAtOnceAndRedrawsTheScreen) {
  // The scripted console is no terminal, so the interpreter cannot start;
  // the caller still gets both messages with a bell after each.
  Board board;
  Session door(board, driver_board(board, {"say:EARLIER TEXT\r\n", "keys:3"}));
  ASSERT_TRUE(door.wait_screen_text("EARLIER TEXT"));
  door.press(harness::KEY_END);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  door.press(harness::KEY_F5);
  ASSERT_TRUE(door.expect("\r\n\r\nSam Has Exited To Dos, Please Wait ...\r\n\x07"));
  ASSERT_TRUE(door.expect("\r\nI'm Back!\r\n\x07KEY=13\r\n"));
  ASSERT_TRUE(door.wait_screen(
      [](const harness::Screen& s) {
        return s.contains("I'm Back!") && !s.contains("EARLIER TEXT") && !s.contains("Has Exited") &&
               status_shows(s, "[End]=Keys");
      },
      "a cleared text area with the caller summary below it"));
  // The inactivity count starts again after the shell.
  door.send("y");
  ASSERT_TRUE(door.expect("KEY=89\r\n"));
  EXPECT_EQ(door.wait_exit(), 0);
}

// An article of long lines: each line feed comes after some 400 bytes.
harness::Toc long_article_toc(int lines) {
  std::string text;
  for (int i = 1; i <= lines; ++i) {
    char head[16];
    std::snprintf(head, sizeof head, "Line %02d", i);
    text += head + std::string(391, '.') + "\r\n";
  }
  harness::Toc toc;
  toc.articles = {harness::Article{"LONG.TXT", "A long article", text}};
  return toc;
}

TEST(SysopKeys, StatusPageChangesWhileAnArticleScrolls) {
  Board board;
  DoorSys drop;
  drop.default_colour = 7;  // the status line puts this colour back on the local screen
  harness::write_reader_board(board, long_article_toc(60), drop);
  Session door(board);
  ASSERT_TRUE(door.expect_text("[A]utoRead"));
  door.send("1\r");
  ASSERT_TRUE(door.expect_text("Line 23"));
  ASSERT_TRUE(door.expect_text("MORE - [Y]es"));

  // Enter answers the prompt; End waits behind it and is taken at the first
  // counted line of the next page.
  // Both keys wait together: Enter answers the prompt, End is taken at the
  // next counted line of the page that follows.
  door.press_together({harness::KEY_ENTER, harness::KEY_END});
  ASSERT_TRUE(door.expect_text("Line 46"));
  ASSERT_TRUE(door.expect_text("MORE - [Y]es"));
  // The page was drawn after the switch: in the default colour, not the
  // article's bright yellow.
  ASSERT_TRUE(door.wait_screen(
      [](const harness::Screen& s) { return s.find_row("Line 46") >= 0 && s.contains("MORE - [Y]es"); },
      "the second page"));
  harness::Screen s = door.screen();
  EXPECT_TRUE(status_shows(s, "[F5] = Dos Shell")) << s.dump();
  EXPECT_EQ(s.attr(s.find_row("Line 46"), 0), 0x07) << s.dump();

  door.press(harness::KEY_F8);
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(SysopKeys, F10WhileAnArticleScrollsChatsAtTheNextLineAndTheArticleGoesOn) {
  Board board;
  // Long enough that a full page follows the chat wherever on the second
  // page the F10 is taken: the chat's own lines count toward the page.
  harness::write_reader_board(board, long_article_toc(120));
  Session door(board);
  ASSERT_TRUE(door.expect_text("[A]utoRead"));
  door.send("1\r");
  ASSERT_TRUE(door.expect_text("MORE - [Y]es"));
  size_t page_two = door.received_text().size();

  door.press_together({harness::KEY_ENTER, harness::KEY_F10});
  ASSERT_TRUE(door.expect_text("Hi, This Is Sam"));
  door.type_local("one moment");
  ASSERT_TRUE(door.expect_text("one moment"));
  door.press(harness::KEY_ESC);
  ASSERT_TRUE(door.expect_text("MORE - [Y]es"));

  std::string text = door.received_text().substr(page_two);
  size_t greeting = text.find("Hi, This Is Sam");
  size_t prompt = text.find("MORE - [Y]es");
  ASSERT_NE(greeting, std::string::npos);
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_NE(text.substr(0, greeting).find("Line 24"), std::string::npos) << "the chat began inside the page";
  EXPECT_LT(greeting, prompt);
  EXPECT_NE(text.substr(greeting, prompt - greeting).find("\r\nLine "), std::string::npos)
      << "the article went on after the chat";

  door.press(harness::KEY_F8);
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
