// The local screen's ANSI interpreter: bytes in, video memory and the cursor
// out. Every case runs on a snow-free adapter (direct scrolling) and on a
// CGA (retrace waits, scrolling through the BIOS); both must draw the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "door/config.h"
#include "hw/screen.h"
#include "hw/video.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "support/console_fixture.h"
#include "support/screen_dump.h"

namespace {

std::string row_of(char c, int n = 80) { return std::string(size_t(n), c); }

// Row r of the patterned screen holds 80 times the letter 'a' + r, in 1Fh.
void pattern_screen() {
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col)
      pc::poke_word(pc::video_segment(), uint16_t((row * 80 + col) * 2), uint16_t(0x1F00 | ('a' + row)));
}

struct ScreenCase {
  const char* name;
  std::string input;
  ScreenPos start = {0, 0};
  ScreenPos cursor = {0, 0};  // local_cursor afterwards
  std::vector<std::pair<int, std::string>> rows = {};  // screen_text of these rows
  bool patterned = false;
  uint8_t status = 0;         // status_busy while the bytes are written
  int attribute = 7;          // local_attribute afterwards
  uint8_t start_attribute = 7;
  uint8_t ansi = 1;           // caller_ansi
  std::vector<std::tuple<int, int, uint8_t>> cells = {};  // (row, column, attribute)
};

