// Art with a SAUCE record: the caller and the local screen get the art and
// none of the record, its comments or the Ctrl-Z before them; a file whose
// record is not valid is shown byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"
#include "support/sauce_bytes.h"

namespace {

using harness::Board;
using harness::patient;
using harness::received_since;
using harness::Session;
using harness::dismiss_and_quit;
using sauce_bytes::with_sauce;

constexpr uint8_t SAUCE_ICE = 0x01;

constexpr const char* MENU_PROMPT_END = "[A]utoRead : ";

const std::string ART = "[ANSIART]\r\n\x1b[1;36mLamplight over the hall\r\n\x1b[0;33mend of art\r\n";

void lay_out(Board& board) {
  std::string bad_version = with_sauce("plain words\r\n", {.title = "Kept as text"});
  bad_version[bad_version.size() - 128 + 6] = '9';  // SAUCE09
  harness::Toc toc;
  toc.articles = {
      {"ART", "Art with comments",
       with_sauce(ART, {.title = "Record title", .comments = {"a comment no caller sees", "nor this"}})},
      {"BAD", "A record of no version", bad_version},
      {"CTRLZ", "A Ctrl-Z inside", with_sauce("before\x1a after\r\n", {.title = "Ctrl-Z inside"})},
  };
  harness::write_reader_board(board, toc);
}

// Shows article `number` and returns what the caller received for it, and in
// `screen` the local screen at the prompt after it.
std::string show(Session& door, const std::string& number, harness::Screen* screen = nullptr) {
  EXPECT_TRUE(door.expect_text(MENU_PROMPT_END));
  size_t start = door.received().size();
  door.send(number + "\r");
  EXPECT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  EXPECT_TRUE(door.wait_screen_text("Press [Any Key] To Continue"));
  if (screen != nullptr) *screen = door.screen();
  std::string shown = received_since(door, start);
  door.send(" ");
  return shown;
}

TEST(ReaderSauce, TheRecordReachesNeitherTheCallerNorTheLocalScreen) {
  Board board;
  lay_out(board);
  Session door(board, patient());

  harness::Screen screen;
  std::string art = show(door, "1", &screen);
  EXPECT_NE(art.find("\x1b[0;33mend of art\r\n\x1b[23H\r\n"), std::string::npos) << harness::printable(art);
  for (const char* record_part : {"SAUCE", "COMNT", "Record title", "comment", "\x1a"})
    EXPECT_EQ(art.find(record_part), std::string::npos) << record_part << ": " << harness::printable(art);
  EXPECT_TRUE(screen.contains("end of art")) << screen.dump();
  for (const char* record_part : {"SAUCE", "COMNT", "Record title", "comment"})
    EXPECT_FALSE(screen.contains(record_part)) << record_part << ":\n" << screen.dump();

  // No valid record: every byte, the record's too, as before.
  std::string bad = show(door, "2");
  EXPECT_NE(bad.find("plain words\r\nSAUCE09Kept as text"), std::string::npos) << harness::printable(bad);

  // A Ctrl-Z inside the text is skipped and the text after it shown.
  std::string ctrl_z = show(door, "3");
  EXPECT_NE(ctrl_z.find("before after\r\n"), std::string::npos) << harness::printable(ctrl_z);
  EXPECT_EQ(ctrl_z.find("SAUCE"), std::string::npos) << harness::printable(ctrl_z);
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  harness::quit_door(door);
}

// Thirty lines with bright backgrounds in the blink bit, paged.
std::string ice_art() {
  std::string text;
  for (int i = 1; i <= 30; ++i) text += "\x1b[0;5;4" + std::to_string(i % 8) + "mRow " + std::to_string(i) + "\r\n";
  return with_sauce(text, {.title = "Bright", .flags = SAUCE_ICE});
}

TEST(ReaderSauce, IceArtHasSixteenBackgroundsOnBothScreensWhileItIsShown) {
  Board board;
  harness::Toc toc;
  toc.articles = {{"ICE", "Bright backgrounds", ice_art()}, {"PLAIN", "Blinking", "\x1b[5;41mblink\r\n"}};
  harness::write_reader_board(board, toc);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  size_t start = door.received().size();
  door.send("1\r");
  ASSERT_TRUE(door.expect_text("MORE - [Y]es"));
  // The page is on the local screen with bit 7 as a bright background.
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& s) { return s.contains("MORE") && !s.blink; },
                               "the MORE prompt on a screen without blink"));
  harness::Screen page = door.screen();
  int row = page.find_row("Row 3 ");
  ASSERT_GE(row, 0) << page.dump();
  EXPECT_EQ(page.attr(row, 0), 0x67 | 0x80) << page.dump();  // brown background, bit 7 set
  door.send("C");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  // The art stays bright while it is on the screen, and blink comes back
  // with the menu's clear.
  ASSERT_TRUE(door.wait_screen_text("Press [Any Key] To Continue"));
  EXPECT_FALSE(door.screen().blink) << door.screen().dump();
  door.send(" ");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& s) { return s.contains("[A]utoRead") && s.blink; },
                               "blink back with the menu"));
  // The caller's terminal is switched around the art and back.
  std::string shown = received_since(door, start);
  size_t on = shown.find("\x1b[?33h"), off = shown.find("\x1b[?33l");
  ASSERT_NE(on, std::string::npos) << harness::printable(shown);
  EXPECT_LT(on, shown.find("Row 1"));
  EXPECT_GT(off, shown.find("To Continue"));
  EXPECT_LT(off, shown.find("\x1b[2J", shown.find("To Continue")));
  EXPECT_EQ(harness::count_of(shown, "\x1b[?33"), 2);

  // Art without the flag leaves the adapter blinking and sends no switch.
  start = door.received().size();
  door.send("2\r");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  EXPECT_EQ(received_since(door, start).find("\x1b[?33"), std::string::npos);
  EXPECT_TRUE(door.screen().blink);
  dismiss_and_quit(door);
}

// The sysop's DOS shell from the prompt after iCE art: the program's text
// blinks where it says so, and the caller's terminal is switched back first.
TEST(ReaderSauce, TheDosShellEndsIceColours) {
  Board board;
  harness::Toc toc;
  toc.articles = {{"ICE", "Bright", with_sauce("\x1b[5;41mbright\r\n", {.flags = SAUCE_ICE})}};
  harness::write_reader_board(board, toc);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  door.send("1\r");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& s) { return s.contains("Press [") && !s.blink; },
                               "the art bright at the prompt"));
  size_t start = door.received().size();
  door.press(harness::KEY_F5);
  ASSERT_TRUE(door.expect_text("I'm Back!"));
  std::string shell = received_since(door, start);
  size_t off = shell.find("\x1b[?33l");
  ASSERT_NE(off, std::string::npos) << harness::printable(shell);
  EXPECT_LT(off, shell.find("I'm Back!")) << harness::printable(shell);
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  EXPECT_TRUE(door.wait_screen([](const harness::Screen& s) { return s.contains("[A]utoRead") && s.blink; },
                               "blink back after the shell"));
  harness::quit_door(door);
}

}  // namespace
