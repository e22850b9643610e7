// The local screen's ANSI interpreter: bytes in, video memory and the cursor
// out. Every case runs on a snow-free adapter (direct scrolling) and on a
// CGA (retrace waits, scrolling through the BIOS); both must draw the same.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "hw/bios_calls.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "pc/machine.h"
#include "pc/devices/video.h"
#include "support/console_fixture.h"
#include "support/machine_calls.h"
#include "support/screen_dump.h"

namespace {

// Feeds byte strings to the screen interpreter and compares video memory, the cursor and the
// current attribute with what is expected. The bulk is a table whose entries each run four times,
// on both kinds of adapter and with the bytes given singly or as one run; a second table checks
// the value returned for each byte, and separate tests cover what needs several calls. The
// interpreter works on globals such as local_cursor, local_attribute, status_busy and the output
// mode, so a test sets these before it writes. An unfinished sequence is also remembered from one
// call to the next.
std::string row_of(char c, int n = 80) { return std::string(size_t(n), c); }

// The designated initialisers must follow the order of the fields here. The cursor and the
// attribute are checked in every case, so one that leaves them out expects 0,0 and 07h; rows and
// cells are checked only where they are listed.
struct ScreenCase {
  const char* name;
  // A std::string and not a C string, because the input may hold a NUL: std::string("a\0b", 3)
  // gives all three bytes to the interpreter.
  std::string input;
  ScreenPos start = {0, 0};
  // Counted from 0, while the sequences count from 1: "5;10H" ends at {4, 9}. A missing or zero
  // parameter counts as 1, so "0;0H" goes to {0, 0}.
  ScreenPos cursor = {0, 0};  // local_cursor afterwards
  // On a patterned screen the letter tells where a row came from: after one scroll row 0 shows 'b'
  // and row 21 shows 'w', the letter that began in row 22. A blank row reads as an empty string,
  // as trailing spaces are not part of the text.
  std::vector<std::pair<int, std::string>> rows = {};  // screen_text of these rows
  bool patterned = false;
  // With 1, a line feed on row 22 moves on to row 23 instead of scrolling, and on row 24 it stays
  // there. A cursor-right past the edge of row 22 scrolls all the same.
  uint8_t status = 0;         // status_busy while the bytes are written
  // The PC's colour bits run in another order than ANSI's: 31, red, becomes 04h and 34, blue,
  // becomes 01h. So "1;33;44" gives 0Eh for bright yellow and 10h for the blue background,
  // together 1Eh.
  int attribute = 7;          // local_attribute afterwards
  // Shows which bits a colour leaves alone: 41 over 0Eh changes only the background and gives 4Eh,
  // and 36 over 9Ch changes only the three foreground bits and gives 9Bh, with blink, brightness
  // and background kept.
  uint8_t start_attribute = 7;
  // With 0 a colour sequence is still swallowed, but the attribute stays as it was.
  uint8_t ansi = 1;           // caller_ansi
  // Needed where the text cannot tell, as with blanks: a line scrolled in or cleared by "2J" is
  // 07h even when the current colour is 17h, while "K" and backspace blank in the current colour.
  std::vector<std::tuple<int, int, uint8_t>> cells = {};  // (row, column, attribute)
};

// Rows 0 to 22 are the text area and rows 23 and 24 the status lines, so scrolling and clearing
// must leave 'x' and 'y' in place. Parameters wrap modulo 256: 261 counts as 5 and gives row 4,
// 300 counts as 44 and gives column 44, 290 counts as 34 and gives blue. Ten parameters fit; the
// separator after the tenth ends the sequence, and what follows is drawn as text.
const ScreenCase CASES[] = {
    // Plain bytes.
    {.name = "text", .input = "Hi", .cursor = {0, 2}, .rows = {{0, "Hi"}}},
    {.name = "cr_lf", .input = "ab\r\ncd", .cursor = {1, 2}, .rows = {{0, "ab"}, {1, "cd"}}},
    {.name = "lf_keeps_column", .input = "ab\ncd", .cursor = {1, 4}, .rows = {{1, "  cd"}}},
    {.name = "tab_to_next_stop", .input = "abc\tX", .cursor = {0, 9}, .rows = {{0, "abc     X"}}},
    {.name = "tab_at_a_stop_is_eight", .input = "\tX", .cursor = {0, 9}, .rows = {{0, "        X"}}},
    {.name = "tab_at_last_column_wraps", .input = "\tX", .start = {0, 79}, .cursor = {1, 1}, .rows = {{1, "X"}}},
    {.name = "backspace_blanks_the_cell", .input = "abc\bX", .cursor = {0, 3}, .rows = {{0, "abX"}}},
    {.name = "backspace_at_column_0", .input = "\b", .start = {3, 0}, .cursor = {3, 0}},
    {.name = "backspace_in_current_colour",
     .input = "\x1b[44mab\b",
     .cursor = {0, 1},
     .rows = {{0, "a"}},
     .attribute = 0x17,
     .cells = {{0, 1, 0x17}}},
    {.name = "control_bytes_are_glyphs",
     .input = "\x01\x7f\x0e\x1a",
     .cursor = {0, 4},
     .rows = {{0, "\x01\x7f\x0e\x1a"}}},
    {.name = "nul_shows_nothing", .input = std::string("a\0b", 3), .cursor = {0, 2}, .rows = {{0, "ab"}}},
    {.name = "bell_does_not_move", .input = "a\ab", .cursor = {0, 2}, .rows = {{0, "ab"}}},
    {.name = "wrap_at_80th_column",
     .input = "AB",
     .start = {3, 79},
     .cursor = {4, 1},
     .rows = {{3, row_of(' ', 79) + "A"}, {4, "B"}}},
    {.name = "wrap_on_row_22_scrolls",
     .input = "AB",
     .start = {22, 79},
     .cursor = {22, 1},
     .rows = {{0, row_of('b')}, {21, row_of('w', 79) + "A"}, {22, "B"}, {23, row_of('x')}, {24, row_of('y')}},
     .patterned = true},
    {.name = "long_coloured_text_wraps_twice_and_scrolls",
     .input = "\x1b[31m" + row_of('a', 170) + "\x1b[32mb",
     .start = {21, 5},
     .cursor = {22, 16},
     .rows = {{20, row_of(' ', 5) + row_of('a', 75)}, {21, row_of('a')}, {22, row_of('a', 15) + "b"}},
     .attribute = 0x02,
     .cells = {{20, 5, 0x04}, {22, 14, 0x04}, {22, 15, 0x02}}},

    // Line feed and scrolling.
    {.name = "lf_on_row_22_scrolls_to_column_0",
     .input = "\n",
     .start = {22, 40},
     .cursor = {22, 0},
     .rows = {{0, row_of('b')}, {21, row_of('w')}, {22, ""}, {23, row_of('x')}},
     .patterned = true,
     .cells = {{22, 0, 0x07}}},
    {.name = "lf_on_row_22_while_status_busy",
     .input = "\n",
     .start = {22, 40},
     .cursor = {23, 40},
     .rows = {{0, row_of('a')}, {22, row_of('w')}},
     .patterned = true,
     .status = 1},
    {.name = "status_line_cr_lf",
     .input = "\r\n",
     .start = {23, 20},
     .cursor = {24, 0},
     .rows = {{22, row_of('w')}, {23, row_of('x')}},
     .patterned = true,
     .status = 1},
    {.name = "lf_on_row_24_while_status_busy_stays",
     .input = "\n\nZ",
     .start = {24, 5},
     .cursor = {24, 6},
     .rows = {{24, "     Z"}},
     .status = 1},
    {.name = "scrolled_line_is_attribute_7",
     .input = "\x1b[44m\n",
     .start = {22, 0},
     .cursor = {22, 0},
     .rows = {{22, ""}},
     .patterned = true,
     .attribute = 0x17,
     .cells = {{22, 79, 0x07}, {21, 0, 0x1F}}},

    // Clearing.
    {.name = "ed_2_clears_text_area",
     .input = "\x1b[2J",
     .start = {5, 5},
     .cursor = {0, 0},
     .rows = {{0, ""}, {22, ""}, {23, row_of('x')}, {24, row_of('y')}},
     .patterned = true,
     .cells = {{0, 0, 0x07}, {22, 79, 0x07}, {23, 0, 0x1F}}},
    {.name = "ed_clears_text_area",
     .input = "\x1b[J",
     .start = {5, 5},
     .cursor = {0, 0},
     .rows = {{0, ""}, {22, ""}, {23, row_of('x')}},
     .patterned = true},
    {.name = "ed_1_clears_text_area",
     .input = "\x1b[1J",
     .start = {5, 5},
     .cursor = {0, 0},
     .rows = {{0, ""}, {22, ""}, {23, row_of('x')}},
     .patterned = true},
    {.name = "ed_ignores_colour",
     .input = "\x1b[44m\x1b[2J",
     .start = {5, 5},
     .cursor = {0, 0},
     .rows = {{0, ""}},
     .patterned = true,
     .attribute = 0x17,
     .cells = {{10, 10, 0x07}}},
    {.name = "form_feed_clears_text_area",
     .input = "\f",
     .start = {9, 9},
     .cursor = {0, 0},
     .rows = {{0, ""}, {22, ""}, {23, row_of('x')}},
     .patterned = true},
    {.name = "el_erases_to_end_of_row",
     .input = "\x1b[K",
     .start = {3, 10},
     .cursor = {3, 10},
     .rows = {{2, row_of('c')}, {3, row_of('d', 10)}, {4, row_of('e')}},
     .patterned = true,
     .cells = {{3, 9, 0x1F}, {3, 10, 0x07}, {3, 79, 0x07}}},
    {.name = "el_in_current_colour",
     .input = "\x1b[1;44m\x1b[2K",
     .start = {0, 5},
     .cursor = {0, 5},
     .attribute = 0x1F,
     .cells = {{0, 4, 0x07}, {0, 5, 0x1F}, {0, 79, 0x1F}}},
    {.name = "el_on_status_row",
     .input = "\x1b[K",
     .start = {24, 70},
     .cursor = {24, 70},
     .rows = {{24, row_of('y', 70)}, {23, row_of('x')}},
     .patterned = true},

    // Cursor position.
    {.name = "cup_5_10", .input = "\x1b[5;10H", .cursor = {4, 9}},
    {.name = "cup_home", .input = "\x1b[H", .start = {7, 7}, .cursor = {0, 0}},
    {.name = "cup_zero_counts_as_one", .input = "\x1b[0;0H", .start = {7, 7}, .cursor = {0, 0}},
    {.name = "cup_status_line", .input = "\x1b[24;1H", .cursor = {23, 0}},
    {.name = "hvp_row_only", .input = "\x1b[10f", .start = {3, 3}, .cursor = {9, 0}},
    {.name = "cup_column_only", .input = "\x1b[;5H", .start = {3, 3}, .cursor = {0, 4}},
    {.name = "cup_beyond_screen_stops_at_last_cell", .input = "\x1b[200;200H", .cursor = {24, 79}},
    {.name = "cup_parameter_wraps_modulo_256", .input = "\x1b[261;1H", .cursor = {4, 0}},
    {.name = "cup_beyond_screen_then_text",
     .input = "\x1b[99;99HZ",
     .cursor = {22, 0},
     .rows = {{24, row_of('y', 79) + "Z"}, {23, row_of('x')}, {22, ""}, {21, row_of('w')}},
     .patterned = true},

    // Cursor moves.
    {.name = "cuu", .input = "\x1b[A", .start = {5, 5}, .cursor = {4, 5}},
    {.name = "cuu_stops_at_row_0", .input = "\x1b[10A", .start = {5, 5}, .cursor = {0, 5}},
    {.name = "cud", .input = "\x1b[B", .start = {5, 5}, .cursor = {6, 5}},
    {.name = "cud_stops_at_row_22", .input = "\x1b[250B", .start = {5, 5}, .cursor = {22, 5}},
    {.name = "cub", .input = "\x1b[D", .start = {5, 5}, .cursor = {5, 4}},
    {.name = "cub_stops_at_column_0", .input = "\x1b[9D", .start = {5, 5}, .cursor = {5, 0}},
    {.name = "cuf", .input = "\x1b[C", .start = {5, 5}, .cursor = {5, 6}},
    {.name = "cuf_zero_means_one", .input = "\x1b[0C", .start = {5, 5}, .cursor = {5, 6}},
    {.name = "cuf_past_edge_goes_to_second_column", .input = "\x1b[5C", .start = {3, 77}, .cursor = {4, 1}},
    {.name = "cuf_past_edge_on_row_22_scrolls",
     .input = "\x1b[5C",
     .start = {22, 78},
     .cursor = {22, 0},
     .rows = {{21, row_of('w')}, {22, ""}, {23, row_of('x')}},
     .patterned = true},
    {.name = "cuf_scrolls_even_while_status_busy",
     .input = "\x1b[5C",
     .start = {22, 78},
     .cursor = {22, 0},
     .rows = {{21, row_of('w')}, {22, ""}},
     .patterned = true,
     .status = 1},
    {.name = "cuf_parameter_wraps_modulo_256", .input = "\x1b[300C", .cursor = {0, 44}},
    {.name = "save_and_restore",
     .input = "\x1b[sHello\r\n\x1b[u",
     .start = {2, 3},
     .cursor = {2, 3},
     .rows = {{2, "   Hello"}}},
    {.name = "second_save_overwrites", .input = "\x1b[s\x1b[5;5H\x1b[s\x1b[H\x1b[u", .start = {2, 3}, .cursor = {4, 4}},

    // Malformed sequences.
    {.name = "esc_x_drops_both", .input = "\x1bxA", .cursor = {0, 1}, .rows = {{0, "A"}}},
    {.name = "esc_esc_ends_the_first", .input = "\x1b\x1b[1;1HZ", .cursor = {0, 6}, .rows = {{0, "[1;1HZ"}}},
    {.name = "private_sequence_shows_rest", .input = "\x1b[?7h", .cursor = {0, 2}, .rows = {{0, "7h"}}},
    {.name = "high_byte_ends_sequence",
     .input = "\x1b[\xC4"
              "A",
     .cursor = {0, 1},
     .rows = {{0, "A"}}},
    {.name = "unknown_final_is_dropped", .input = "\x1b[5zA", .cursor = {0, 1}, .rows = {{0, "A"}}},
    {.name = "control_byte_ends_sequence", .input = "\x1b[2\nA", .cursor = {0, 1}, .rows = {{0, "A"}}},
    {.name = "eleventh_parameter_ends_sequence",
     .input = "\x1b[1;1;1;1;1;1;1;1;1;1;5m",
     .cursor = {0, 2},
     .rows = {{0, "5m"}}},
    {.name = "device_status_report_is_silent", .input = "\x1b[6n", .cursor = {0, 0}, .rows = {{0, ""}}},

    // Select graphic rendition.
    {.name = "sgr_bright_yellow_on_blue",
     .input = "\x1b[1;33;44mX",
     .cursor = {0, 1},
     .rows = {{0, "X"}},
     .attribute = 0x1E,
     .cells = {{0, 0, 0x1E}}},
    {.name = "sgr_ignored_without_ansi",
     .input = "\x1b[1;33;44mX",
     .cursor = {0, 1},
     .rows = {{0, "X"}},
     .attribute = 0x07,
     .ansi = 0,
     .cells = {{0, 0, 0x07}}},
    {.name = "sgr_reset_then_red", .input = "\x1b[0;31m", .cursor = {0, 0}, .attribute = 0x04, .start_attribute = 0x1E},
    {.name = "sgr_empty_is_reset", .input = "\x1b[m", .cursor = {0, 0}, .attribute = 0x07, .start_attribute = 0x1E},
    {.name = "sgr_reverse", .input = "\x1b[7m", .cursor = {0, 0}, .attribute = 0x70, .start_attribute = 0x1E},
    {.name = "sgr_concealed", .input = "\x1b[8m", .cursor = {0, 0}, .attribute = 0x00, .start_attribute = 0x1E},
    {.name = "sgr_38_unchanged", .input = "\x1b[38m", .cursor = {0, 0}, .attribute = 0x1E, .start_attribute = 0x1E},
    {.name = "sgr_blink", .input = "\x1b[5m", .cursor = {0, 0}, .attribute = 0x87},
    {.name = "sgr_faint_italic_underline_are_bright", .input = "\x1b[2m", .cursor = {0, 0}, .attribute = 0x0F},
    {.name = "sgr_6_9_10_black", .input = "\x1b[1;6m", .cursor = {0, 0}, .attribute = 0x00},
    {.name = "sgr_colour_then_bold", .input = "\x1b[32;1m", .cursor = {0, 0}, .attribute = 0x0A},
    {.name = "sgr_background_keeps_rest",
     .input = "\x1b[41m",
     .cursor = {0, 0},
     .attribute = 0x4E,
     .start_attribute = 0x0E},
    {.name = "sgr_foreground_keeps_rest",
     .input = "\x1b[36m",
     .cursor = {0, 0},
     .attribute = 0x9B,
     .start_attribute = 0x9C},
    {.name = "sgr_parameter_wraps_modulo_256", .input = "\x1b[290m", .cursor = {0, 0}, .attribute = 0x01},
};

// GoogleTest finds this by the argument's type, so it has to live in the same namespace as
// ScreenCase. Failures then show the case's name.
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }

