// The video hook: a child program's BIOS output stays in the window, through
// real INT 10h and DOS console calls that pass the vector table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hw/bios_calls.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/speaker.h"
#include "pc/devices/video.h"
#include "support/console_fixture.h"
#include "support/machine_calls.h"
#include "support/screen_dump.h"

namespace {

// Confines video output to a window and checks that cursor, teletype, scroll, mode and DOS console
// calls then stay inside it. A typical test paints each row with its own letter, 'a' for row 0,
// installs the hook, makes a call and reads back cells and the BIOS cursor. hook_state and
// status_busy are shared with the hook: its attribute colours cleared cells, and the busy flags
// let calls through unchanged. The original INT 10h vector is saved in SetUp, before the hook
// replaces it, so release can be checked against it.
void dos_string(const std::string& text) {
  pc::copy_to(0x2000, 0, text.data(), text.size());
  pc::Regs r;
  r.set_ah(pc::DOS_DISPLAY_STRING);
  r.ds = 0x2000;
  r.dx = 0;
  dos::call(r);
}

std::pair<int, int> at(int row, int column) { return {row, column}; }

class VideoHookTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    bios_vector = pc::get_vector(pc::INT_VIDEO);
  }
  void confine_download_window() {
    // Rows 4 to 15 and columns 9 to 70, both ends included: 12 rows of 62 cells.
    confine_video_output(4, 9, 15, 70);
    // Differs from the usual 07h, so cells cleared by the hook can be told from cells it left
    // alone.
    hook_state.hook_attribute = 0x1E;
  }
  pc::FarPtr bios_vector;
};

TEST_F(VideoHookTest, SetCursorAboveAndLeftLandsInTheCorner) {
  confine_download_window();
  bios_call::set_cursor(0, 0);
  EXPECT_EQ(bios::cursor(), at(4, 9));
}

TEST_F(VideoHookTest, SetCursorBelowScrollsTheWindow) {
  pattern_screen();
  confine_download_window();
  // One row below the bottom edge acts like a new line: the window scrolls once and the cursor
  // goes to column 9, not to the 40 asked for.
  bios_call::set_cursor(16, 40);
  EXPECT_EQ(bios::cursor(), at(15, 9));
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
  // Left of the window only the column is corrected; the row stays.
  bios_call::set_cursor(5, 3);
  EXPECT_EQ(bios::cursor(), at(5, 9));
  // Right of the window counts as a wrap, so row 5 becomes row 6 at the left column.
  bios_call::set_cursor(5, 75);
  EXPECT_EQ(bios::cursor(), at(6, 9));
  bios_call::set_cursor(2, 75);  // right of it and above it: the next row is still above
  EXPECT_EQ(bios::cursor(), at(4, 9));
}

TEST_F(VideoHookTest, TeletypeAtTheRightEdgeGoesToTheNextRow) {
  confine_download_window();
  bios_call::set_cursor(6, 70);
  // The character is written at the edge first, and only then does the cursor wrap.
  bios_call::teletype('X');
  EXPECT_EQ(char_at(6, 70), 'X');
  EXPECT_EQ(bios::cursor(), at(7, 9));
}

TEST_F(VideoHookTest, TeletypeKeepsTheCellAttribute) {
  confine_download_window();
  bios_call::set_cursor(6, 20);
  bios_call::teletype(0x1B);  // ESC is written as its glyph
  EXPECT_EQ(char_at(6, 20), 0x1B);
  // 07h rather than the hook's 1Eh: teletype changes the character and leaves the colour of the
  // cell.
  EXPECT_EQ(attribute_at(6, 20), 0x07);
  EXPECT_EQ(bios::cursor(), at(6, 21));
}

TEST_F(VideoHookTest, LineFeedOnTheBottomRowScrollsTheWindow) {
  pattern_screen();
  confine_download_window();
  bios_call::set_cursor(15, 20);
  // The hook's line feed also returns to the left column, so the cursor ends at 9 although it
  // started at 20.
  bios_call::teletype('\n');
  EXPECT_EQ(bios::cursor(), at(15, 9));
  EXPECT_EQ(char_at(14, 9), 'p');
  EXPECT_EQ(char_at(15, 9), ' ');
  EXPECT_EQ(char_at(16, 9), 'q');
}

TEST_F(VideoHookTest, CarriageReturnGoesToTheLeftColumn) {
  confine_download_window();
  bios_call::set_cursor(8, 40);
  bios_call::teletype('\r');
  EXPECT_EQ(bios::cursor(), at(8, 9));
}

TEST_F(VideoHookTest, OtherControlsGoToTheBiosTeletype) {
  confine_download_window();
  bios_call::set_cursor(8, 40);
  bios_call::teletype('\b');
  EXPECT_EQ(bios::cursor(), at(8, 39));
  bios_call::teletype('\a');
  ASSERT_FALSE(pc::speaker_tones().empty());
  EXPECT_EQ(pc::speaker_tones().back().frequency_hz, 896);
  // The bell sounds without moving the cursor.
  EXPECT_EQ(bios::cursor(), at(8, 39));
}

