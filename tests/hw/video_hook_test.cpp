// The video hook: a child program's BIOS output stays in the window, through
// real INT 10h and DOS console calls that pass the vector table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hw/screen.h"
#include "hw/video.h"
#include "pc/machine.h"
#include "pc/speaker.h"
#include "pc/video.h"
#include "support/console_fixture.h"
#include "support/screen_dump.h"

namespace {

pc::Regs int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  pc::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::interrupt(0x10, r);
  return r;
}

void set_cursor(int row, int column) { int10(0x0200, 0, 0, uint16_t(row << 8 | column)); }

std::pair<int, int> cursor() {
  pc::Regs r = int10(0x0300);
  return {r.dh(), r.dl()};
}

void teletype(uint8_t ch) { int10(uint16_t(0x0E00 | ch)); }

void dos_string(const std::string& text) {
  pc::copy_to(0x2000, 0, text.data(), text.size());
  pc::Regs r;
  r.ax = 0x0900;
  r.ds = 0x2000;
  r.dx = 0;
  pc::interrupt(0x21, r);
}

// Row r holds 80 times 'a' + r in attribute 1Fh.
void pattern_screen() {
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col)
      pc::poke_word(0xB800, uint16_t((row * 80 + col) * 2), uint16_t(0x1F00 | ('a' + row)));
}

std::pair<int, int> at(int row, int column) { return {row, column}; }

class VideoHookTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    bios_vector = pc::get_vector(0x10);
  }
  void confine_download_window() {
    confine_video_output(4, 9, 15, 70);
    hook_attribute = 0x1E;
  }
  pc::FarPtr bios_vector;
};

TEST_F(VideoHookTest, SetCursorAboveAndLeftLandsInTheCorner) {
  confine_download_window();
  set_cursor(0, 0);
  EXPECT_EQ(cursor(), at(4, 9));
}

TEST_F(VideoHookTest, SetCursorBelowScrollsTheWindow) {
  pattern_screen();
  confine_download_window();
  set_cursor(16, 40);
  EXPECT_EQ(cursor(), at(15, 9));
  EXPECT_EQ(char_at(4, 9), 'f');        // row 5 moved up into row 4
  EXPECT_EQ(char_at(14, 70), 'p');
  EXPECT_EQ(char_at(15, 9), ' ');       // the new line, in the hook's colour
  EXPECT_EQ(attribute_at(15, 70), 0x1E);
  EXPECT_EQ(char_at(4, 8), 'e');        // outside the window nothing moved
  EXPECT_EQ(char_at(4, 71), 'e');
  EXPECT_EQ(char_at(16, 9), 'q');
  EXPECT_EQ(char_at(3, 9), 'd');
}

TEST_F(VideoHookTest, ColumnsOutsideTheWindow) {
  confine_download_window();
  set_cursor(5, 3);
  EXPECT_EQ(cursor(), at(5, 9));
  set_cursor(5, 75);
  EXPECT_EQ(cursor(), at(6, 9));
  set_cursor(2, 75);  // right of it and above it: the next row is still above
  EXPECT_EQ(cursor(), at(4, 9));
}

TEST_F(VideoHookTest, TeletypeAtTheRightEdgeGoesToTheNextRow) {
  confine_download_window();
  set_cursor(6, 70);
  teletype('X');
  EXPECT_EQ(char_at(6, 70), 'X');
  EXPECT_EQ(cursor(), at(7, 9));
}

TEST_F(VideoHookTest, TeletypeKeepsTheCellAttribute) {
  confine_download_window();
  set_cursor(6, 20);
  teletype(0x1B);  // ESC is written as its glyph
  EXPECT_EQ(char_at(6, 20), 0x1B);
  EXPECT_EQ(attribute_at(6, 20), 0x07);
  EXPECT_EQ(cursor(), at(6, 21));
}

TEST_F(VideoHookTest, LineFeedOnTheBottomRowScrollsTheWindow) {
  pattern_screen();
  confine_download_window();
  set_cursor(15, 20);
  teletype('\n');
  EXPECT_EQ(cursor(), at(15, 9));
  EXPECT_EQ(char_at(14, 9), 'p');
  EXPECT_EQ(char_at(15, 9), ' ');
  EXPECT_EQ(char_at(16, 9), 'q');
}

TEST_F(VideoHookTest, CarriageReturnGoesToTheLeftColumn) {
  confine_download_window();
  set_cursor(8, 40);
  teletype('\r');
  EXPECT_EQ(cursor(), at(8, 9));
}

