// Video adapter and keyboard primitives: the adapter and its snow, the
// cursor, clearing, screen blocks, the video hook that keeps a child
// program's BIOS output in a window, the DOS console colour, the break keys,
// the local keyboard, tick waits, the multitasker and the speaker.
#include "hw/video.h"

#include <cstdio>
#include <cstring>

#include "hw/bios_calls.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/speaker.h"
#include "pc/video.h"

uint16_t crtc_port = 0;
uint16_t screen_segment = 0xB800;
uint8_t snow_free = 0;
uint8_t cursor_visible = 0;
ConfineWindow confine_window = {0, 0, 22, 79};
uint8_t hook_attribute = 7;
uint8_t console_colour = 7;
uint8_t hook_busy = 0;
uint8_t status_busy = 0;
uint8_t multitasker_present = 0;

namespace {

using bios_call::hi_lo;

constexpr uint8_t CURSOR_COLOUR_START = 6, CURSOR_COLOUR_END = 7;
constexpr uint8_t CURSOR_MONO_START = 12, CURSOR_MONO_END = 13;

// The CGA mode register value that blanks the display during block copies.
constexpr uint8_t CGA_MODE_BLANKED = 0x25;

// The string of set_dos_colour travels to DOS in the inter-application
// communication area of the BIOS data area (0040:00F0, 16 bytes), which is
// free for a program's own use.
constexpr uint16_t SCRATCH_SEGMENT = 0x0040, SCRATCH_OFFSET = 0x00F0, SCRATCH_SIZE = 16;

// Waits for the status register bits to show `want`; bounded, so an adapter
// that never shows them cannot hang the door.
constexpr int RETRACE_WAIT_LIMIT = 100000;

pc::FarPtr saved_video_vector;
pc::FarPtr saved_break_vector;

void bios_clear(uint8_t bottom_row) {
  bios_call::scroll_up(0, pc::BLANK_ATTRIBUTE, 0, 0, bottom_row, pc::SCREEN_COLUMNS - 1);
  bios_call::set_cursor(0, 0);
}

void wait_status(uint8_t mask, uint8_t want) {
  for (int i = 0; i < RETRACE_WAIT_LIMIT && (pc::port_in(pc::CGA_STATUS) & mask) != want; ++i) {
  }
}

// ---- the video hook ---------------------------------------------------------

void chain(pc::Regs& r) { pc::call_far(saved_video_vector, r); }

// Function 6 scroll of the window by one line, as the hook's own BIOS call.
void scroll_window_up() {
  hook_busy = 1;
  const ConfineWindow& w = confine_window;
  bios_call::scroll_up(1, hook_attribute, w.top, w.left, w.bottom, w.right);
  hook_busy = 0;
}

// Function 2 inside the window: left of it goes to its left column, right
// of it to the left column of the next row, above it to its top row; below
// its bottom the window scrolls and the cursor takes the bottom row's start.
void hook_set_cursor(pc::Regs& r) {
  int row = r.dh();
  int column = r.dl();
  const ConfineWindow& w = confine_window;
  if (column < w.left) {
    column = w.left;
  } else if (column > w.right) {
    column = w.left;
    ++row;
  }
  if (row < w.top) {
    row = w.top;
  } else if (row > w.bottom) {
    scroll_window_up();
    row = w.bottom;
    column = w.left;
  }
  pc::Regs c = r;
  c.set_dh(uint8_t(row));
  c.set_dl(uint8_t(column));
  chain(c);
}

void hook_scroll_up(pc::Regs& r) {
  pc::Regs c = r;
  c.cx = hi_lo(confine_window.top, confine_window.left);
  c.dx = hi_lo(confine_window.bottom, confine_window.right);
  c.set_bh(hook_attribute);
  chain(c);
}

// Teletype output: CR, LF and visible bytes move the cursor through a
// function 2 that comes back through the hook; other controls go to the BIOS.
void hook_teletype(pc::Regs& r) {
  uint8_t ch = r.al();
  pc::Regs where;
  where.ax = hi_lo(pc::VIDEO_READ_CURSOR, 0);
  chain(where);
  int row = where.dh();
  int column = where.dl();
  if (ch == '\r') {
    column = 0;
  } else if (ch == '\n') {
    ++row;
  } else if (ch >= 0x1B) {
    pc::Regs w;
    w.ax = hi_lo(pc::VIDEO_WRITE_CHAR, ch);
    w.bx = 0;
    w.cx = 1;
    chain(w);
    ++column;
  } else {
    chain(r);
    return;
  }
  bios_call::set_cursor(uint8_t(row), uint8_t(column));
}

void video_hook(pc::Regs& r) {
  if (hook_busy || status_busy) return chain(r);
  switch (r.ah()) {
    case pc::VIDEO_SET_CURSOR: return hook_set_cursor(r);
    case pc::VIDEO_SCROLL_UP: return hook_scroll_up(r);
    case pc::VIDEO_WRITE_CHAR_ATTR:
      hook_attribute = r.bl();
      return chain(r);
    case pc::VIDEO_TELETYPE: return hook_teletype(r);
    default: return chain(r);
  }
}

// Ctrl-C and Ctrl-Break: nothing happens, and DOS is told to go on.
void break_handler(pc::Regs& r) { r.set_carry(false); }

int16_t read_tick_low(bool* midnight) {
  pc::Regs r;
  r.set_ah(pc::TIME_READ_TICKS);
  pc::interrupt(pc::INT_TIME_OF_DAY, r);
  *midnight = r.al() != 0;
  return int16_t(r.dx);
}

// Reading the tick count cleared the midnight flag: put it back and let DOS
// read the time, so that DOS advances its date.
void pass_midnight_on() {
  pc::poke_byte(pc::BDA_SEGMENT, pc::BDA_MIDNIGHT_FLAG, 1);
  pc::Regs r;
  r.set_ah(pc::DOS_GET_TIME);
  pc::interrupt(pc::INT_DOS, r);
}

}  // namespace