TEST_F(VideoHookTest, ClearOfTheWholeScreenClearsOnlyTheWindowHoweverAsked) {
  struct Way {
    const char* name;
    void (*clear)();
  };
  const Way ways[] = {
      {.name = "scroll up", .clear = [] { bios_call::scroll_up(0, 0x07, 0, 0, 24, 79); }},
      {.name = "scroll down", .clear = [] { bios::scroll_down(0, 0x07, 0, 0, 24, 79); }},
      {.name = "set the text mode", .clear = [] { bios::video(bios_call::hi_lo(pc::VIDEO_SET_MODE, 3)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // The previous way has cleared the window, so the pattern is painted afresh for each one.
    pattern_screen();
    confine_download_window();
    way.clear();
    for (int row = 4; row <= 15; ++row) {
      EXPECT_EQ(char_at(row, 9), ' ');
      EXPECT_EQ(attribute_at(row, 9), 0x1E);
      EXPECT_EQ(attribute_at(row, 70), 0x1E);
      // Columns 8 and 71 touch the window on either side and must still show the row's letter.
      EXPECT_EQ(char_at(row, 8), 'a' + row);
      EXPECT_EQ(char_at(row, 71), 'a' + row);
    }
    EXPECT_EQ(screen_text(3), std::string(80, 'd'));
    EXPECT_EQ(screen_text(16), std::string(80, 'q'));
    EXPECT_EQ(screen_text(24), std::string(80, 'y'));
  }
  // A new mode also homes the cursor: in the window, its top left corner.
  EXPECT_EQ(bios::cursor(), at(4, 9));
}

TEST_F(VideoHookTest, ClearLocalScreenClearsTheWindowAndHomesInIt) {
  pattern_screen();
  confine_download_window();
  clear_local_screen();
  EXPECT_EQ(bios::cursor(), at(4, 9));
  EXPECT_EQ(attribute_at(10, 40), 0x1E);
  EXPECT_EQ(char_at(20, 40), 'u');
}

TEST_F(VideoHookTest, WriteCharAndAttributeSetsTheHookColour) {
  confine_download_window();
  bios_call::set_cursor(5, 10);
  bios_call::put_char_attribute('A', 0x4F, 3);
  // The attribute of this call becomes the hook's colour, replacing 1Eh for whatever it clears
  // later.
  EXPECT_EQ(hook_state.hook_attribute, 0x4F);
  EXPECT_EQ(screen_text(5), std::string(10, ' ') + "AAA");
  EXPECT_EQ(attribute_at(5, 12), 0x4F);
}

TEST_F(VideoHookTest, DosOutputWrapsAndScrollsInsideTheWindow) {
  confine_download_window();
  bios_call::set_cursor(4, 9);
  // From column 9, 62 of the 70 characters fit up to column 70 and 8 wrap to row 5. The '$' ends
  // the string for DOS and is not shown. "second" then leaves the cursor at 9 + 6 = 15.
  dos_string(std::string(70, 'x') + "\r\nsecond$");
  EXPECT_EQ(screen_text(4), std::string(9, ' ') + std::string(62, 'x'));
  EXPECT_EQ(screen_text(5), std::string(9, ' ') + std::string(8, 'x'));
  EXPECT_EQ(screen_text(6), std::string(9, ' ') + "second");
  EXPECT_EQ(bios::cursor(), at(6, 15));
}

TEST_F(VideoHookTest, StatusWritingPassesUnfiltered) {
  confine_download_window();
  // Either flag alone must let calls through, so each is set by itself and cleared again
  // afterwards.
  status_busy = 1;
  bios_call::set_cursor(23, 0);
  EXPECT_EQ(bios::cursor(), at(23, 0));
  status_busy = 0;
  hook_state.hook_busy = 1;
  bios_call::set_cursor(24, 79);
  EXPECT_EQ(bios::cursor(), at(24, 79));
  hook_state.hook_busy = 0;
}

TEST_F(VideoHookTest, ShellWindowKeepsTheStatusLine) {
  pattern_screen();
  confine_video_output(0, 0, 22, 79);
  bios_call::set_cursor(22, 0);
  // The line feed on row 22 scrolls the window, which lifts "last" to row 21 and leaves row 22
  // blank.
  dos_string("last\r\n$");
  EXPECT_EQ(screen_text(21).substr(0, 4), "last");
  EXPECT_EQ(screen_text(22), "");
  EXPECT_EQ(screen_text(23), std::string(80, 'x'));
  EXPECT_EQ(screen_text(24), std::string(80, 'y'));
  EXPECT_EQ(bios::cursor(), at(22, 0));
}

TEST_F(VideoHookTest, ReleasePutsTheVectorAndTheConsoleColourBack) {
  // This is the colour release goes back to, in place of the window's 1Eh.
  hook_state.console_colour = 0x07;
  confine_download_window();
  EXPECT_NE(pc::get_vector(pc::INT_VIDEO), bios_vector);
  // Fixes where the colour sequence printed by release will appear.
  bios_call::set_cursor(10, 9);
  release_video_output();
  EXPECT_EQ(pc::get_vector(pc::INT_VIDEO), bios_vector);
  EXPECT_EQ(hook_state.hook_attribute, 0x07);
  // Without a console driver for ANSI the sequence shows as text.
  EXPECT_EQ(screen_text(10), std::string(9, ' ') + "\x1b[37;40m");
  // A corner outside the old window shows that the limits are gone as well as the vector.
  bios_call::set_cursor(0, 0);
  EXPECT_EQ(bios::cursor(), at(0, 0));
}

TEST_F(VideoHookTest, ConfiningTwiceDoesNotChainToItself) {
  confine_download_window();
  confine_video_output(0, 0, 22, 79);
  // Row 30 is below the new window, so the cursor stops at its bottom row, 22, which also shows
  // that the second set of limits replaced the first.
  bios_call::set_cursor(30, 0);  // would recurse for ever through a hook that saved itself
  EXPECT_EQ(bios::cursor(), at(22, 0));
  release_video_output();
  // A single release is enough after two confinements, because the vector saved the first time is
  // kept.
  EXPECT_EQ(pc::get_vector(pc::INT_VIDEO), bios_vector);
}

}  // namespace
