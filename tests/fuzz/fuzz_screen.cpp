// Arbitrary bytes into the local screen's ANSI interpreter. The cursor must
// stay on the 80x25 screen after every byte, and nothing may be written
// outside the screen's 4000 bytes of video memory.
//
// The first byte chooses the setting: bit 0 the caller's ANSI, bit 1 a CGA
// (retrace waits, BIOS scrolling), bit 2 the hardware cursor shown, bit 3 the
// status line writing (no scrolling below the text area).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "door/config.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/video.h"
#include "support/environment_settings.h"

namespace {

constexpr uint8_t GUARD = 0xCC;
constexpr uint32_t SCREEN_START = 0xB8000;
constexpr uint32_t SCREEN_END = SCREEN_START + pc::SCREEN_BYTES;
// Below the screen: the monochrome segment; above it: the rest of the colour segment.
constexpr uint32_t BELOW_START = 0xB0000, ABOVE_END = 0xC0000;

uint8_t* linear_ptr(uint32_t at) { return pc::mem(uint16_t(at >> 4), uint16_t(at & 0x0F)); }

void fill_guards() {
  std::memset(linear_ptr(BELOW_START), GUARD, SCREEN_START - BELOW_START);
  std::memset(linear_ptr(SCREEN_END), GUARD, ABOVE_END - SCREEN_END);
}

void check_guards() {
  const uint8_t* below = linear_ptr(BELOW_START);
  for (uint32_t i = 0; i < SCREEN_START - BELOW_START; ++i)
    if (below[i] != GUARD) std::abort();
  const uint8_t* above = linear_ptr(SCREEN_END);
  for (uint32_t i = 0; i < ABOVE_END - SCREEN_END; ++i)
    if (above[i] != GUARD) std::abort();
}

bool boot() {
  setenv("TOMEHALL_CONSOLE", "none", 1);
  pc::reset();
  return pc::install_bios() && pc::install_video(environment_settings().console) && pc::install_keyboard() && pc::install_speaker();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool booted = boot();
  if (!booted || size == 0) return 0;
  uint8_t options = data[0];

  reset_video_state();
  reset_local_screen();
  caller.local_mode = 0;
  caller.caller_ansi = options & 1;
  caller.default_colour = 7;
  init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
  if (options & 2) video_adapter.snow_free = 0;
  if (options & 4) show_cursor();
  status_busy = (options & 8) ? 1 : 0;
  fill_guards();

  for (size_t i = 1; i < size; ++i) {
    local_put_char(data[i]);
    if (local_cursor.row >= pc::SCREEN_ROWS || local_cursor.column >= pc::SCREEN_COLUMNS) std::abort();
  }
  status_busy = 0;
  check_guards();
  if (!pc::interrupts_enabled()) std::abort();
  return 0;
}