const ScreenCase CASES[] = {
    // Plain bytes.
    {"text", "Hi", {0, 0}, {0, 2}, {{0, "Hi"}}},
    {"cr_lf", "ab\r\ncd", {0, 0}, {1, 2}, {{0, "ab"}, {1, "cd"}}},
    {"lf_keeps_column", "ab\ncd", {0, 0}, {1, 4}, {{1, "  cd"}}},
    {"tab_to_next_stop", "abc\tX", {0, 0}, {0, 9}, {{0, "abc     X"}}},
    {"tab_at_a_stop_is_eight", "\tX", {0, 0}, {0, 9}, {{0, "        X"}}},
    {"tab_at_last_column_wraps", "\tX", {0, 79}, {1, 1}, {{1, "X"}}},
    {"backspace_blanks_the_cell", "abc\bX", {0, 0}, {0, 3}, {{0, "abX"}}},
    {"backspace_at_column_0", "\b", {3, 0}, {3, 0}},
    {"backspace_in_current_colour", "\x1b[44mab\b", {0, 0}, {0, 1}, {{0, "a"}}, false, 0, 0x17, 7, 1,
     {{0, 1, 0x17}}},
    {"control_bytes_are_glyphs", "\x01\x7f\x0e\x1a", {0, 0}, {0, 4}, {{0, "\x01\x7f\x0e\x1a"}}},
    {"nul_shows_nothing", std::string("a\0b", 3), {0, 0}, {0, 2}, {{0, "ab"}}},
    {"bell_does_not_move", "a\ab", {0, 0}, {0, 2}, {{0, "ab"}}},
    {"wrap_at_80th_column", "AB", {3, 79}, {4, 1}, {{3, row_of(' ', 79) + "A"}, {4, "B"}}},
    {"wrap_on_row_22_scrolls", "AB", {22, 79}, {22, 1},
     {{0, row_of('b')}, {21, row_of('w', 79) + "A"}, {22, "B"}, {23, row_of('x')}, {24, row_of('y')}}, true},

    // Line feed and scrolling.
    {"lf_on_row_22_scrolls_to_column_0", "\n", {22, 40}, {22, 0},
     {{0, row_of('b')}, {21, row_of('w')}, {22, ""}, {23, row_of('x')}}, true, 0, 7, 7, 1, {{22, 0, 0x07}}},
    {"lf_on_row_22_while_status_busy", "\n", {22, 40}, {23, 40}, {{0, row_of('a')}, {22, row_of('w')}}, true, 1},
    {"status_line_cr_lf", "\r\n", {23, 20}, {24, 0}, {{22, row_of('w')}, {23, row_of('x')}}, true, 1},
    {"lf_on_row_24_while_status_busy_stays", "\n\nZ", {24, 5}, {24, 6}, {{24, "     Z"}}, false, 1},
    {"scrolled_line_is_attribute_7", "\x1b[44m\n", {22, 0}, {22, 0}, {{22, ""}}, true, 0, 0x17, 7, 1,
     {{22, 79, 0x07}, {21, 0, 0x1F}}},

    // Clearing.
    {"ed_2_clears_text_area", "\x1b[2J", {5, 5}, {0, 0}, {{0, ""}, {22, ""}, {23, row_of('x')}, {24, row_of('y')}},
     true, 0, 7, 7, 1, {{0, 0, 0x07}, {22, 79, 0x07}, {23, 0, 0x1F}}},
    {"ed_clears_text_area", "\x1b[J", {5, 5}, {0, 0}, {{0, ""}, {22, ""}, {23, row_of('x')}}, true},
    {"ed_1_clears_text_area", "\x1b[1J", {5, 5}, {0, 0}, {{0, ""}, {22, ""}, {23, row_of('x')}}, true},
    {"ed_ignores_colour", "\x1b[44m\x1b[2J", {5, 5}, {0, 0}, {{0, ""}}, true, 0, 0x17, 7, 1, {{10, 10, 0x07}}},
    {"form_feed_clears_text_area", "\f", {9, 9}, {0, 0}, {{0, ""}, {22, ""}, {23, row_of('x')}}, true},
    {"el_erases_to_end_of_row", "\x1b[K", {3, 10}, {3, 10}, {{2, row_of('c')}, {3, row_of('d', 10)}, {4, row_of('e')}},
     true, 0, 7, 7, 1, {{3, 9, 0x1F}, {3, 10, 0x07}, {3, 79, 0x07}}},
    {"el_in_current_colour", "\x1b[1;44m\x1b[2K", {0, 5}, {0, 5}, {}, false, 0, 0x1F, 7, 1,
     {{0, 4, 0x07}, {0, 5, 0x1F}, {0, 79, 0x1F}}},
    {"el_on_status_row", "\x1b[K", {24, 70}, {24, 70}, {{24, row_of('y', 70)}, {23, row_of('x')}}, true},

    // Cursor position.
    {"cup_5_10", "\x1b[5;10H", {0, 0}, {4, 9}},
    {"cup_home", "\x1b[H", {7, 7}, {0, 0}},
    {"cup_zero_counts_as_one", "\x1b[0;0H", {7, 7}, {0, 0}},
    {"cup_status_line", "\x1b[24;1H", {0, 0}, {23, 0}},
    {"hvp_row_only", "\x1b[10f", {3, 3}, {9, 0}},
    {"cup_column_only", "\x1b[;5H", {3, 3}, {0, 4}},
    {"cup_beyond_screen_stops_at_last_cell", "\x1b[200;200H", {0, 0}, {24, 79}},
    {"cup_parameter_wraps_modulo_256", "\x1b[261;1H", {0, 0}, {4, 0}},
    {"cup_beyond_screen_then_text", "\x1b[99;99HZ", {0, 0}, {22, 0},
     {{24, row_of('y', 79) + "Z"}, {23, row_of('x')}, {22, ""}, {21, row_of('w')}}, true},

    // Cursor moves.
    {"cuu", "\x1b[A", {5, 5}, {4, 5}},
    {"cuu_stops_at_row_0", "\x1b[10A", {5, 5}, {0, 5}},
    {"cud", "\x1b[B", {5, 5}, {6, 5}},
    {"cud_stops_at_row_22", "\x1b[250B", {5, 5}, {22, 5}},
    {"cub", "\x1b[D", {5, 5}, {5, 4}},
    {"cub_stops_at_column_0", "\x1b[9D", {5, 5}, {5, 0}},
    {"cuf", "\x1b[C", {5, 5}, {5, 6}},
    {"cuf_zero_means_one", "\x1b[0C", {5, 5}, {5, 6}},
    {"cuf_past_edge_goes_to_second_column", "\x1b[5C", {3, 77}, {4, 1}},
    {"cuf_past_edge_on_row_22_scrolls", "\x1b[5C", {22, 78}, {22, 0}, {{21, row_of('w')}, {22, ""}, {23, row_of('x')}},
     true},
    {"cuf_scrolls_even_while_status_busy", "\x1b[5C", {22, 78}, {22, 0}, {{21, row_of('w')}, {22, ""}}, true, 1},
    {"cuf_parameter_wraps_modulo_256", "\x1b[300C", {0, 0}, {0, 44}},
    {"save_and_restore", "\x1b[sHello\r\n\x1b[u", {2, 3}, {2, 3}, {{2, "   Hello"}}},
    {"second_save_overwrites", "\x1b[s\x1b[5;5H\x1b[s\x1b[H\x1b[u", {2, 3}, {4, 4}},

    // Malformed sequences.
    {"esc_x_drops_both", "\x1bxA", {0, 0}, {0, 1}, {{0, "A"}}},
    {"esc_esc_ends_the_first", "\x1b\x1b[1;1HZ", {0, 0}, {0, 6}, {{0, "[1;1HZ"}}},
    {"private_sequence_shows_rest", "\x1b[?7h", {0, 0}, {0, 2}, {{0, "7h"}}},
    {"high_byte_ends_sequence", "\x1b[\xC4" "A", {0, 0}, {0, 1}, {{0, "A"}}},
    {"unknown_final_is_dropped", "\x1b[5zA", {0, 0}, {0, 1}, {{0, "A"}}},
    {"control_byte_ends_sequence", "\x1b[2\nA", {0, 0}, {0, 1}, {{0, "A"}}},
    {"eleventh_parameter_ends_sequence", "\x1b[1;1;1;1;1;1;1;1;1;1;5m", {0, 0}, {0, 2}, {{0, "5m"}}},
    {"device_status_report_is_silent", "\x1b[6n", {0, 0}, {0, 0}, {{0, ""}}},

    // Select graphic rendition.
    {"sgr_bright_yellow_on_blue", "\x1b[1;33;44mX", {0, 0}, {0, 1}, {{0, "X"}}, false, 0, 0x1E, 7, 1, {{0, 0, 0x1E}}},
    {"sgr_ignored_without_ansi", "\x1b[1;33;44mX", {0, 0}, {0, 1}, {{0, "X"}}, false, 0, 0x07, 7, 0, {{0, 0, 0x07}}},
    {"sgr_reset_then_red", "\x1b[0;31m", {0, 0}, {0, 0}, {}, false, 0, 0x04, 0x1E},
    {"sgr_empty_is_reset", "\x1b[m", {0, 0}, {0, 0}, {}, false, 0, 0x07, 0x1E},
    {"sgr_reverse", "\x1b[7m", {0, 0}, {0, 0}, {}, false, 0, 0x70, 0x1E},
    {"sgr_concealed", "\x1b[8m", {0, 0}, {0, 0}, {}, false, 0, 0x00, 0x1E},
    {"sgr_38_unchanged", "\x1b[38m", {0, 0}, {0, 0}, {}, false, 0, 0x1E, 0x1E},
    {"sgr_blink", "\x1b[5m", {0, 0}, {0, 0}, {}, false, 0, 0x87},
    {"sgr_faint_italic_underline_are_bright", "\x1b[2m", {0, 0}, {0, 0}, {}, false, 0, 0x0F},
    {"sgr_6_9_10_black", "\x1b[1;6m", {0, 0}, {0, 0}, {}, false, 0, 0x00},
    {"sgr_colour_then_bold", "\x1b[32;1m", {0, 0}, {0, 0}, {}, false, 0, 0x0A},
    {"sgr_background_keeps_rest", "\x1b[41m", {0, 0}, {0, 0}, {}, false, 0, 0x4E, 0x0E},
    {"sgr_foreground_keeps_rest", "\x1b[36m", {0, 0}, {0, 0}, {}, false, 0, 0x9B, 0x9C},
    {"sgr_parameter_wraps_modulo_256", "\x1b[290m", {0, 0}, {0, 0}, {}, false, 0, 0x01},
};

