// The machine's video: INT 10h over the data area and video memory, the CRT
// controller and CGA ports, and the bridge that shows the screen on the
// console at a bounded rate. Called through the drivers' typed BIOS calls.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "host/console/frame.h"
#include "hw/bios_calls.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/speaker.h"
#include "pc/devices/video.h"
#include "support/console_fixture.h"
#include "support/machine_calls.h"
#include "support/screen_dump.h"

namespace {

// Drives the video BIOS and checks what it leaves in the data area, video memory and the
// controller's registers, then what reaches the fake console. Tests that compare against known
// text first call pattern_screen, which fills row 0 with 'a', row 1 with 'b' and so on to 'y' in
// row 24, in attribute 1Fh. The console is fed from video memory, so tests that look at it call
// pc::idle(0) first; those that count presents also idle beforehand, to settle the baseline.
class VideoBiosTest : public ConsoleTest {};

TEST_F(VideoBiosTest, StartsAsA25LineColourTextMode) {
  EXPECT_EQ(pc::peek_word(pc::BDA_SEGMENT, pc::BDA_CRTC_PORT), 0x3D4);
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_VIDEO_MODE), 3);
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MODE_CONTROL), 0x29);
  EXPECT_EQ(pc::peek_word(pc::COLOUR_VIDEO_SEGMENT, 0), 0x0720);
  // A cell is a character byte and an attribute byte, so the last cell, row 24 column 79, is at 24
  // * 160 + 158 = 3998. 0720h is a blank in attribute 07h.
  EXPECT_EQ(pc::peek_word(pc::COLOUR_VIDEO_SEGMENT, 3998), 0x0720);
  pc::Regs r = bios::video(bios_call::hi_lo(pc::VIDEO_STATE, 0));
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
}

TEST_F(VideoBiosTest, CursorIsKeptInTheDataAreaAndTheController) {
  bios_call::set_cursor(12, 34);
  // The data area packs the row in the high byte and the column in the low one: 12 is 0Ch and 34
  // is 22h. The controller counts cells instead, 12 * 80 + 34 = 994, split over two registers.
  EXPECT_EQ(pc::peek_word(pc::BDA_SEGMENT, pc::BDA_CURSOR_POS), 0x0C22);
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_HIGH) << 8 | pc::crtc_register(pc::CRTC_CURSOR_LOW), 12 * 80 + 34);
  bios_call::set_cursor_shape(0, 7);
  pc::Regs r = bios::video(bios_call::hi_lo(pc::VIDEO_READ_CURSOR, 0));
  EXPECT_EQ(r.dx, 0x0C22);
  EXPECT_EQ(r.cx, 0x0007);
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_START), 0);
  EXPECT_EQ(pc::crtc_register(pc::CRTC_CURSOR_END), 7);
  // A program may also program the controller itself.
  pc::port_out(pc::CRTC_COLOUR_INDEX, pc::CRTC_CURSOR_HIGH);
  // The index port selects a register and the next port carries its value. High 01h and low 00h
  // make cell 256, which is 3 * 80 + 16, hence row 3, column 16 on the console below.
  pc::port_out(pc::CRTC_COLOUR_INDEX + pc::CRTC_DATA_OFFSET, 0x01);
  pc::port_out(pc::CRTC_COLOUR_INDEX, pc::CRTC_CURSOR_LOW);
  pc::port_out(pc::CRTC_COLOUR_INDEX + pc::CRTC_DATA_OFFSET, 0x00);
  // The index still points at the low register, so the high one must be selected again before it
  // can be read back.
  pc::port_out(pc::CRTC_COLOUR_INDEX, pc::CRTC_CURSOR_HIGH);
  EXPECT_EQ(pc::port_in(pc::CRTC_COLOUR_INDEX + pc::CRTC_DATA_OFFSET), 0x01);
  pc::idle(0);
  EXPECT_EQ(console.cursor.row, 3);
  EXPECT_EQ(console.cursor.column, 16);
}

