// The local screen: a small ANSI interpreter (the cursor, erase and colour
// sequences of ECMA-48 that the door and its text files use) drawing straight
// into text video memory. Rows 0 to 22 mirror the caller's screen; rows 23
// and 24 belong to the status line.
#include "hw/screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hw/bios_calls.h"
#include "hw/video_adapter.h"
#include "pc/machine.h"
#include "pc/devices/video.h"

uint8_t local_attribute = 7;
ScreenPos local_cursor = {0, 0};
ScreenPos saved_cursor = {0, 0};
OutputMode output_mode = OUTPUT_LOCAL;
uint8_t colours_enabled = 0;

namespace {

constexpr int TEXT_LAST_ROW = TEXT_ROWS - 1;
constexpr int LAST_ROW = pc::SCREEN_ROWS - 1;
constexpr int LAST_COLUMN = pc::SCREEN_COLUMNS - 1;
constexpr int MAX_PARAMS = 10;
constexpr int TAB_WIDTH = 8;

constexpr uint8_t ESC = 0x1B;

// ANSI colour number to PC colour number (ANSI red is PC 4, blue is PC 1).
constexpr uint8_t colour_map[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Escape parser state.
struct EscapeParser {
  uint8_t in_escape = 0;
  uint8_t bracket_seen = 0;
  uint8_t params[MAX_PARAMS] = {};
  uint16_t param_index = 0;
};
EscapeParser parser;

[[gnu::noinline]] void set_hardware_cursor() { bios_call::set_cursor(local_cursor.row, local_cursor.column); }

// The hardware cursor follows the local one while it is shown.
void follow_cursor() {
  if (video_adapter.cursor_visible) set_hardware_cursor();
}

// A cursor set from outside may point past the screen; nothing is drawn there.
void keep_cursor_on_screen() {
  if (local_cursor.row > LAST_ROW) local_cursor.row = LAST_ROW;
  if (local_cursor.column > LAST_COLUMN) local_cursor.column = LAST_COLUMN;
}

// One word into video memory. A CGA shows snow when memory is written while
// it scans, so the write waits for a retrace: not in the middle of a
// horizontal retrace already under way (too short to finish in), and with
// interrupts off from the start of the next one to the write.
void write_cell_in_retrace(uint16_t offset, uint16_t word) {
  constexpr uint8_t H = pc::STATUS_DISPLAY_RETRACE, V = pc::STATUS_VERTICAL_RETRACE;
  constexpr int LIMIT = 100000;  // an adapter that never retraces must not hang the door
  uint16_t status_port = uint16_t(video_adapter.crtc_port + pc::CRTC_STATUS_OFFSET);
  uint8_t s = 0;
  int guard = 0;
  do s = pc::port_in(status_port) & (H | V);
  while ((s == H || s == V) && ++guard < LIMIT);
  if (s == 0) {
    pc::disable_interrupts();
    while ((pc::port_in(status_port) & H) == 0 && ++guard < LIMIT) {
    }
    pc::poke_word(video_adapter.screen_segment, offset, word);
    pc::enable_interrupts();
    return;
  }
  pc::poke_word(video_adapter.screen_segment, offset, word);
}

inline void write_cell(int row, int column, uint8_t ch, uint8_t attribute) {
  uint16_t offset = uint16_t(row * pc::ROW_BYTES + column * 2);
  uint16_t word = uint16_t(attribute << 8 | ch);
  if (!video_adapter.snow_free) return write_cell_in_retrace(offset, word);
  pc::poke_word(video_adapter.screen_segment, offset, word);
}

// Rows 1 to 22 move up to 0 to 21 and row 22 is blank in attribute 7.
void scroll_text_area() {
  if (video_adapter.snow_free) {
    pc::move_within(video_adapter.screen_segment, 0, pc::ROW_BYTES, size_t(TEXT_LAST_ROW) * pc::ROW_BYTES);
    uint8_t* row = pc::mem(video_adapter.screen_segment, uint16_t(TEXT_LAST_ROW * pc::ROW_BYTES));
    for (int col = 0; col < pc::SCREEN_COLUMNS; ++col) {
      row[col * 2] = uint8_t(pc::BLANK_CELL);
      row[col * 2 + 1] = uint8_t(pc::BLANK_CELL >> 8);
    }
  } else {
    bios_call::scroll_up(1, pc::BLANK_ATTRIBUTE, 0, 0, TEXT_LAST_ROW, LAST_COLUMN);
  }
}

void line_feed() {
  int row = local_cursor.row + 1;
  if (row <= TEXT_LAST_ROW) {
    local_cursor.row = uint8_t(row);
  } else if (status_busy) {
    // The status line writes below the text area; the screen ends at row 24.
    local_cursor.row = uint8_t(row > LAST_ROW ? LAST_ROW : row);
  } else {
    scroll_text_area();
    local_cursor.row = TEXT_LAST_ROW;
    local_cursor.column = 0;
  }
}

void put_glyph(uint8_t ch) {
  keep_cursor_on_screen();
  write_cell(local_cursor.row, local_cursor.column, ch, local_attribute);
  if (++local_cursor.column >= pc::SCREEN_COLUMNS) {
    local_cursor.column = 0;
    line_feed();
  }
}

// How many of the first n bytes come before the first control byte or ESC.
size_t glyphs_before_control(const uint8_t* text, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  // Sixteen at a time: a glyph is its own maximum with 0x1C.
  const __m128i first_glyph = _mm_set1_epi8(char(ESC + 1));
  for (; k + 16 <= n; k += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    unsigned glyphs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, first_glyph), bytes)));
    if (glyphs != 0xFFFF) return k + size_t(std::countr_one(glyphs));
  }