// Each case on either adapter, its bytes given one at a time or as one run.
class ScreenAnsiTest : public ConsoleTest,
                       public ::testing::WithParamInterface<std::tuple<ScreenCase, bool, bool>> {};

TEST_P(ScreenAnsiTest, DrawsAsTheCaseSays) {
  const ScreenCase& c = std::get<0>(GetParam());
  bool cga = std::get<1>(GetParam());
  bool run = std::get<2>(GetParam());
  // Clearing the flag is all it takes to send the interpreter down the CGA path, with its retrace
  // waits and BIOS scrolling.
  if (cga) video_adapter.snow_free = 0;
  if (c.patterned) pattern_screen();
  // A local caller, so the output mode is 0 whatever ansi holds; ansi then only decides whether
  // colours are obeyed.
  compute_output_mode(1, c.ansi);
  local_attribute = c.start_attribute;
  // Set directly and not by a sequence, so a case can start anywhere, on the status lines too,
  // without using the code it tests.
  local_cursor = c.start;
  status_busy = c.status;
  if (run) {
    local_put_chars(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size());
  } else {
    for (char ch : c.input) local_put_char(uint8_t(ch));
  }
  // This is a global, so it must not stay set for the tests that run after this one.
  status_busy = 0;

  EXPECT_EQ(local_cursor.row, c.cursor.row) << screen_dump();
  EXPECT_EQ(local_cursor.column, c.cursor.column) << screen_dump();
  EXPECT_EQ(local_attribute, c.attribute);
  for (const auto& [row, text] : c.rows) EXPECT_EQ(screen_text(row), text) << "row " << row << "\n" << screen_dump();
  for (const auto& [row, col, attribute] : c.cells)
    EXPECT_EQ(attribute_at(row, col), attribute) << "cell " << row << "," << col << "\n" << screen_dump();
  // Drawing may turn interrupts off for a while, and each path has to turn them on again before it
  // returns.
  EXPECT_TRUE(pc::interrupts_enabled());
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenAnsiTest,
                         ::testing::Combine(::testing::ValuesIn(CASES), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ScreenAnsiTest::ParamType>& info) {
                           // Test names must be unique and may hold only letters, digits and
                           // underscores, so the two flags become suffixes: "cuu_vga",
                           // "cuu_cga_run".
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_cga" : "_vga") +
                                  (std::get<2>(info.param) ? "_run" : "");
                         });

