// Cursor and character services of the BIOS video interrupt, page 0.
#include "hw/video.h"
#include "pc/machine.h"

namespace {

constexpr uint8_t VIDEO_INT = 0x10;
constexpr uint8_t FN_SET_CURSOR = 0x02;
constexpr uint8_t FN_READ_CURSOR = 0x03;
constexpr uint8_t FN_WRITE_CHAR = 0x0A;

}  // namespace

void bios_read_cursor_position(uint8_t* row, uint8_t* column) {
  pc::Regs r;
  r.set_ah(FN_READ_CURSOR);
  r.set_bh(0);
  pc::interrupt(VIDEO_INT, r);
  *row = r.dh();
  *column = r.dl();
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
  pc::Regs r;
  r.set_ah(FN_SET_CURSOR);
  r.set_bh(0);
  r.set_dh(row);
  r.set_dl(column);
  pc::interrupt(VIDEO_INT, r);
}

void bios_write_char_at_cursor(uint8_t ch) {
  pc::Regs r;
  r.set_ah(FN_WRITE_CHAR);
  r.set_al(ch);
  r.set_bh(0);
  r.cx = 1;
  pc::interrupt(VIDEO_INT, r);
}