TEST_F(VideoBiosTest, ScrollUpAWindow) {
  pattern_screen();
  // Two lines up in rows 2-6, columns 5-9: row 2 takes 'e' from row 4, row 4 takes 'g' from row 6,
  // and rows 5 and 6 become blanks in 4Eh. Columns 4 and 10 and row 7 lie just outside and must
  // keep their letters.
  bios_call::scroll_up(2, 0x4E, 2, 5, 6, 9);
  EXPECT_EQ(char_at(2, 5), 'e');
  EXPECT_EQ(char_at(4, 9), 'g');
  EXPECT_EQ(char_at(5, 5), ' ');
  EXPECT_EQ(attribute_at(6, 9), 0x4E);
  EXPECT_EQ(char_at(2, 4), 'c');
  EXPECT_EQ(char_at(2, 10), 'c');
  EXPECT_EQ(char_at(7, 5), 'h');
}

TEST_F(VideoBiosTest, ScrollDownAWindow) {
  pattern_screen();
  // Only rows 0-2 move: 'a' and 'b' go down one, the old 'c' row is lost and row 3 keeps its 'd'.
  bios::scroll_down(1, 0x07, 0, 0, 2, 79);
  EXPECT_EQ(screen_text(0), "");
  EXPECT_EQ(screen_text(1), std::string(80, 'a'));
  EXPECT_EQ(screen_text(2), std::string(80, 'b'));
  EXPECT_EQ(screen_text(3), std::string(80, 'd'));
}

TEST_F(VideoBiosTest, ClearWithCornersPastTheScreenStaysOnIt) {
  pattern_screen();
  uint8_t* past = pc::mem(pc::COLOUR_VIDEO_SEGMENT, pc::SCREEN_BYTES);
  // The screen takes 4000 bytes of a 4096-byte page. The 96 left over are filled with a marker, so
  // a write past the last cell shows.
  std::memset(past, 0xCC, 96);
  // A count of 0 clears the whole window instead of scrolling it.
  bios_call::scroll_up(0, 0x17, 20, 0, 255, 255);  // rows 20-255, columns 0-255
  EXPECT_EQ(screen_text(19), std::string(80, 't'));
  EXPECT_EQ(screen_text(24), "");
  EXPECT_EQ(attribute_at(24, 79), 0x17);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(past[i], 0xCC);
}

TEST_F(VideoBiosTest, WriteAndReadCharacters) {
  bios_call::set_cursor(3, 3);
  bios_call::put_char_attribute('A', 0x1E, 4);  // four 'A' in 1Eh
  EXPECT_EQ(screen_text(3), "   AAAA");
  EXPECT_EQ(attribute_at(3, 6), 0x1E);
  EXPECT_EQ(bios::cursor(), std::make_pair(3, 3));
  bios::write_chars_only('B', 2);  // two 'B', attributes kept
  EXPECT_EQ(screen_text(3), "   BBAA");
  EXPECT_EQ(attribute_at(3, 4), 0x1E);
  // The attribute comes back in the high byte and the character in the low one: 1Eh, and 42h for
  // 'B'.
  EXPECT_EQ(bios_call::read_char_attribute(), 0x1E42);
  // A count past the end of the page stops there.
  uint8_t* past = pc::mem(pc::COLOUR_VIDEO_SEGMENT, pc::SCREEN_BYTES);
  std::memset(past, 0xCC, 96);
  // From column 64 of the bottom row only 16 cells are left, far fewer than the 500 asked for.
  bios_call::set_cursor(24, 64);
  bios_call::put_char_attribute('X', 0x70, 500);
  EXPECT_EQ(char_at(24, 79), 'X');
  for (int i = 0; i < 96; ++i) ASSERT_EQ(past[i], 0xCC);
}