// What local_put_char reports for each byte: 1 consumed, 0 shown.
struct ResultCase {
  const char* name;
  std::string input;
  // One digit for each input byte. "\x1b[1;33;44m" is ten bytes and so ten '1's, with or without
  // colours. In "\x1b[?7h" the '?' is still consumed but ends the sequence, so '7' and 'h' are
  // shown: "11100".
  std::string results;
  uint8_t ansi = 1;
};

// The eleventh-parameter case counts 2 bytes for ESC and '[' and 20 for ten times "1;", which
// makes the 22 consumed; "5m" is then plain text. NUL, bell, CR, LF and backspace report 0 like
// glyphs, while tab and form feed report 1.
const ResultCase RESULT_CASES[] = {
    {.name = "text", .input = "Ab", .results = "00"},
    {.name = "colour_sequence", .input = "\x1b[1;33;44m", .results = "1111111111"},
    {.name = "colour_sequence_without_ansi", .input = "\x1b[1;33;44m", .results = "1111111111", .ansi = 0},
    {.name = "tab_and_form_feed", .input = "\t\f", .results = "11"},
    {.name = "shown_controls", .input = std::string("\0\a\n\r\b", 5), .results = "00000"},
    {.name = "esc_x", .input = "\x1bx", .results = "11"},
    {.name = "private_sequence", .input = "\x1b[?7h", .results = "11100"},
    {.name = "eleventh_parameter", .input = "\x1b[1;1;1;1;1;1;1;1;1;1;5m", .results = std::string(22, '1') + "00"},
};

