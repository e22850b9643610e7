// The local keyboard through the BIOS, and the break keys made harmless.
#include "hw/bios_calls.h"
#include "hw/local_keyboard.h"
#include "hw/video_parts.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"

namespace {

pc::FarPtr saved_break_vector;

// Ctrl-C and Ctrl-Break: nothing happens, and DOS is told to go on.
void break_handler(pc::Regs& r) { r.set_carry(false); }

}  // namespace

void hook_break_keys() {
  pc::FarPtr handler = pc::install_routine(break_handler);
  if (pc::get_vector(pc::INT_CTRL_BREAK) != handler) saved_break_vector = pc::get_vector(pc::INT_CTRL_BREAK);
  pc::set_vector(pc::INT_CTRL_C, handler);
  pc::set_vector(pc::INT_CTRL_BREAK, handler);
}

void unhook_break_keys() {
  if (pc::get_vector(pc::INT_CTRL_BREAK) == pc::install_routine(break_handler))
    pc::set_vector(pc::INT_CTRL_BREAK, saved_break_vector);
}

int bios_key_waiting(uint8_t* scan, uint8_t* ascii) {
  uint8_t s = 0, a = 0;
  if (!bios_call::key_waiting(&s, &a)) return 0;
  if (scan) *scan = s;
  if (ascii) *ascii = a;
  return 1;
}

int16_t read_local_key() {
  uint16_t key = bios_call::read_key();
  uint8_t ascii = uint8_t(key), scan = uint8_t(key >> 8);
  if (ascii != 0) return ascii;
  return int16_t(0x100 + scan);
}

void reset_break_keys() { saved_break_vector = pc::FarPtr{}; }
