// INT 10h: the BIOS video services of an 80x25 text mode, a thin dispatcher
// on AH over typed services that keep their state in the BIOS data area.
#include <algorithm>
#include <cstring>

#include "pc/devices/speaker.h"
#include "pc/devices/video.h"
#include "pc/pc_numbers.h"

namespace pc {
namespace {

// The BIOS bell: 896 Hz (divisor 1331) for 31/64 of a second.
constexpr int BELL_FREQUENCY_HZ = 896;
constexpr int BELL_DURATION_MS = 484;

uint8_t active_page() { return peek_byte(BDA_SEGMENT, BDA_ACTIVE_PAGE) & 7; }

uint16_t page_base(uint8_t page) { return uint16_t((page & 7) * PAGE_BYTES); }

uint16_t cell_offset(uint8_t page, int row, int column) {
  return uint16_t(page_base(page) + (row * SCREEN_COLUMNS + column) * 2);
}

void move_crtc_cursor(int row, int column) {
  int position = row * SCREEN_COLUMNS + column + page_base(active_page()) / 2;
  set_crtc_register(CRTC_CURSOR_HIGH, uint8_t(position >> 8));
  set_crtc_register(CRTC_CURSOR_LOW, uint8_t(position));
}

// Scrolls the window (top, left)-(bottom, right) of a page up (lines > 0) or
// down (lines < 0); 0 lines, or as many as the window has, blanks it.
void scroll_window(uint8_t page, int lines, uint8_t attribute, int top, int left, int bottom, int right) {
  bottom = std::min(bottom, SCREEN_ROWS - 1);
  right = std::min(right, SCREEN_COLUMNS - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  int count = lines < 0 ? -lines : lines;
  if (count == 0 || count >= height) count = height;
  uint16_t segment = video_segment();
  uint16_t blank = uint16_t(attribute << 8 | ' ');
  size_t width_bytes = size_t(right - left + 1) * 2;
  if (lines >= 0) {
    for (int row = top; row + count <= bottom; ++row)
      std::memmove(mem(segment, cell_offset(page, row, left)), mem(segment, cell_offset(page, row + count, left)),
                   width_bytes);
    for (int row = bottom - count + 1; row <= bottom; ++row)
      fill_words(segment, cell_offset(page, row, left), size_t(right - left + 1), blank);
  } else {
    for (int row = bottom; row - count >= top; --row)
      std::memmove(mem(segment, cell_offset(page, row, left)), mem(segment, cell_offset(page, row - count, left)),
                   width_bytes);
    for (int row = top; row < top + count; ++row)
      fill_words(segment, cell_offset(page, row, left), size_t(right - left + 1), blank);
  }
}

// Writes ch (and the attribute, when with_attribute) count times from the
// cursor on; the cursor stays. The run ends at the end of the page.
void put_at_cursor(uint8_t page, uint8_t ch, uint8_t attribute, bool with_attribute, uint16_t count) {
  uint8_t row = 0, column = 0;
  bios_cursor(page, &row, &column);
  if (row >= SCREEN_ROWS || column >= SCREEN_COLUMNS) return;
  int first = row * SCREEN_COLUMNS + column;
  int last = std::min(first + int(count), SCREEN_CELLS);
  uint16_t segment = video_segment();
  for (int cell = first; cell < last; ++cell) {
    uint16_t off = uint16_t(page_base(page) + cell * 2);
    poke_byte(segment, off, ch);
    if (with_attribute) poke_byte(segment, uint16_t(off + 1), attribute);
  }
}

// The blink bit's meaning, in the mode register and its copy in the data
// area, as the EGA and VGA BIOS set it for a CGA-compatible text mode.
void set_blink(bool blink) {
  uint8_t mode = peek_byte(BDA_SEGMENT, BDA_MODE_CONTROL);
  mode = blink ? uint8_t(mode | MODE_BLINK) : uint8_t(mode & ~MODE_BLINK);
  poke_byte(BDA_SEGMENT, BDA_MODE_CONTROL, mode);
  set_mode_control(mode);
}

void set_mode(Regs& r) {
  uint8_t mode = r.al() & 0x7F;
  bool clear = (r.al() & VIDEO_MODE_KEEP_SCREEN) == 0;
  if (mode != 7) mode = 3;  // every mode a program asks for is the 80x25 text mode
  poke_byte(BDA_SEGMENT, BDA_VIDEO_MODE, mode);
  poke_byte(BDA_SEGMENT, BDA_ACTIVE_PAGE, 0);
  set_crtc_register(CRTC_START_HIGH, 0);
  set_crtc_register(CRTC_START_LOW, 0);
  if (clear)
    for (uint32_t off = 0; off < uint32_t(TEXT_PAGES) * PAGE_BYTES; off += 2)
      poke_word(video_segment(), uint16_t(off), BLANK_CELL);
  for (uint8_t page = 0; page < TEXT_PAGES; ++page) poke_word(BDA_SEGMENT, uint16_t(BDA_CURSOR_POS + 2 * page), 0);
  move_crtc_cursor(0, 0);
  set_blink(true);  // a mode set starts with blinking
}

void palette(Regs& r) {
  if (r.al() == VIDEO_PALETTE_BLINK) set_blink(r.bl() != 0);
  // The palette and border registers themselves are the adapter's fixed sixteen colours.
}

void set_cursor_shape(Regs& r) {
  poke_word(BDA_SEGMENT, BDA_CURSOR_SHAPE, r.cx);
  set_crtc_register(CRTC_CURSOR_START, r.ch());
  set_crtc_register(CRTC_CURSOR_END, r.cl());
}

void set_cursor(Regs& r) { bios_set_cursor(r.bh(), r.dh(), r.dl()); }

void read_cursor(Regs& r) {
  uint8_t row = 0, column = 0;
  bios_cursor(r.bh(), &row, &column);
  r.set_dh(row);
  r.set_dl(column);
  r.cx = peek_word(BDA_SEGMENT, BDA_CURSOR_SHAPE);
}

void select_page(Regs& r) {
  uint8_t page = r.al() & 7;
  poke_byte(BDA_SEGMENT, BDA_ACTIVE_PAGE, page);
  poke_word(BDA_SEGMENT, BDA_PAGE_OFFSET, page_base(page));
  uint16_t start = page_base(page) / 2;
  set_crtc_register(CRTC_START_HIGH, uint8_t(start >> 8));
  set_crtc_register(CRTC_START_LOW, uint8_t(start));
  uint8_t row = 0, column = 0;
  bios_cursor(page, &row, &column);
  move_crtc_cursor(row, column);
}

void scroll_up(Regs& r) { scroll_window(active_page(), r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl()); }

void scroll_down(Regs& r) {
  int lines = r.al() == 0 ? SCREEN_ROWS : r.al();
  scroll_window(active_page(), -lines, r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
}

void read_char_attribute(Regs& r) {
  uint8_t row = 0, column = 0;
  bios_cursor(r.bh(), &row, &column);
  if (row >= SCREEN_ROWS || column >= SCREEN_COLUMNS) {
    r.ax = BLANK_CELL;
    return;
  }
  r.ax = peek_word(video_segment(), cell_offset(r.bh(), row, column));
}

void put_char_attribute(Regs& r) { put_at_cursor(r.bh(), r.al(), r.bl(), true, r.cx); }

void put_char(Regs& r) { put_at_cursor(r.bh(), r.al(), 0, false, r.cx); }

// Teletype output on the active page: CR, LF (scrolling the whole screen at
// its bottom with the attribute under the cursor, as the BIOS does), BS and
// BEL act; every other byte is written as its glyph, keeping the cell's
// attribute.
void teletype(Regs& r) {
  uint8_t page = active_page();
  uint8_t row8 = 0, column8 = 0;
  bios_cursor(page, &row8, &column8);
  int row = std::min<int>(row8, SCREEN_ROWS - 1);
  int column = std::min<int>(column8, SCREEN_COLUMNS - 1);
  uint16_t segment = video_segment();
  bool line_feed = false;
  switch (r.al()) {
    case 0x07:
      speaker_sound(BELL_FREQUENCY_HZ, BELL_DURATION_MS);
      return;
    case 0x08:
      if (column > 0) --column;
      break;
    case 0x0A:
      line_feed = true;
      break;
    case 0x0D:
      column = 0;
      break;
    default:
      poke_byte(segment, cell_offset(page, row, column), r.al());
      if (++column == SCREEN_COLUMNS) {
        column = 0;
        line_feed = true;
      }
      break;
  }
  if (line_feed && ++row == SCREEN_ROWS) {
    row = SCREEN_ROWS - 1;
    uint8_t attribute = peek_byte(segment, uint16_t(cell_offset(page, row, column) + 1));
    scroll_window(page, 1, attribute, 0, 0, SCREEN_ROWS - 1, SCREEN_COLUMNS - 1);
  }
  bios_set_cursor(page, uint8_t(row), uint8_t(column));
}

void video_state(Regs& r) {
  r.set_al(peek_byte(BDA_SEGMENT, BDA_VIDEO_MODE));
  r.set_ah(SCREEN_COLUMNS);
  r.set_bh(active_page());
}

void display_combination(Regs& r) {
  if (r.al() != 0x00) return;  // setting the combination is not supported
  r.set_al(VIDEO_DISPLAY_COMBINATION);
  r.bx = DCC_VGA_COLOUR;  // active display VGA colour, no alternate
}

}  // namespace

void bios_cursor(uint8_t page, uint8_t* row, uint8_t* column) {
  uint16_t pos = peek_word(BDA_SEGMENT, uint16_t(BDA_CURSOR_POS + 2 * (page & 7)));
  *row = uint8_t(pos >> 8);
  *column = uint8_t(pos);
}

void bios_set_cursor(uint8_t page, uint8_t row, uint8_t column) {
  page &= 7;
  poke_word(BDA_SEGMENT, uint16_t(BDA_CURSOR_POS + 2 * page), uint16_t(row << 8 | column));
  if (page == active_page()) move_crtc_cursor(row, column);
}

void video_bios(Regs& r) {
  switch (r.ah()) {
    case VIDEO_SET_MODE: return set_mode(r);                        // set video mode AL
    case VIDEO_SET_CURSOR_SHAPE: return set_cursor_shape(r);        // cursor shape: CH start line, CL end line
    case VIDEO_SET_CURSOR: return set_cursor(r);                    // set cursor of page BH to row DH, column DL
    case VIDEO_READ_CURSOR: return read_cursor(r);                  // read cursor of page BH: DH, DL; shape CX
    case VIDEO_SELECT_PAGE: return select_page(r);                  // active display page AL
    case VIDEO_SCROLL_UP: return scroll_up(r);                      // scroll window CH,CL-DH,DL up AL lines (0 clears), fill BH
    case VIDEO_SCROLL_DOWN: return scroll_down(r);                  // the same, down
    case VIDEO_READ_CHAR_ATTR: return read_char_attribute(r);       // character AL and attribute AH at the cursor of page BH
    case VIDEO_PUT_CHAR_ATTR: return put_char_attribute(r);         // put AL with attribute BL, CX times, at the cursor
    case VIDEO_PUT_CHAR: return put_char(r);                        // put AL CX times at the cursor, attributes kept
    case VIDEO_TELETYPE: return teletype(r);                        // teletype output of AL
    case VIDEO_STATE: return video_state(r);                        // mode AL, columns AH, page BH
    case VIDEO_PALETTE: return palette(r);                          // AL=03h: blink (BL=1) or bright backgrounds (BL=0)
    case VIDEO_DISPLAY_COMBINATION: return display_combination(r);  // AL=0: display combination code in BL
    case VIDEO_SHADOW_BUFFER: return;                               // shadow buffer: ES:DI unchanged, no multitasker here
    default: return;
  }
}

}  // namespace pc