void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

class ScreenResultTest : public ConsoleTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ScreenResultTest, ReportsConsumedAndShownBytes) {
  const ResultCase& c = GetParam();
  compute_output_mode(1, c.ansi);
  std::string results;
  // Any result but 0 or 1 gives some other character here, so it fails the comparison too.
  for (char ch : c.input) results += char('0' + local_put_char(uint8_t(ch)));
  EXPECT_EQ(results, c.results);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenResultTest, ::testing::ValuesIn(RESULT_CASES),
                         [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

class LocalScreenTest : public ConsoleTest {};

TEST_F(LocalScreenTest, SequenceSplitAcrossCallsCompletes) {
  // The cut falls inside the number 33, so the half-read parameter has to survive between the
  // calls along with the state of the sequence. Nothing is applied before the final 'm', which is
  // why the attribute is still 07h here.
  local_put_string("\x1b[1;3");
  EXPECT_EQ(local_attribute, 0x07);
  local_put_string("3;44mX");
  EXPECT_EQ(local_attribute, 0x1E);
  EXPECT_EQ(screen_text(0), "X");
  EXPECT_EQ(attribute_at(0, 0), 0x1E);
}

// Runs of glyphs of every length, stopped by every kind of byte at every
// place in a word, across row ends and scrolls: a run draws what the same
// bytes one at a time draw, cell for cell.
TEST_F(LocalScreenTest, ARunDrawsWhatItsBytesOneAtATimeDraw) {
  std::string bytes;
  const char stops[] = {'\r', '\n', '\x1b', '\x1a', '\t', '\b', '\x00', '\x07'};
  // Picked at the edges: 1Ch is the first value after ESC, and the bytes from 80h up are negative
  // where char is signed.
  const char glyphs[] = {'\x1c', '\x1f', ' ', 'A', 'z', '\x7f', '\x80', '\xb0', '\xff'};
  for (int length = 0; length < 90; ++length) {
    // Adding the length shifts the starting glyph, so runs of different lengths do not all begin
    // with the same byte. Length 0 gives a stop byte with no run before it.
    for (int i = 0; i < length; ++i) bytes += glyphs[(length + i) % 9];
    bytes += stops[length % 8];
    if (stops[length % 8] == '\x1b') bytes += length % 2 ? "[1;3" + std::to_string(length % 8) + "m" : "[0m";
  }
  // Both drawings must begin alike, so everything they depend on is set again here. An unfinished
  // sequence would carry over, but the input cannot leave one: the last length is 89, and 89 % 8
  // picks '\n'.
  auto draw = [&](bool run) {
    pattern_screen();
    compute_output_mode(1, 1);
    local_attribute = 0x1E;
    local_cursor = {0, 0};
    const uint8_t* text = reinterpret_cast<const uint8_t*>(bytes.data());
    if (run) {
      local_put_chars(text, bytes.size());
    } else {
      for (uint8_t b : bytes) local_put_char(b);
    }
    // The result is all 4000 bytes of the screen, attributes included, followed by the cursor and
    // the current colour, so one comparison covers the whole outcome.
    return std::string(reinterpret_cast<const char*>(pc::mem(video_adapter.screen_segment, 0)), pc::SCREEN_BYTES) +
           char(local_cursor.row) + char(local_cursor.column) + char(local_attribute);
  };
  std::string one_by_one = draw(false);
  // The input holds 4005 glyphs and the text area only 23 * 80 = 1840 cells, so the run also has
  // to get through many scrolls.
  EXPECT_EQ(draw(true), one_by_one);
}

TEST_F(LocalScreenTest, PutStringForcesColoursAndPutsTheCallerBack) {
  // This caller is remote and without ANSI: mode 2, colours off. The string must be drawn in
  // colour all the same, and both values must be back afterwards.
  compute_output_mode(0, 0);
  local_put_string("\x1b[1;33;44mX");
  EXPECT_EQ(attribute_at(0, 0), 0x1E);
  EXPECT_EQ(screen_text(0), "X");
  EXPECT_EQ(output_mode, 2);
  EXPECT_EQ(colours_enabled, 0);
}

TEST_F(LocalScreenTest, OutputModeFollowsTheCaller) {
  struct {
    uint8_t local, ansi;
    uint8_t mode, colours;
  } cases[] = {
      {.local = 1, .ansi = 1, .mode = 0, .colours = 1},
      {.local = 1, .ansi = 0, .mode = 0, .colours = 0},
      {.local = 0, .ansi = 1, .mode = 1, .colours = 1},
      {.local = 0, .ansi = 0, .mode = 2, .colours = 0},
      {.local = 0, .ansi = 2, .mode = 1, .colours = 0},
  };
  // A local caller always gets mode 0. For a remote one any nonzero ansi gives mode 1, and 0 gives
  // mode 2. Colours need ansi to be exactly 1, so 2 gives mode 1 with colours off.
  for (const auto& c : cases) {
    compute_output_mode(c.local, c.ansi);
    EXPECT_EQ(output_mode, c.mode) << int(c.local) << "," << int(c.ansi);
    EXPECT_EQ(colours_enabled, c.colours) << int(c.local) << "," << int(c.ansi);
  }
}

TEST_F(LocalScreenTest, InitTakesColourCursorAndAdapter) {
  // The cursor has to be placed through the BIOS before the init, which takes its starting
  // position from there: row 7, column 12.
  bios_call::set_cursor(7, 12);
  reset_video_state();
  init_local_screen(0, 0, 0x1E);
  EXPECT_EQ(local_attribute, 0x1E);
  EXPECT_EQ(local_cursor.row, 7);
  EXPECT_EQ(local_cursor.column, 12);
  EXPECT_EQ(video_adapter.crtc_port, 0x3D4);
  EXPECT_EQ(video_adapter.screen_segment, 0xB800);
  EXPECT_EQ(video_adapter.snow_free, 1);
  EXPECT_EQ(output_mode, 2);
}

// The controller keeps a cell number, row * 80 + column, split over two 8-bit registers.
int hardware_cursor() { return pc::crtc_register(pc::CRTC_CURSOR_HIGH) << 8 | pc::crtc_register(pc::CRTC_CURSOR_LOW); }

TEST_F(LocalScreenTest, HardwareCursorFollowsOnlyWhileShown) {
  // The interpreter's own cursor is now at column 3, but the controller's stays at 0 until
  // show_cursor. After "de" it reads 5 and not 2, so it is set from the interpreter's position and
  // not moved along by the characters written.
  local_put_string("abc");
  EXPECT_EQ(hardware_cursor(), 0);
  show_cursor();
  local_put_string("de");
  EXPECT_EQ(hardware_cursor(), 5);
  // Row 3, column 4 counted from 1 is row 2, column 3 counted from 0: cell 163.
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
  // The bell reports 0, as a shown byte does, yet it draws nothing and only sounds the 896 Hz
  // tone.
  EXPECT_EQ(local_put_char(0x07), 0);
  ASSERT_EQ(console.tones.size(), 1u);
  EXPECT_EQ(console.tones[0].first, 896);
  EXPECT_EQ(screen_text(0), "");
}

// Nothing the interpreter is given may write outside the 4000 bytes of the
// screen, whatever the cursor was set to.
TEST_F(LocalScreenTest, NothingIsWrittenOutsideVideoMemory) {
  uint8_t* below = pc::mem(pc::COLOUR_VIDEO_SEGMENT, 0) - 256;
  uint8_t* above = pc::mem(pc::COLOUR_VIDEO_SEGMENT, pc::SCREEN_BYTES);
  std::memset(below, 0xCC, 256);
  // The 96 bytes between the end of the screen and the end of its 4096-byte page.
  std::memset(above, 0xCC, 0x1000 - pc::SCREEN_BYTES);
  const char* inputs[] = {"\x1b[255;255HXYZ\x1b[K", "\x1b[25;80H\b\b\t\tABC", "\x1b[99C\x1b[99B\x1b[99Cxyz"};
  for (const char* in : inputs) local_put_string(in);
  // Set directly, this skips the limits that a position sequence applies, so the writing code
  // itself has to keep a wild cursor on the screen.
  local_cursor = ScreenPos{200, 200};
  local_put_string("ab\b\t\x1b[K");
  status_busy = 1;
  // Sixteen characters from column 70 run past the last cell of the bottom row. With the status
  // line busy no scroll makes room for them, and neither do the line feeds that follow.
  local_cursor = ScreenPos{24, 70};
  local_put_string("0123456789abcdef\n\n\nxyz");
  status_busy = 0;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(below[i], 0xCC) << "below B800:0000 by " << 256 - i;
  for (int i = 0; i < 0x1000 - pc::SCREEN_BYTES; ++i) ASSERT_EQ(above[i], 0xCC) << "past the screen by " << i;
  // The cursor too must end inside the screen, since the next write starts from it.
  EXPECT_LE(local_cursor.row, 24);
  EXPECT_LE(local_cursor.column, 79);
}

}  // namespace
