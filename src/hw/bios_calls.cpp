/*
 * Packs arguments into register words, raises the video or keyboard interrupt, and unpacks what
 * the handler leaves in the registers. Screen calls all go through video(); the two keyboard calls
 * fill their own registers.
 */
#include "hw/bios_calls.h"

#include "pc/pc_numbers.h"

namespace bios_call {

pc::Regs video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  pc::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  pc::interrupt(pc::INT_VIDEO, r);
  return r;
}

void set_cursor(uint8_t row, uint8_t column) { video(hi_lo(pc::VIDEO_SET_CURSOR, 0), 0, 0, hi_lo(row, column)); }

void read_cursor(uint8_t* row, uint8_t* column) {
  pc::Regs r = video(hi_lo(pc::VIDEO_READ_CURSOR, 0));
  *row = r.dh();
  *column = r.dl();
}

void set_cursor_shape(uint8_t start_line, uint8_t end_line) {
  video(hi_lo(pc::VIDEO_SET_CURSOR_SHAPE, 0), 0, hi_lo(start_line, end_line));
}

void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  // Row goes high and column low: a window from row 1, column 0 to row 23, column 79 gives
  // CX=0100h and DX=174Fh.
  video(hi_lo(pc::VIDEO_SCROLL_UP, lines), hi_lo(attribute, 0), hi_lo(top, left), hi_lo(bottom, right));
}

void clear_window(uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  scroll_up(0, attribute, top, left, bottom, right);
}

// Functions 0Ah and 09h leave the cursor where it is; teletype moves it on.
void put_char(uint8_t ch) { video(hi_lo(pc::VIDEO_PUT_CHAR, ch), 0, 1); }

void put_char_attribute(uint8_t ch, uint8_t attribute, uint16_t count) {
  video(hi_lo(pc::VIDEO_PUT_CHAR_ATTR, ch), hi_lo(0, attribute), count);
}

void teletype(uint8_t ch) { video(hi_lo(pc::VIDEO_TELETYPE, ch)); }

void set_blink(bool blink) { video(hi_lo(pc::VIDEO_PALETTE, pc::VIDEO_PALETTE_BLINK), blink ? 1 : 0); }

uint16_t read_char_attribute() { return video(hi_lo(pc::VIDEO_READ_CHAR_ATTR, 0)).ax; }

bool key_waiting(uint8_t* scan, uint8_t* ascii) {
  pc::Regs r;
  r.set_ah(pc::KEYBOARD_TEST);
  pc::interrupt(pc::INT_KEYBOARD, r);
  // The zero flag means no key waits; both outputs then keep their old values.
  if (r.flags & pc::FLAG_ZERO) return false;
  *scan = r.ah();
  *ascii = r.al();
  return true;
}

uint16_t read_key() {
  pc::Regs r;
  r.set_ah(pc::KEYBOARD_READ);
  pc::interrupt(pc::INT_KEYBOARD, r);
  return r.ax;
}

}  // namespace bios_call