void detect_video_adapter() {
  crtc_port = pc::peek_word(pc::BDA_SEGMENT, pc::BDA_CRTC_PORT);
  screen_segment = crtc_port == pc::CRTC_COLOUR_INDEX ? pc::COLOUR_VIDEO_SEGMENT : pc::MONO_VIDEO_SEGMENT;
  snow_free = 0;
  if (screen_segment == pc::MONO_VIDEO_SEGMENT) {
    snow_free = 1;
  } else {
    pc::Regs r = bios_call::video(hi_lo(pc::VIDEO_DISPLAY_COMBINATION, 0));
    uint8_t code = r.bl();
    if (r.al() == pc::VIDEO_DISPLAY_COMBINATION &&
        (code == pc::DCC_EGA_COLOUR || code == pc::DCC_EGA_MONO || code == pc::DCC_VGA_MONO ||
         code == pc::DCC_VGA_COLOUR))
      snow_free = 1;
  }
  // A multitasker that keeps a virtual screen answers with its buffer.
  pc::Regs shadow;
  shadow.ax = hi_lo(pc::VIDEO_SHADOW_BUFFER, 0);
  shadow.es = screen_segment;
  shadow.di = 0;
  pc::interrupt(pc::INT_VIDEO, shadow);
  screen_segment = shadow.es;
}

void show_cursor() {
  if (crtc_port == pc::CRTC_COLOUR_INDEX)
    bios_call::set_cursor_shape(CURSOR_COLOUR_START, CURSOR_COLOUR_END);
  else
    bios_call::set_cursor_shape(CURSOR_MONO_START, CURSOR_MONO_END);
  cursor_visible = 1;
  bios_call::set_cursor(local_cursor.row, local_cursor.column);
}

void hide_cursor() {
  bios_call::set_cursor_shape(pc::CURSOR_START_OFF, 0);
  cursor_visible = 0;
}

void clear_local_screen() { bios_clear(pc::SCREEN_ROWS - 1); }

void clear_text_area() { bios_clear(22); }

namespace {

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
  if (!snow_free) {
    wait_status(pc::STATUS_VERTICAL_RETRACE, pc::STATUS_VERTICAL_RETRACE);
    pc::port_out(pc::CGA_MODE_CONTROL, CGA_MODE_BLANKED);
  }
  uint16_t block = 0;
  for (uint16_t row = 0; row < height; ++row) {
    size_t bytes = size_t(width) * 2;
    if (direction == BlockCopy::save)
      std::memmove(pc::mem(segment, block), pc::mem(screen_segment, offset), bytes);
    else
      std::memmove(pc::mem(screen_segment, offset), pc::mem(segment, block), bytes);
    offset = uint16_t(offset + pc::ROW_BYTES);
    block = uint16_t(block + bytes);
  }
  if (!snow_free) pc::port_out(pc::CGA_MODE_CONTROL, pc::peek_byte(pc::BDA_SEGMENT, pc::BDA_MODE_CONTROL));
}

}  // namespace

void save_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment) {
  copy_screen_block(top, left, bottom, right, segment, BlockCopy::save);
}

void restore_screen_block(uint16_t top, uint16_t left, uint16_t bottom, uint16_t right, uint16_t segment) {
  copy_screen_block(top, left, bottom, right, segment, BlockCopy::restore);
}

void confine_video_output(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  pc::FarPtr hook = pc::install_routine(video_hook);
  // Installed twice, the hook must not chain to itself.
  if (pc::get_vector(pc::INT_VIDEO) != hook) saved_video_vector = pc::get_vector(pc::INT_VIDEO);
  pc::set_vector(pc::INT_VIDEO, hook);
  confine_window = ConfineWindow{top, left, bottom, right};
}

void release_video_output() {
  if (pc::get_vector(pc::INT_VIDEO) == pc::install_routine(video_hook))
    pc::set_vector(pc::INT_VIDEO, saved_video_vector);
  set_dos_colour(console_colour & 0x0F, (console_colour >> 4) & 0x07);
}

