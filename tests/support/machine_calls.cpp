#include "support/machine_calls.h"

#include "pc/boot.h"
#include "pc/video.h"

namespace {

constexpr uint8_t VIDEO = 0x10;
constexpr uint8_t KEYBOARD = 0x16;
constexpr uint8_t TIME = 0x1A;
constexpr uint8_t DOS = 0x21;

uint16_t hi_lo(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

pc::Regs raise(uint8_t vector, pc::Regs r) {
  pc::interrupt(vector, r);
  return r;
}

}  // namespace

bool boot_bios_and_dos() {
  pc::reset();
  return pc::install_bios() && pc::install_dos();
}

pc::Regs bios::video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  return raise(VIDEO, pc::Regs{.ax = ax, .bx = bx, .cx = cx, .dx = dx});
}

pc::Regs bios::video(pc::Regs r) { return raise(VIDEO, r); }

void bios::set_cursor(int row, int column) { video(0x0200, 0, 0, hi_lo(uint8_t(row), uint8_t(column))); }

std::pair<int, int> bios::cursor() {
  pc::Regs r = video(0x0300);
  return {r.dh(), r.dl()};
}

void bios::set_cursor_shape(uint8_t start_line, uint8_t end_line) { video(0x0100, 0, hi_lo(start_line, end_line)); }

void bios::teletype(uint8_t ch) { video(hi_lo(0x0E, ch)); }

void bios::scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  video(hi_lo(0x06, lines), hi_lo(attribute, 0), hi_lo(top, left), hi_lo(bottom, right));
}

void bios::scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  video(hi_lo(0x07, lines), hi_lo(attribute, 0), hi_lo(top, left), hi_lo(bottom, right));
}

void bios::write_chars(uint8_t ch, uint8_t attribute, uint16_t count) { video(hi_lo(0x09, ch), attribute, count); }

void bios::write_chars_only(uint8_t ch, uint16_t count) { video(hi_lo(0x0A, ch), 0, count); }

pc::Regs bios::keyboard(uint16_t ax, uint16_t cx) { return raise(KEYBOARD, pc::Regs{.ax = ax, .cx = cx}); }

bool bios::key_waiting(uint16_t* key) {
  pc::Regs r = keyboard(0x0100);
  bool waiting = (r.flags & pc::FLAG_ZERO) == 0;
  if (waiting && key) *key = r.ax;
  return waiting;
}

uint16_t bios::read_key() { return keyboard(0x0000).ax; }

bool bios::store_key(uint16_t word) { return keyboard(0x0500, word).al() == 0; }

pc::Regs bios::read_ticks() { return raise(TIME, pc::Regs{}); }

pc::Regs dos::call(pc::Regs r) { return raise(DOS, r); }

pc::Regs dos::path_call(uint8_t ah, uint8_t al, const std::string& path, uint16_t cx) {
  pc::copy_to(SCRATCH_SEGMENT, 0, path.c_str(), path.size() + 1);
  return call(pc::Regs{.ax = hi_lo(ah, al), .cx = cx, .dx = 0, .ds = SCRATCH_SEGMENT});
}

pc::Regs dos::create(const std::string& path) { return path_call(0x3C, 0, path); }
pc::Regs dos::create_new(const std::string& path) { return path_call(0x5B, 0, path); }
pc::Regs dos::open(const std::string& path, uint8_t mode) { return path_call(0x3D, mode, path); }
pc::Regs dos::change_dir(const std::string& path) { return path_call(0x3B, 0, path); }
pc::Regs dos::close(uint16_t handle) { return call(pc::Regs{.ax = hi_lo(0x3E, 0), .bx = handle}); }

pc::Regs dos::read(uint16_t handle, uint16_t count) {
  return call(pc::Regs{.ax = hi_lo(0x3F, 0), .bx = handle, .cx = count, .dx = DATA_OFFSET, .ds = SCRATCH_SEGMENT});
}

pc::Regs dos::write(uint16_t handle, const std::string& bytes) {
  pc::copy_to(SCRATCH_SEGMENT, DATA_OFFSET, bytes.data(), bytes.size());
  return call(pc::Regs{
      .ax = hi_lo(0x40, 0), .bx = handle, .cx = uint16_t(bytes.size()), .dx = DATA_OFFSET, .ds = SCRATCH_SEGMENT});
}

pc::Regs dos::seek(uint16_t handle, uint8_t origin, int32_t offset) {
  return call(pc::Regs{
      .ax = hi_lo(0x42, origin), .bx = handle, .cx = uint16_t(uint32_t(offset) >> 16), .dx = uint16_t(offset)});
}

std::string dos::data(uint16_t count) {
  return std::string(reinterpret_cast<const char*>(pc::mem(SCRATCH_SEGMENT, DATA_OFFSET)), count);
}

void pattern_screen() {
  for (int row = 0; row < pc::SCREEN_ROWS; ++row)
    for (int col = 0; col < pc::SCREEN_COLUMNS; ++col)
      pc::poke_word(pc::video_segment(), uint16_t((row * pc::SCREEN_COLUMNS + col) * 2),
                    uint16_t(0x1F00 | ('a' + row)));
}
