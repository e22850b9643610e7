// The program window on the sysop's screen, on the machine: the saved block
// taken from DOS, the frame, the confined BIOS output, and everything put back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/download.h"
#include "door/config.h"
#include "hw/bios_calls.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "support/machine_calls.h"
#include "support/environment_settings.h"

namespace {

// Opens and closes the sysop's program window on an emulated PC and compares the screen, the video
// interrupt vector and DOS memory before and after. The fixture paints a pattern over the screen
// and keeps a copy in before_; the tests then open the window, read cells through ch() and attr(),
// close it and expect that copy back. These constants are the frame's own position, so the inside
// is rows 4 to 15 and columns 9 to 70, 12 rows of 62 cells.
constexpr int TOP = 3, LEFT = 8, BOTTOM = 16, RIGHT = 71;

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TOMEHALL_CONSOLE", "none", 1);
    ASSERT_TRUE(boot_bios_and_dos());
    ASSERT_TRUE(pc::install_video(environment_settings().console));
    ASSERT_TRUE(pc::install_keyboard());
    reset_door_records();
    reset_local_screen();
    init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
    // A screen where every cell differs from its neighbours.
    for (int r = 0; r < 25; ++r)
      for (int c = 0; c < 80; ++c) {
        // Characters run from '!' to 'z' and attributes from 1 to 127, so no cell starts as a
        // blank and a cleared or shifted one shows. Row 1, column 2 gets '&' (33 + 5) at offset
        // 164 and attribute 8 after it.
        pc::poke_byte(video_adapter.screen_segment, uint16_t((r * 80 + c) * 2), uint8_t('!' + (r * 3 + c) % 90));
        pc::poke_byte(video_adapter.screen_segment, uint16_t((r * 80 + c) * 2 + 1), uint8_t(1 + (r * 5 + c) % 127));
      }
    before_ = cells();
    local_cursor = ScreenPos{10, 40};
    local_attribute = 0x0E;
    // As in a session: the hardware cursor follows the door's cursor.
    show_cursor();
  }

  std::vector<uint8_t> cells() const {
    // 25 rows of 80 cells, each a character byte and then an attribute byte.
    std::vector<uint8_t> v(4000);
    pc::copy_from(v.data(), video_adapter.screen_segment, 0, v.size());
    return v;
  }
  uint8_t ch(int r, int c) const { return pc::peek_byte(video_adapter.screen_segment, uint16_t((r * 80 + c) * 2)); }
  uint8_t attr(int r, int c) const { return pc::peek_byte(video_adapter.screen_segment, uint16_t((r * 80 + c) * 2 + 1)); }

  static void teletype(const std::string& text) {
    for (char c : text) bios_call::teletype(uint8_t(c));
  }
  std::string window_row(int r) const {
    std::string s;
    for (int c = LEFT + 1; c < RIGHT; ++c) s.push_back(char(ch(r, c)));
    return s;
  }

  std::vector<uint8_t> before_;
};