void set_dos_colour(int foreground, int background) {
  // ANSI colour codes by PC colour number (the PC's blue is ANSI's 4).
  static const int FOREGROUND_CODE[8] = {30, 34, 32, 36, 31, 35, 33, 37};
  static const int BACKGROUND_CODE[8] = {40, 44, 42, 46, 41, 45, 43, 47};
  foreground &= 0x0F;
  background &= 0x07;
  char text[SCRATCH_SIZE];
  std::snprintf(text, sizeof text, "\x1b[%s%d;%dm$", foreground >= 8 ? "1;" : "", FOREGROUND_CODE[foreground % 8],
                BACKGROUND_CODE[background]);
  pc::copy_to(SCRATCH_SEGMENT, SCRATCH_OFFSET, text, std::strlen(text) + 1);
  pc::Regs r;
  r.set_ah(pc::DOS_DISPLAY_STRING);
  r.ds = SCRATCH_SEGMENT;
  r.dx = SCRATCH_OFFSET;
  pc::interrupt(pc::INT_DOS, r);
  hook_attribute = uint8_t(foreground + 16 * background);
}

void save_dos_colour() {
  uint8_t row = 0, column = 0;
  bios_call::read_cursor(&row, &column);
  uint8_t under = uint8_t(bios_call::read_char_attribute());
  pc::Regs out;
  out.set_ah(pc::DOS_DISPLAY_OUTPUT);
  out.set_dl(under);
  pc::interrupt(pc::INT_DOS, out);
  bios_call::set_cursor(row, column);
  console_colour = uint8_t(bios_call::read_char_attribute() >> 8);
}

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

void delay_ticks(uint16_t count) {
  bool midnight = false;
  int16_t last = read_tick_low(&midnight);
  if (midnight) pass_midnight_on();
  while (count > 0) {
    int16_t now = read_tick_low(&midnight);
    if (midnight) pass_midnight_on();
    if (now != last) {
      last = now;
      --count;
    }
  }
}

uint16_t detect_multitasker() {
  pc::Regs r;
  r.ax = hi_lo(pc::DOS_SET_DATE, 0x01);
  r.cx = pc::MULTITASKER_PRESENCE_CX;
  r.dx = pc::MULTITASKER_PRESENCE_DX;
  pc::interrupt(pc::INT_DOS, r);
  if (r.al() == 0xFF) {
    multitasker_present = 0;
    return 0;
  }
  multitasker_present = 1;
  return r.bx;
}

void give_time_slice() {
  if (!multitasker_present) return;
  for (uint16_t ax : {pc::SLICE_BEGIN_CRITICAL, pc::SLICE_PAUSE, pc::SLICE_END_CRITICAL}) {
    pc::Regs r;
    r.ax = ax;
    pc::interrupt(pc::INT_SYSTEM, r);
  }
}

void set_session_title(const char* title) {
  // The title passes through the path slot of the transfer area, free between calls.
  constexpr size_t TITLE_MAX = 79;
  size_t n = strnlen(title, TITLE_MAX);
  pc::copy_to(TRANSFER_SEGMENT, 0, title, n);
  pc::poke_byte(TRANSFER_SEGMENT, uint16_t(n), 0);
  pc::Regs r;
  r.ax = pc::MULTIPLEX_SET_TITLE;
  r.dx = 0;
  r.es = TRANSFER_SEGMENT;
  r.di = 0;
  pc::interrupt(pc::INT_MULTIPLEX, r);
}

void speaker_tone(uint16_t frequency, uint16_t ticks) {
  // Below 19 Hz the divisor no longer fits the counter's 16 bits.
  if (frequency < 19) frequency = 19;
  uint32_t divisor = pc::PIT_HZ / frequency;
  pc::port_out(pc::PIT_COMMAND, pc::PIT_CHANNEL_2_SQUARE_WAVE);
  pc::port_out(pc::PIT_CHANNEL_2, uint8_t(divisor));
  pc::port_out(pc::PIT_CHANNEL_2, uint8_t(divisor >> 8));
  uint8_t gate = pc::port_in(pc::SYSTEM_CONTROL_B);
  pc::port_out(pc::SYSTEM_CONTROL_B, uint8_t(gate | pc::SPEAKER_TIMER_GATE | pc::SPEAKER_DATA));
  delay_ticks(ticks);
  gate = pc::port_in(pc::SYSTEM_CONTROL_B);
  pc::port_out(pc::SYSTEM_CONTROL_B, uint8_t(gate & ~(pc::SPEAKER_TIMER_GATE | pc::SPEAKER_DATA)));
}

void reset_video_state() {
  crtc_port = 0;
  screen_segment = 0xB800;
  snow_free = 0;
  cursor_visible = 0;
  confine_window = ConfineWindow{0, 0, 22, 79};
  hook_attribute = 7;
  console_colour = 7;
  hook_busy = 0;
  status_busy = 0;
  multitasker_present = 0;
  saved_video_vector = pc::FarPtr{};
  saved_break_vector = pc::FarPtr{};
}