TEST_F(VideoBiosTest, TeletypeActsOnControlsAndScrollsTheWholeScreen) {
  pattern_screen();
  bios_call::set_cursor(24, 5);
  bios_call::teletype('A');  // over 'y', keeping 1Fh
  EXPECT_EQ(char_at(24, 5), 'A');
  EXPECT_EQ(attribute_at(24, 5), 0x1F);
  // Backspace only moves the cursor, from column 6 back to 5. The 'A' stays, and shows up in row
  // 23 after the scroll below.
  bios_call::teletype('\b');
  EXPECT_EQ(bios::cursor(), std::make_pair(24, 5));
  bios_call::teletype('\r');
  EXPECT_EQ(bios::cursor(), std::make_pair(24, 0));
  bios_call::teletype('\n');  // the bottom line: the screen scrolls, the new line in the cursor cell's attribute
  EXPECT_EQ(bios::cursor(), std::make_pair(24, 0));
  EXPECT_EQ(screen_text(0), std::string(80, 'b'));
  EXPECT_EQ(screen_text(23), std::string(5, 'y') + "A" + std::string(74, 'y'));
  EXPECT_EQ(screen_text(24), "");
  EXPECT_EQ(attribute_at(24, 40), 0x1F);
  bios_call::teletype('\a');
  ASSERT_EQ(pc::speaker_tones().size(), 1u);
  EXPECT_EQ(pc::speaker_tones()[0].frequency_hz, 896);
  EXPECT_EQ(console.tones.size(), 1u);
  EXPECT_EQ(bios::cursor(), std::make_pair(24, 0));
  bios_call::set_cursor(2, 79);
  bios_call::teletype(0x01);  // glyph 01h, then the wrap to the next row
  EXPECT_EQ(char_at(2, 79), 0x01);
  EXPECT_EQ(bios::cursor(), std::make_pair(3, 0));
}

TEST_F(VideoBiosTest, AnswersAsAVgaWithoutAShadowBuffer) {
  pc::Regs r = bios::video(bios_call::hi_lo(pc::VIDEO_DISPLAY_COMBINATION, 0));
  EXPECT_EQ(r.al(), pc::VIDEO_DISPLAY_COMBINATION);  // the function is there
  EXPECT_EQ(r.bl(), pc::DCC_VGA_COLOUR);
  pc::Regs s;
  s.set_ah(pc::VIDEO_SHADOW_BUFFER);
  s.es = 0xB800;
  s.di = 0;
  s = bios::video(s);
  // ES:DI comes back as it was given, which tells the caller to write to B800:0000 itself and not
  // to a buffer elsewhere.
  EXPECT_EQ(s.es, 0xB800);
  EXPECT_EQ(s.di, 0);
}

// Every wait that the drivers make on the status register ends soon.
TEST_F(VideoBiosTest, RetraceBitsComeAndGo) {
  // Gives the number of reads it took to see the wanted bits, or 0 after 64 reads without them.
  auto reads_until = [](uint8_t mask, uint8_t want) {
    for (int n = 1; n <= 64; ++n)
      if ((pc::port_in(pc::CGA_STATUS) & mask) == want) return n;
    return 0;
  };
  for (int round = 0; round < 4; ++round) {
    EXPECT_GT(reads_until(0x08, 0x08), 0);  // vertical retrace
    EXPECT_GT(reads_until(0x09, 0x00), 0);  // display time
    EXPECT_GT(reads_until(0x01, 0x01), 0);  // a retrace begins
    // Bit 0 is set during either retrace and bit 3 only during the vertical one, so bit 0 alone
    // means a horizontal retrace.
    EXPECT_GT(reads_until(0x09, 0x01), 0);  // a horizontal one
  }
}

TEST_F(VideoBiosTest, ConsoleGetsTheScreenWhenTheDoorWaits) {
  pc::idle(0);
  int shown = console.presents;
  pc::idle(0);
  EXPECT_EQ(console.presents, shown);  // nothing changed, nothing drawn
  // Offset 162 is row 1, column 1. The word is stored low byte first, so 'X' (58h) lands at 162
  // and its attribute 1Eh at 163.
  pc::poke_word(pc::COLOUR_VIDEO_SEGMENT, 162, 0x1E58);
  pc::idle(0);
  EXPECT_EQ(console.presents, shown + 1);
  ASSERT_EQ(console.cells.size(), size_t(pc::SCREEN_BYTES));
  EXPECT_EQ(console.cells[162], 'X');
  EXPECT_EQ(console.cells[163], 0x1E);
  EXPECT_EQ(std::memcmp(console.cells.data(), pc::mem(pc::COLOUR_VIDEO_SEGMENT, 0), pc::SCREEN_BYTES), 0);
}

