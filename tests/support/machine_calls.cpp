#include "support/machine_calls.h"

#include "pc/boot.h"
#include "pc/video.h"

namespace {

constexpr uint8_t VIDEO = 0x10;
constexpr uint8_t KEYBOARD = 0x16;
constexpr uint8_t TIME = 0x1A;
constexpr uint8_t DOS = 0x21;

uint16_t hi_lo(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

pc::Regs call(uint8_t vector, pc::Regs r) {
  pc::interrupt(vector, r);
  return r;
}

}  // namespace

bool boot_bios_and_dos() {
  pc::reset();
  return pc::install_bios() && pc::install_dos();
}

pc::Regs video_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  return call(VIDEO, pc::Regs{.ax = ax, .bx = bx, .cx = cx, .dx = dx});
}

pc::Regs video_call(pc::Regs r) { return call(VIDEO, r); }

void bios_set_cursor(int row, int column) { video_call(0x0200, 0, 0, hi_lo(uint8_t(row), uint8_t(column))); }

std::pair<int, int> bios_cursor() {
  pc::Regs r = video_call(0x0300);
  return {r.dh(), r.dl()};
}

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
  video_call(0x0100, 0, hi_lo(start_line, end_line));
}

void bios_teletype(uint8_t ch) { video_call(hi_lo(0x0E, ch)); }

void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  video_call(hi_lo(0x06, lines), hi_lo(attribute, 0), hi_lo(top, left), hi_lo(bottom, right));
}

void bios_scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  video_call(hi_lo(0x07, lines), hi_lo(attribute, 0), hi_lo(top, left), hi_lo(bottom, right));
}

void bios_write_chars(uint8_t ch, uint8_t attribute, uint16_t count) {
  video_call(hi_lo(0x09, ch), attribute, count);
}

void bios_write_chars_only(uint8_t ch, uint16_t count) { video_call(hi_lo(0x0A, ch), 0, count); }

pc::Regs keyboard_call(uint16_t ax, uint16_t cx) { return call(KEYBOARD, pc::Regs{.ax = ax, .cx = cx}); }

bool bios_key_waiting(uint16_t* key) {
  pc::Regs r = keyboard_call(0x0100);
  bool waiting = (r.flags & pc::FLAG_ZERO) == 0;
  if (waiting && key) *key = r.ax;
  return waiting;
}

uint16_t bios_read_key() { return keyboard_call(0x0000).ax; }

bool bios_store_key(uint16_t word) { return keyboard_call(0x0500, word).al() == 0; }

pc::Regs bios_read_ticks() { return call(TIME, pc::Regs{}); }

pc::Regs dos_call(pc::Regs r) { return call(DOS, r); }

void pattern_screen() {
  for (int row = 0; row < pc::SCREEN_ROWS; ++row)
    for (int col = 0; col < pc::SCREEN_COLUMNS; ++col)
      pc::poke_word(pc::video_segment(), uint16_t((row * pc::SCREEN_COLUMNS + col) * 2),
                    uint16_t(0x1F00 | ('a' + row)));
}