#endif
  while (k < n && text[k] > ESC) ++k;
  return k;
}

// Glyphs and their attribute into cells, a cell a word as video memory
// holds it: the glyph in the low byte, the attribute in the high one.
void fill_cells(uint8_t* cell, const uint8_t* text, size_t n, uint8_t attribute) {
  size_t k = 0;
#if defined(__SSE2__)
  // Sixteen cells at a time, each glyph paired with the attribute.
  const __m128i attributes = _mm_set1_epi8(char(attribute));
  for (; k + 16 <= n; k += 16) {
    __m128i glyphs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * k), _mm_unpacklo_epi8(glyphs, attributes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * k + 16), _mm_unpackhi_epi8(glyphs, attributes));
  }
#endif
  for (; k < n; ++k) {
    cell[2 * k] = text[k];
    cell[2 * k + 1] = attribute;
  }
}

// Glyphs up to the first control byte or ESC, a row's stretch at a time
// straight into video memory, as put_glyph would draw them one by one.
// Returns how many were drawn.
size_t put_glyph_run(const uint8_t* text, size_t n) {
  keep_cursor_on_screen();
  size_t drawn = 0;
  while (drawn < n) {
    size_t room = size_t(pc::SCREEN_COLUMNS - local_cursor.column);
    size_t limit = std::min(room, n - drawn);
    size_t k = glyphs_before_control(text + drawn, limit);
    if (k == 0) break;
    fill_cells(pc::mem(video_adapter.screen_segment, uint16_t(local_cursor.row * pc::ROW_BYTES + local_cursor.column * 2)),
               text + drawn, k, local_attribute);
    drawn += k;
    local_cursor.column = uint8_t(local_cursor.column + k);
    if (local_cursor.column >= pc::SCREEN_COLUMNS) {
      local_cursor.column = 0;
      line_feed();
    }
    if (k < limit) break;  // a control byte or ESC is next
  }
  return drawn;
}

void backspace() {
  keep_cursor_on_screen();
  if (local_cursor.column == 0) return;
  --local_cursor.column;
  write_cell(local_cursor.row, local_cursor.column, ' ', local_attribute);
}

void tab() {
  keep_cursor_on_screen();
  int spaces = TAB_WIDTH - local_cursor.column % TAB_WIDTH;
  for (int i = 0; i < spaces; ++i) put_glyph(' ');
}

void bios_bell() { bios_call::teletype(0x07); }

// ---- final letters -----------------------------------------------------------

int count_param() { return parser.params[0] == 0 ? 1 : parser.params[0]; }

// CUU
void cursor_up() {
  int row = local_cursor.row - count_param();
  local_cursor.row = uint8_t(row < 0 ? 0 : row);
}

// CUD: never below the text area.
void cursor_down() {
  int row = local_cursor.row + count_param();
  local_cursor.row = uint8_t(row > TEXT_LAST_ROW ? TEXT_LAST_ROW : row);
}

// CUF: past the right edge goes to the second column of the next row; on the
// last text row the text area scrolls.
void cursor_forward() {
  int column = local_cursor.column + count_param();
  if (column < pc::SCREEN_COLUMNS) {
    local_cursor.column = uint8_t(column);
  } else if (local_cursor.row + 1 <= TEXT_LAST_ROW) {
    ++local_cursor.row;
    local_cursor.column = 1;
  } else {
    scroll_text_area();
    local_cursor.row = TEXT_LAST_ROW;
    local_cursor.column = 0;
  }
}

// CUB
void cursor_back() {
  int column = local_cursor.column - count_param();
  local_cursor.column = uint8_t(column < 0 ? 0 : column);
}