TEST_F(ProgramWindow, FrameAndWindowThenEverythingBack) {
  // Read before the window opens, as the reference for both the hook going in and its removal.
  pc::FarPtr bios_video = pc::get_vector(pc::INT_VIDEO);
  open_program_window();

  // The frame in bright white on black.
  EXPECT_EQ(ch(TOP, LEFT), 0xDA);
  EXPECT_EQ(ch(TOP, RIGHT), 0xBF);
  EXPECT_EQ(ch(BOTTOM, LEFT), 0xC0);
  EXPECT_EQ(ch(BOTTOM, RIGHT), 0xD9);
  for (int c = LEFT + 1; c < RIGHT; ++c) {
    EXPECT_EQ(ch(TOP, c), 0xC4);
    EXPECT_EQ(ch(BOTTOM, c), 0xC4);
    EXPECT_EQ(attr(TOP, c), 0x0F);
    EXPECT_EQ(attr(BOTTOM, c), 0x0F);
  }
  for (int r = TOP + 1; r < BOTTOM; ++r) {
    EXPECT_EQ(ch(r, LEFT), 0xB3);
    EXPECT_EQ(ch(r, RIGHT), 0xB3);
    EXPECT_EQ(attr(r, LEFT), 0x0F);
    EXPECT_EQ(attr(r, RIGHT), 0x0F);
  }
  // The window is cleared yellow on blue with the BIOS cursor in its corner.
  for (int r = TOP + 1; r < BOTTOM; ++r)
    for (int c = LEFT + 1; c < RIGHT; ++c) {
      ASSERT_EQ(ch(r, c), ' ') << r << "," << c;
      ASSERT_EQ(attr(r, c), 0x1E) << r << "," << c;
    }
  EXPECT_EQ(bios::cursor(), std::make_pair(TOP + 1, LEFT + 1));
  EXPECT_EQ(hook_state.hook_attribute, 0x1E);
  EXPECT_NE(pc::get_vector(pc::INT_VIDEO), bios_video);
  // The door's own colour is unchanged for what it shows next.
  EXPECT_EQ(local_attribute, 0x0E);

  // A program's output through the BIOS stays inside, scrolling there.
  for (int i = 1; i <= 20; ++i) teletype("progress line " + std::to_string(i) + "\r\n");
  teletype(std::string(70, '#'));
  EXPECT_EQ(window_row(BOTTOM - 1).substr(0, 8), std::string(8, '#'));
  EXPECT_EQ(window_row(BOTTOM - 2), std::string(62, '#'));
  EXPECT_EQ(window_row(BOTTOM - 3).substr(0, 16), "progress line 20");
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (r < TOP || r > BOTTOM || c < LEFT || c > RIGHT) {
        ASSERT_EQ(ch(r, c), before_[size_t((r * 80 + c) * 2)]) << r << "," << c;
        ASSERT_EQ(attr(r, c), before_[size_t((r * 80 + c) * 2 + 1)]) << r << "," << c;
      }

  close_program_window();
  EXPECT_EQ(cells(), before_);
  EXPECT_EQ(local_cursor.row, 10);
  EXPECT_EQ(local_cursor.column, 40);
  EXPECT_EQ(pc::get_vector(pc::INT_VIDEO), bios_video);
}

TEST_F(ProgramWindow, SavedBlockGoesBackToDos) {
  // The framed area is 14 rows of 64 cells, 1792 bytes or 112 paragraphs. Keeping 600 such blocks
  // would take 67200 paragraphs, more than the 65536 of the whole real-mode address space, so a
  // leak makes the allocation below fail.
  for (int i = 0; i < 600; ++i) {
    open_program_window();
    close_program_window();
  }
  uint16_t seg = dos_alloc_paragraphs(0x72);
  EXPECT_NE(seg, 0);
  dos_free_paragraphs(seg);
  EXPECT_EQ(cells(), before_);
}

TEST_F(ProgramWindow, WithoutDosMemoryNothingIsFramedOrHooked) {
  std::vector<uint16_t> taken;
  // Each size is taken until DOS refuses it, then halved from 4096 paragraphs down to 1, so not
  // even a single paragraph is left free.
  for (uint16_t size = 0x1000; size > 0; size = uint16_t(size / 2))
    for (uint16_t seg; (seg = dos_alloc_paragraphs(size)) != 0;) taken.push_back(seg);
  pc::FarPtr bios_video = pc::get_vector(pc::INT_VIDEO);
  open_program_window();
  EXPECT_EQ(cells(), before_);
  EXPECT_EQ(pc::get_vector(pc::INT_VIDEO), bios_video);
  // Closing must also be harmless after an open that saved nothing.
  close_program_window();
  EXPECT_EQ(cells(), before_);
  EXPECT_EQ(local_cursor.row, 10);
  for (uint16_t seg : taken) dos_free_paragraphs(seg);
}

}  // namespace
