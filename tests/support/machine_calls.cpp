/*
 * Packs typed arguments into register sets, raises the machine's software interrupts with them and
 * hands back the registers the services left. The BIOS and DOS helpers all end in raise(), most of
 * them with a function number in AH. DOS paths and file data pass through one scratch segment, so
 * data() has to be taken before the next read or write replaces it. boot_bios_and_dos() comes
 * before the other calls.
 */
#include "support/machine_calls.h"

#include "pc/boot.h"
#include "pc/pc_numbers.h"
#include "pc/devices/video.h"

namespace {

constexpr uint16_t hi_lo(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

pc::Regs raise(uint8_t vector, pc::Regs r) {
  pc::interrupt(vector, r);
  return r;
}

}  // namespace

bool boot_bios_and_dos() {
  // The reset comes first so that both installs start from a fresh machine; DOS is not tried when
  // the BIOS fails.
  pc::reset();
  return pc::install_bios() && pc::install_dos();
}

pc::Regs bios::video(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
  return raise(pc::INT_VIDEO, pc::Regs{.ax = ax, .bx = bx, .cx = cx, .dx = dx});
}

pc::Regs bios::video(pc::Regs r) { return raise(pc::INT_VIDEO, r); }

std::pair<int, int> bios::cursor() {
  pc::Regs r = video(hi_lo(pc::VIDEO_READ_CURSOR, 0));
  return {r.dh(), r.dl()};
}

void bios::scroll_down(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  // CX and DX carry the window's corners, row in the high byte: rows 2-10, columns 0-79 give CX
  // 0200h and DX 0A4Fh.
  video(hi_lo(pc::VIDEO_SCROLL_DOWN, lines), hi_lo(attribute, 0), hi_lo(top, left), hi_lo(bottom, right));
}

void bios::write_chars_only(uint8_t ch, uint16_t count) { video(hi_lo(pc::VIDEO_PUT_CHAR, ch), 0, count); }

pc::Regs bios::keyboard(uint16_t ax, uint16_t cx) { return raise(pc::INT_KEYBOARD, pc::Regs{.ax = ax, .cx = cx}); }

bool bios::key_waiting(uint16_t* key) {
  pc::Regs r = keyboard(hi_lo(pc::KEYBOARD_TEST, 0));
  // The zero flag means that no key waits; *key then keeps its old value.
  if (r.flags & pc::FLAG_ZERO) return false;
  if (key) *key = r.ax;
  return true;
}

bool bios::store_key(uint16_t word) { return keyboard(hi_lo(pc::KEYBOARD_STORE, 0), word).al() == 0; }

pc::Regs bios::read_ticks() { return raise(pc::INT_TIME_OF_DAY, pc::Regs{.ax = hi_lo(pc::TIME_READ_TICKS, 0)}); }

pc::Regs dos::call(pc::Regs r) { return raise(pc::INT_DOS, r); }

pc::Regs dos::path_call(uint8_t ah, uint8_t al, const std::string& path, uint16_t cx) {
  // The extra byte is the terminating NUL that ends the path for DOS. Up to 1023 characters fit
  // below DATA_OFFSET.
  pc::copy_to(SCRATCH_SEGMENT, 0, path.c_str(), path.size() + 1);
  return call(pc::Regs{.ax = hi_lo(ah, al), .cx = cx, .dx = 0, .ds = SCRATCH_SEGMENT});
}

pc::Regs dos::create(const std::string& path) { return path_call(pc::DOS_CREATE, 0, path); }
pc::Regs dos::create_new(const std::string& path) { return path_call(pc::DOS_CREATE_NEW, 0, path); }
pc::Regs dos::open(const std::string& path, uint8_t mode) { return path_call(pc::DOS_OPEN, mode, path); }
pc::Regs dos::change_dir(const std::string& path) { return path_call(pc::DOS_CHANGE_DIR, 0, path); }
pc::Regs dos::close(uint16_t handle) { return call(pc::Regs{.ax = hi_lo(pc::DOS_CLOSE, 0), .bx = handle}); }

pc::Regs dos::read(uint16_t handle, uint16_t count) {
  return call(
      pc::Regs{.ax = hi_lo(pc::DOS_READ, 0), .bx = handle, .cx = count, .dx = DATA_OFFSET, .ds = SCRATCH_SEGMENT});
}

pc::Regs dos::write(uint16_t handle, const std::string& bytes) {
  pc::copy_to(SCRATCH_SEGMENT, DATA_OFFSET, bytes.data(), bytes.size());
  return call(pc::Regs{.ax = hi_lo(pc::DOS_WRITE, 0),
                       .bx = handle,
                       .cx = uint16_t(bytes.size()),
                       .dx = DATA_OFFSET,
                       .ds = SCRATCH_SEGMENT});
}

pc::Regs dos::seek(uint16_t handle, uint8_t origin, int32_t offset) {
  // The signed offset is split into two words, high in CX: -2 becomes CX FFFFh and DX FFFEh.
  return call(pc::Regs{
      .ax = hi_lo(pc::DOS_SEEK, origin), .bx = handle, .cx = uint16_t(uint32_t(offset) >> 16), .dx = uint16_t(offset)});
}

std::string dos::data(uint16_t count) {
  // The explicit count keeps NUL bytes in the data.
  return std::string(reinterpret_cast<const char*>(pc::mem(SCRATCH_SEGMENT, DATA_OFFSET)), count);
}

void pattern_screen() {
  // A cell is a word, attribute in the high byte: row 2, column 5 lies at offset 330 and gets
  // 1F63h, a 'c'.
  for (int row = 0; row < pc::SCREEN_ROWS; ++row)
    for (int col = 0; col < pc::SCREEN_COLUMNS; ++col)
      pc::poke_word(pc::video_segment(), uint16_t((row * pc::SCREEN_COLUMNS + col) * 2),
                    uint16_t(0x1F00 | ('a' + row)));
}