// CUP and HVP: 1-based, 0 counting as 1; the status rows may be addressed,
// and a position past the screen stops at its last row or column.
void cursor_position() {
  int row = (parser.params[0] == 0 ? 1 : parser.params[0]) - 1;
  int column = (parser.params[1] == 0 ? 1 : parser.params[1]) - 1;
  local_cursor.row = uint8_t(row > LAST_ROW ? LAST_ROW : row);
  local_cursor.column = uint8_t(column > LAST_COLUMN ? LAST_COLUMN : column);
}

// ED, whatever the parameter: the text area, in attribute 7, and home.
void erase_display() {
  bios_call::clear_window(pc::BLANK_ATTRIBUTE, 0, 0, TEXT_LAST_ROW, LAST_COLUMN);
  bios_call::set_cursor(0, 0);
  local_cursor = ScreenPos{0, 0};
}

// EL, whatever the parameter: from the cursor to the end of the row, in the
// current attribute; the cursor stays.
void erase_line() {
  keep_cursor_on_screen();
  set_hardware_cursor();
  bios_call::put_char_attribute(' ', local_attribute, uint16_t(pc::SCREEN_COLUMNS - local_cursor.column));
}

// SGR parameters as rules: attribute = (attribute & keep) | set, and for the
// colour ranges the mapped colour in the bits at colour_shift.
struct SgrRule {
  uint8_t first, last;
  uint8_t keep, set;
  int8_t colour_shift;  // -1: no colour
};

constexpr SgrRule SGR_RULES[] = {
    {0, 0, 0x00, 0x07, -1},   // normal: light grey on black
    {1, 4, 0xFF, 0x08, -1},   // bold, faint, italic, underline: high intensity
    {5, 5, 0xFF, 0x80, -1},   // blink
    {6, 6, 0x00, 0x00, -1},   // rapid blink: black on black
    {7, 7, 0x00, 0x70, -1},   // reverse: black on light grey
    {8, 10, 0x00, 0x00, -1},  // concealed and the rest: black on black
    {30, 37, 0xF8, 0x00, 0},  // foreground colour
    {40, 47, 0x8F, 0x00, 4},  // background colour
};

// Every parameter's rule as one step, attribute = (attribute & keep) | set;
// a parameter that no rule names keeps the attribute.
struct SgrStep {
  uint8_t keep = 0xFF, set = 0x00;
};

constexpr std::array<SgrStep, 256> build_sgr_steps() {
  std::array<SgrStep, 256> steps{};
  for (int p = 0; p < 256; ++p) {
    for (const SgrRule& rule : SGR_RULES) {
      if (p < rule.first || p > rule.last) continue;
      uint8_t set = rule.set;
      if (rule.colour_shift >= 0) set = uint8_t(set | colour_map[p - rule.first] << rule.colour_shift);
      steps[size_t(p)] = SgrStep{rule.keep, set};
      break;
    }
  }
  return steps;
}

constexpr std::array<SgrStep, 256> SGR_STEPS = build_sgr_steps();

void select_graphic_rendition() {
  if (!colours_enabled) return;
  uint8_t a = local_attribute;
  for (int i = 0; i <= parser.param_index && i < MAX_PARAMS; ++i) {
    const SgrStep& step = SGR_STEPS[parser.params[i]];
    a = uint8_t((a & step.keep) | step.set);
  }
  local_attribute = a;
}

// DSR: no report is sent.
void device_status_report() {}

void save_cursor_position() { saved_cursor = local_cursor; }

void restore_cursor_position() { local_cursor = saved_cursor; }

// ---- the escape parser's action table ----------------------------------------------

enum class EscapeKind : uint8_t { end, digit, separator, final };

using FinalAction = void (*)();

struct EscapeEntry {
  EscapeKind kind;
  FinalAction action;
  bool moves_cursor;
};

struct FinalLetter {
  char letter;
  FinalAction action;
  bool moves_cursor;
};

constexpr FinalLetter FINAL_LETTERS[] = {
    {'A', cursor_up, true},
    {'B', cursor_down, true},
    {'C', cursor_forward, true},
    {'D', cursor_back, true},
    {'H', cursor_position, true},
    {'f', cursor_position, true},
    {'J', erase_display, false},
    {'K', erase_line, false},
    {'m', select_graphic_rendition, false},
    {'n', device_status_report, false},
    {'s', save_cursor_position, false},
    {'u', restore_cursor_position, true},
};