void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

class ScreenAnsiTest : public ConsoleTest, public ::testing::WithParamInterface<std::tuple<ScreenCase, bool>> {};

TEST_P(ScreenAnsiTest, DrawsAsTheCaseSays) {
  const ScreenCase& c = std::get<0>(GetParam());
  bool cga = std::get<1>(GetParam());
  if (cga) snow_free = 0;
  if (c.patterned) pattern_screen();
  caller.caller_ansi = c.ansi;
  compute_output_mode();
  local_attribute = c.start_attribute;
  local_cursor = c.start;
  status_busy = c.status;
  for (char ch : c.input) local_put_char(uint8_t(ch));
  status_busy = 0;

  EXPECT_EQ(local_cursor.row, c.cursor.row) << screen_dump();
  EXPECT_EQ(local_cursor.column, c.cursor.column) << screen_dump();
  EXPECT_EQ(local_attribute, c.attribute);
  for (const auto& [row, text] : c.rows) EXPECT_EQ(screen_text(row), text) << "row " << row << "\n" << screen_dump();
  for (const auto& [row, col, attribute] : c.cells)
    EXPECT_EQ(attribute_at(row, col), attribute) << "cell " << row << "," << col << "\n" << screen_dump();
  EXPECT_TRUE(pc::interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenAnsiTest, ::testing::Combine(::testing::ValuesIn(CASES), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ScreenAnsiTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_cga" : "_vga");
                         });

// What local_put_char reports for each byte: 1 consumed, 0 shown.
struct ResultCase {
  const char* name;
  std::string input;
  std::string results;
  uint8_t ansi = 1;
};

const ResultCase RESULT_CASES[] = {
    {"text", "Ab", "00"},
    {"colour_sequence", "\x1b[1;33;44m", "1111111111"},
    {"colour_sequence_without_ansi", "\x1b[1;33;44m", "1111111111", 0},
    {"tab_and_form_feed", "\t\f", "11"},
    {"shown_controls", std::string("\0\a\n\r\b", 5), "00000"},
    {"esc_x", "\x1bx", "11"},
    {"private_sequence", "\x1b[?7h", "11100"},
    {"eleventh_parameter", "\x1b[1;1;1;1;1;1;1;1;1;1;5m", std::string(22, '1') + "00"},
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class ScreenResultTest : public ConsoleTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ScreenResultTest, ReportsConsumedAndShownBytes) {
  const ResultCase& c = GetParam();
  caller.caller_ansi = c.ansi;
  compute_output_mode();
  std::string results;
  for (char ch : c.input) results += char('0' + local_put_char(uint8_t(ch)));
  EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenResultTest, ::testing::ValuesIn(RESULT_CASES),
                         [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

class LocalScreenTest : public ConsoleTest {};

TEST_F(LocalScreenTest, SequenceSplitAcrossCallsCompletes) {
  local_put_string("\x1b[1;3");
  EXPECT_EQ(local_attribute, 0x07);
  local_put_string("3;44mX");
  EXPECT_EQ(local_attribute, 0x1E);
  EXPECT_EQ(screen_text(0), "X");
  EXPECT_EQ(attribute_at(0, 0), 0x1E);
}

TEST_F(LocalScreenTest, PutStringForcesColoursAndPutsTheCallerBack) {
  caller.local_mode = 0;
  caller.caller_ansi = 0;
  compute_output_mode();
  local_put_string("\x1b[1;33;44mX");
  EXPECT_EQ(attribute_at(0, 0), 0x1E);
  EXPECT_EQ(caller.caller_ansi, 0);
  EXPECT_EQ(output_mode, 2);
  EXPECT_EQ(colours_enabled, 0);
}

TEST_F(LocalScreenTest, OutputModeFollowsTheCaller) {
  struct {
    uint8_t local, ansi;
    uint8_t mode, colours;
  } cases[] = {{1, 1, 0, 1}, {1, 0, 0, 0}, {0, 1, 1, 1}, {0, 0, 2, 0}, {0, 2, 1, 0}};
  for (const auto& c : cases) {
    caller.local_mode = c.local;
    caller.caller_ansi = c.ansi;
    compute_output_mode();
    EXPECT_EQ(output_mode, c.mode) << int(c.local) << "," << int(c.ansi);
    EXPECT_EQ(colours_enabled, c.colours) << int(c.local) << "," << int(c.ansi);
  }
}

TEST_F(LocalScreenTest, InitTakesColourCursorAndAdapter) {
  pc::Regs r;
  r.ax = 0x0200;
  r.dx = 0x070C;  // row 7, column 12
  pc::interrupt(0x10, r);
  caller.default_colour = 0x1E;
  caller.local_mode = 0;
  caller.caller_ansi = 0;
  reset_video_state();
  init_local_screen();
  EXPECT_EQ(local_attribute, 0x1E);
  EXPECT_EQ(local_cursor.row, 7);
  EXPECT_EQ(local_cursor.column, 12);
  EXPECT_EQ(crtc_port, 0x3D4);
  EXPECT_EQ(screen_segment, 0xB800);
  EXPECT_EQ(snow_free, 1);
  EXPECT_EQ(output_mode, 2);
}

int hardware_cursor() { return pc::crtc_register(pc::CRTC_CURSOR_HIGH) << 8 | pc::crtc_register(pc::CRTC_CURSOR_LOW); }

TEST_F(LocalScreenTest, HardwareCursorFollowsOnlyWhileShown) {
  local_put_string("abc");
  EXPECT_EQ(hardware_cursor(), 0);
  show_cursor();
  local_put_string("de");
  EXPECT_EQ(hardware_cursor(), 5);
  local_put_string("\x1b[3;4H");
  EXPECT_EQ(hardware_cursor(), 2 * 80 + 3);
  local_put_string("\r\n");
  EXPECT_EQ(hardware_cursor(), 3 * 80);
  // A tab leaves the hardware cursor where it was.
  local_put_string("\t");
  EXPECT_EQ(hardware_cursor(), 3 * 80);
  hide_cursor();
  local_put_string("x");
  EXPECT_EQ(hardware_cursor(), 3 * 80);
}

TEST_F(LocalScreenTest, BellGoesThroughTheBios) {
  EXPECT_EQ(local_put_char(0x07), 0);
  ASSERT_EQ(console.tones.size(), 1u);
  EXPECT_EQ(console.tones[0].first, 896);
  EXPECT_EQ(screen_text(0), "");
}

// Nothing the interpreter is given may write outside the 4000 bytes of the
// screen, whatever the cursor was set to.
TEST_F(LocalScreenTest, NothingIsWrittenOutsideVideoMemory) {
  uint8_t* below = pc::mem(0xB800, 0) - 256;
  uint8_t* above = pc::mem(0xB800, pc::SCREEN_BYTES);
  std::memset(below, 0xCC, 256);
  std::memset(above, 0xCC, 0x1000 - pc::SCREEN_BYTES);
  const char* inputs[] = {"\x1b[255;255HXYZ\x1b[K", "\x1b[25;80H\b\b\t\tABC", "\x1b[99C\x1b[99B\x1b[99Cxyz"};
  for (const char* in : inputs) local_put_string(in);
  local_cursor = ScreenPos{200, 200};
  local_put_string("ab\b\t\x1b[K");
  status_busy = 1;
  local_cursor = ScreenPos{24, 70};
  local_put_string("0123456789abcdef\n\n\nxyz");
  status_busy = 0;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(below[i], 0xCC) << "below B800:0000 by " << 256 - i;
  for (int i = 0; i < 0x1000 - pc::SCREEN_BYTES; ++i) ASSERT_EQ(above[i], 0xCC) << "past the screen by " << i;
  EXPECT_LE(local_cursor.row, 24);
  EXPECT_LE(local_cursor.column, 79);
}

}  // namespace
