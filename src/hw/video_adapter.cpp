// The video adapter as the door drives it: which adapter and segment, its
// snow, the cursor shape, clearing through the BIOS and the screen blocks
// copied around a child program.
#include <cstring>

#include "hw/bios_calls.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "hw/video_parts.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/video.h"

VideoAdapter video_adapter;
uint8_t status_busy = 0;

namespace {

using bios_call::hi_lo;

constexpr uint8_t CURSOR_COLOUR_START = 6, CURSOR_COLOUR_END = 7;
constexpr uint8_t CURSOR_MONO_START = 12, CURSOR_MONO_END = 13;

// The CGA mode register value that blanks the display during block copies.
constexpr uint8_t CGA_MODE_BLANKED = 0x25;

// Waits for the status register bits to show `want`; bounded, so an adapter
// that never shows them cannot hang the door.
constexpr int RETRACE_WAIT_LIMIT = 100000;

void clear_rows(uint8_t bottom_row) {
  bios_call::clear_window(pc::BLANK_ATTRIBUTE, 0, 0, bottom_row, pc::SCREEN_COLUMNS - 1);
  bios_call::set_cursor(0, 0);
}

void wait_status(uint8_t mask, uint8_t want) {
  for (int i = 0; i < RETRACE_WAIT_LIMIT && (pc::port_in(pc::CGA_STATUS) & mask) != want; ++i) {
  }
}

enum class BlockCopy { save, restore };

void copy_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment,
                       BlockCopy direction) {
  // A rectangle that leaves the screen is cut at its edge.
  if (bottom >= pc::SCREEN_ROWS) bottom = pc::SCREEN_ROWS - 1;
  if (right >= pc::SCREEN_COLUMNS) right = pc::SCREEN_COLUMNS - 1;
  if (top > bottom || left > right) return;
  uint16_t offset = uint16_t(top * pc::ROW_BYTES + left * 2);
  uint16_t height = uint16_t(bottom - top + 1);
  uint16_t width = uint16_t(right - left + 1);
  if (!video_adapter.snow_free) {
    wait_status(pc::STATUS_VERTICAL_RETRACE, pc::STATUS_VERTICAL_RETRACE);
    pc::port_out(pc::CGA_MODE_CONTROL, CGA_MODE_BLANKED);
  }
  uint16_t block = 0;
  for (uint16_t row = 0; row < height; ++row) {
    size_t bytes = size_t(width) * 2;
    if (direction == BlockCopy::save)
      std::memmove(pc::mem(segment, block), pc::mem(video_adapter.screen_segment, offset), bytes);
    else
      std::memmove(pc::mem(video_adapter.screen_segment, offset), pc::mem(segment, block), bytes);
    offset = uint16_t(offset + pc::ROW_BYTES);
    block = uint16_t(block + bytes);
  }
  if (!video_adapter.snow_free) pc::port_out(pc::CGA_MODE_CONTROL, pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MODE_CONTROL));
}

}  // namespace

void detect_video_adapter() {
  video_adapter.crtc_port = pc::peek_word(pc::BDA_SEGMENT, pc::BDA_CRTC_PORT);
  video_adapter.screen_segment = video_adapter.crtc_port == pc::CRTC_COLOUR_INDEX ? pc::COLOUR_VIDEO_SEGMENT : pc::MONO_VIDEO_SEGMENT;
  video_adapter.snow_free = 0;
  if (video_adapter.screen_segment == pc::MONO_VIDEO_SEGMENT) {
    video_adapter.snow_free = 1;
  } else {
    pc::Regs r = bios_call::video(hi_lo(pc::VIDEO_DISPLAY_COMBINATION, 0));
    uint8_t code = r.bl();
    if (r.al() == pc::VIDEO_DISPLAY_COMBINATION &&
        (code == pc::DCC_EGA_COLOUR || code == pc::DCC_EGA_MONO || code == pc::DCC_VGA_MONO ||
         code == pc::DCC_VGA_COLOUR))
      video_adapter.snow_free = 1;
  }
  // A multitasker that keeps a virtual screen answers with its buffer.
  pc::Regs shadow;
  shadow.ax = hi_lo(pc::VIDEO_SHADOW_BUFFER, 0);
  shadow.es = video_adapter.screen_segment;
  shadow.di = 0;
  pc::interrupt(pc::INT_VIDEO, shadow);
  video_adapter.screen_segment = shadow.es;
}

void show_cursor() {
  if (video_adapter.crtc_port == pc::CRTC_COLOUR_INDEX)
    bios_call::set_cursor_shape(CURSOR_COLOUR_START, CURSOR_COLOUR_END);
  else
    bios_call::set_cursor_shape(CURSOR_MONO_START, CURSOR_MONO_END);
  video_adapter.cursor_visible = 1;
  bios_call::set_cursor(local_cursor.row, local_cursor.column);
}

void hide_cursor() {
  bios_call::set_cursor_shape(pc::CURSOR_START_OFF, 0);
  video_adapter.cursor_visible = 0;
}

void set_blink(bool blink) { bios_call::set_blink(blink); }

void clear_local_screen() { clear_rows(pc::SCREEN_ROWS - 1); }

void clear_text_area() { clear_rows(pc::TEXT_ROWS - 1); }

void save_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment) {
  copy_screen_block(top, left, bottom, right, segment, BlockCopy::save);
}

void restore_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment) {
  copy_screen_block(top, left, bottom, right, segment, BlockCopy::restore);
}

void reset_video_state() {
  video_adapter = VideoAdapter{};
  status_busy = 0;
  reset_video_hook();
  reset_break_keys();
  reset_multitasker();
}