// Every byte after "[" selects its action here; whatever is not a digit, ";"
// or a final letter ends the sequence and is dropped. Kept as the PC's driver
// has always read it: ESC [?7h shows "7h", where a terminal takes it whole.
constexpr std::array<EscapeEntry, 128> build_escape_table() {
  std::array<EscapeEntry, 128> table{};
  for (auto& e : table) e = EscapeEntry{EscapeKind::end, nullptr, false};
  for (char c = '0'; c <= '9'; ++c) table[size_t(c)] = EscapeEntry{EscapeKind::digit, nullptr, false};
  table[';'] = EscapeEntry{EscapeKind::separator, nullptr, false};
  for (const FinalLetter& f : FINAL_LETTERS)
    table[size_t(f.letter)] = EscapeEntry{EscapeKind::final, f.action, f.moves_cursor};
  return table;
}

constexpr std::array<EscapeEntry, 128> ESCAPE_TABLE = build_escape_table();

void start_escape() {
  parser.in_escape = 1;
  parser.bracket_seen = 0;
  parser.param_index = 0;
  parser.params[0] = 0;
  parser.params[1] = 0;
}

void end_escape(bool moved) {
  parser.in_escape = 0;
  if (moved) follow_cursor();
}

[[gnu::always_inline]] inline void escape_byte(uint8_t ch) {
  if (!parser.bracket_seen) {
    if (ch == '[') {
      parser.bracket_seen = 1;
      return;
    }
    end_escape(true);
    return;
  }
  if (ch & 0x80) return end_escape(false);
  const EscapeEntry& e = ESCAPE_TABLE[ch];
  switch (e.kind) {
    case EscapeKind::digit:
      // A parameter wraps at 256, kept as the PC's driver has always counted.
      parser.params[parser.param_index] = uint8_t(parser.params[parser.param_index] * 10 + (ch - '0'));
      return;
    case EscapeKind::separator:
      if (++parser.param_index >= MAX_PARAMS) {
        parser.param_index = MAX_PARAMS - 1;
        return end_escape(false);
      }
      parser.params[parser.param_index] = 0;
      return;
    case EscapeKind::final:
      e.action();
      return end_escape(e.moves_cursor);
    case EscapeKind::end:
      return end_escape(false);
  }
}

}  // namespace

int local_put_char(uint8_t ch) {
  // Above ESC every byte is a glyph.
  if (ch > ESC && !parser.in_escape) {
    put_glyph(ch);
    follow_cursor();
    return 0;
  }
  if (parser.in_escape) {
    escape_byte(ch);
    return 1;
  }
  switch (ch) {
    case ESC:
      start_escape();
      return 1;
    case '\t':
      tab();
      return 1;
    case '\f':
      erase_display();
      return 1;
    case 0x00:
      return 0;
    case 0x07:
      bios_bell();
      return 0;
    case '\n':
      line_feed();
      break;
    case '\r':
      local_cursor.column = 0;
      break;
    case '\b':
      backspace();
      break;
    default:
      put_glyph(ch);
      break;
  }
  follow_cursor();
  return 0;
}

void local_put_chars(const uint8_t* text, size_t n) {
  size_t i = 0;
  while (i < n) {
    if (parser.in_escape) {
      escape_byte(text[i++]);
      continue;
    }
    // A CGA that shows snow is written a cell at a time, in retrace.
    if (text[i] <= ESC || !video_adapter.snow_free) {
      local_put_char(text[i++]);
      continue;
    }
    i += put_glyph_run(text + i, n - i);
    follow_cursor();
  }
}

void local_put_string(const char* text) {
  // ANSI forced on for these bytes, as for an ANSI caller; then back.
  OutputMode saved_mode = output_mode;
  uint8_t saved_colours = colours_enabled;
  compute_output_mode(output_mode == OUTPUT_LOCAL, 1);
  local_put_chars(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  output_mode = saved_mode;
  colours_enabled = saved_colours;
}

void compute_output_mode(uint8_t local_mode, uint8_t caller_ansi) {
  if (local_mode) output_mode = OUTPUT_LOCAL;
  else if (caller_ansi != 0) output_mode = OUTPUT_ANSI;
  else output_mode = OUTPUT_PLAIN;
  colours_enabled = caller_ansi == 1 ? 1 : 0;
}

void init_local_screen(uint8_t local_mode, uint8_t caller_ansi, int16_t colour) {
  local_attribute = uint8_t(colour);
  bios_call::read_cursor(&local_cursor.row, &local_cursor.column);
  detect_video_adapter();
  compute_output_mode(local_mode, caller_ansi);
}

void reset_local_screen() {
  local_attribute = 7;
  local_cursor = ScreenPos{0, 0};
  saved_cursor = ScreenPos{0, 0};
  output_mode = OUTPUT_LOCAL;
  colours_enabled = 0;
  parser = EscapeParser{};
}