TEST_F(VideoHookTest, OtherControlsGoToTheBiosTeletype) {
  confine_download_window();
  set_cursor(8, 40);
  teletype('\b');
  EXPECT_EQ(cursor(), at(8, 39));
  teletype('\a');
  ASSERT_FALSE(pc::speaker_tones().empty());
  EXPECT_EQ(pc::speaker_tones().back().frequency_hz, 896);
  EXPECT_EQ(cursor(), at(8, 39));
}

TEST_F(VideoHookTest, ClearOfTheWholeScreenClearsOnlyTheWindow) {
  pattern_screen();
  confine_download_window();
  int10(0x0600, 0x0700, 0x0000, 0x184F);
  for (int row = 4; row <= 15; ++row) {
    EXPECT_EQ(char_at(row, 9), ' ');
    EXPECT_EQ(attribute_at(row, 9), 0x1E);
    EXPECT_EQ(attribute_at(row, 70), 0x1E);
    EXPECT_EQ(char_at(row, 8), 'a' + row);
    EXPECT_EQ(char_at(row, 71), 'a' + row);
  }
  EXPECT_EQ(screen_text(3), std::string(80, 'd'));
  EXPECT_EQ(screen_text(16), std::string(80, 'q'));
}

TEST_F(VideoHookTest, ClearLocalScreenClearsTheWindowAndHomesInIt) {
  pattern_screen();
  confine_download_window();
  clear_local_screen();
  EXPECT_EQ(cursor(), at(4, 9));
  EXPECT_EQ(attribute_at(10, 40), 0x1E);
  EXPECT_EQ(char_at(20, 40), 'u');
}

TEST_F(VideoHookTest, WriteCharAndAttributeSetsTheHookColour) {
  confine_download_window();
  set_cursor(5, 10);
  int10(0x0941, 0x004F, 3);
  EXPECT_EQ(hook_attribute, 0x4F);
  EXPECT_EQ(screen_text(5), std::string(10, ' ') + "AAA");
  EXPECT_EQ(attribute_at(5, 12), 0x4F);
}

TEST_F(VideoHookTest, DosOutputWrapsAndScrollsInsideTheWindow) {
  confine_download_window();
  set_cursor(4, 9);
  dos_string(std::string(70, 'x') + "\r\nsecond$");
  EXPECT_EQ(screen_text(4), std::string(9, ' ') + std::string(62, 'x'));
  EXPECT_EQ(screen_text(5), std::string(9, ' ') + std::string(8, 'x'));
  EXPECT_EQ(screen_text(6), std::string(9, ' ') + "second");
  EXPECT_EQ(cursor(), at(6, 15));
}

TEST_F(VideoHookTest, StatusWritingPassesUnfiltered) {
  confine_download_window();
  status_busy = 1;
  set_cursor(23, 0);
  EXPECT_EQ(cursor(), at(23, 0));
  status_busy = 0;
  hook_busy = 1;
  set_cursor(24, 79);
  EXPECT_EQ(cursor(), at(24, 79));
  hook_busy = 0;
}

TEST_F(VideoHookTest, ShellWindowKeepsTheStatusLine) {
  pattern_screen();
  confine_video_output(0, 0, 22, 79);
  set_cursor(22, 0);
  dos_string("last\r\n$");
  EXPECT_EQ(screen_text(21).substr(0, 4), "last");
  EXPECT_EQ(screen_text(22), "");
  EXPECT_EQ(screen_text(23), std::string(80, 'x'));
  EXPECT_EQ(screen_text(24), std::string(80, 'y'));
  EXPECT_EQ(cursor(), at(22, 0));
}

TEST_F(VideoHookTest, ReleasePutsTheVectorAndTheConsoleColourBack) {
  console_colour = 0x07;
  confine_download_window();
  EXPECT_NE(pc::get_vector(0x10), bios_vector);
  set_cursor(10, 9);
  release_video_output();
  EXPECT_EQ(pc::get_vector(0x10), bios_vector);
  EXPECT_EQ(hook_attribute, 0x07);
  // Without a console driver for ANSI the sequence shows as text.
  EXPECT_EQ(screen_text(10), std::string(9, ' ') + "\x1b[37;40m");
  set_cursor(0, 0);
  EXPECT_EQ(cursor(), at(0, 0));
}

TEST_F(VideoHookTest, ConfiningTwiceDoesNotChainToItself) {
  confine_download_window();
  confine_video_output(0, 0, 22, 79);
  set_cursor(30, 0);  // would recurse for ever through a hook that saved itself
  EXPECT_EQ(cursor(), at(22, 0));
  release_video_output();
  EXPECT_EQ(pc::get_vector(0x10), bios_vector);
}

}  // namespace