TEST_F(VideoBiosTest, BusyOutputIsShownAtABoundedRate) {
  pc::idle(0);
  int before = console.presents;
  auto start = std::chrono::steady_clock::now();
  int writes = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(100)) {
    bios_call::teletype(uint8_t('a' + writes % 26));
    ++writes;
  }
  double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int shown = console.presents - before;
  EXPECT_GT(writes, 100);
  // At most one present for each 20 ms, plus two for the edges of the interval: 100 ms allows 7.
  EXPECT_LE(shown, int(elapsed_ms / 20) + 2) << writes << " writes in " << elapsed_ms << " ms";
  // The rate limit may hold back the last writes, so the wait has to bring the console up to date.
  pc::idle(0);
  EXPECT_EQ(std::memcmp(console.cells.data(), pc::mem(pc::COLOUR_VIDEO_SEGMENT, 0), pc::SCREEN_BYTES), 0);
}

TEST_F(VideoBiosTest, BlankedDisplayKeepsTheLastPicture) {
  pc::idle(0);
  int shown = console.presents;
  // 25h lacks bit 08h, which enables the picture. The change made to memory meanwhile is held
  // back, then shown by one present once 29h sets the bit again.
  pc::port_out(pc::CGA_MODE_CONTROL, 0x25);
  pc::poke_word(pc::COLOUR_VIDEO_SEGMENT, 0, 0x0741);
  pc::idle(0);
  EXPECT_EQ(console.presents, shown);
  pc::port_out(pc::CGA_MODE_CONTROL, 0x29);
  pc::idle(0);
  EXPECT_EQ(console.presents, shown + 1);
  EXPECT_EQ(console.cells[0], 'A');
}

TEST_F(VideoBiosTest, BlinkOrBrightBackgroundsIsTheAdaptersAndReachesTheConsole) {
  pc::idle(0);
  EXPECT_TRUE(console.cursor.blink);
  int shown = console.presents;
  bios_call::set_blink(false);
  // The blink bit is 20h: clearing it turns 29h into 09h, in the data area as well as in the
  // adapter's own register.
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MODE_CONTROL), 0x09);
  EXPECT_EQ(pc::mode_control() & pc::MODE_BLINK, 0);
  pc::idle(0);
  // The same cells look different: the console is given them again.
  EXPECT_EQ(console.presents, shown + 1);
  EXPECT_FALSE(console.cursor.blink);
  bios_call::set_blink(true);
  pc::idle(0);
  EXPECT_TRUE(console.cursor.blink);
  EXPECT_EQ(pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MODE_CONTROL), 0x29);
  // A mode set starts blinking.
  bios_call::set_blink(false);
  bios::video(bios_call::hi_lo(pc::VIDEO_SET_MODE, 3));
  EXPECT_NE(pc::mode_control() & pc::MODE_BLINK, 0);
}

TEST_F(VideoBiosTest, FrameSourceIsTheScreenNow) {
  pc::poke_word(pc::COLOUR_VIDEO_SEGMENT, 0, 0x0741);
  bios_call::set_cursor(1, 2);
  host::FrameSource source = host::frame_source();
  ASSERT_NE(source, nullptr);
  const uint8_t* cells = nullptr;
  host::CursorState c{};
  source(&cells, &c);
  // The source hands out a pointer into video memory itself, so it needs no pc::idle before it to
  // be current.
  EXPECT_EQ(cells, pc::mem(pc::COLOUR_VIDEO_SEGMENT, 0));
  EXPECT_EQ(c.row, 1);
  EXPECT_EQ(c.column, 2);
  EXPECT_TRUE(c.visible);
}

TEST_F(VideoBiosTest, DosConsoleOutputGoesThroughTheTeletype) {
  bios_call::set_cursor(5, 0);
  pc::Regs r;
  r.set_ah(pc::DOS_DISPLAY_OUTPUT);
  r.dx = 'Z';
  r = dos::call(r);
  EXPECT_EQ(r.al(), 'Z');
  const char text[] = "ab\r\ncd$ignored";
  // DOS stops at the '$', so neither "ignored" nor the terminating NUL that sizeof includes is
  // printed. "ab" follows the 'Z' on row 5, and "cd" ends on row 6 at column 2.
  pc::copy_to(0x2000, 0x10, text, sizeof text);
  pc::Regs s;
  s.set_ah(pc::DOS_DISPLAY_STRING);
  s.ds = 0x2000;
  s.dx = 0x10;
  s = dos::call(s);
  EXPECT_EQ(screen_text(5), "Zab");
  EXPECT_EQ(screen_text(6), "cd");
  EXPECT_EQ(bios::cursor(), std::make_pair(6, 2));
}

}  // namespace
