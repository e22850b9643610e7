// The video hook that keeps a child program's BIOS output in a window of
// the local screen, and the DOS console colour around it.
#include <cstdio>
#include <cstring>

#include "hw/bios_calls.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"
#include "hw/video_parts.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/video.h"

VideoHook hook_state;

namespace {

using bios_call::hi_lo;

// The string of set_dos_colour travels to DOS in the inter-application
// communication area of the BIOS data area, which is free for a program's
// own use.
constexpr uint16_t SCRATCH_SEGMENT = pc::BDA_SEGMENT, SCRATCH_OFFSET = pc::BDA_INTRA_APPLICATION,
                   SCRATCH_SIZE = pc::BDA_INTRA_APPLICATION_SIZE;

pc::FarPtr saved_video_vector;

void chain(pc::Regs& r) { pc::call_far(saved_video_vector, r); }

// Function 6 scroll of the window by one line, as the hook's own BIOS call.
void scroll_window_up() {
  hook_state.hook_busy = 1;
  const ConfineWindow& w = hook_state.confine_window;
  bios_call::scroll_up(1, hook_state.hook_attribute, w.top, w.left, w.bottom, w.right);
  hook_state.hook_busy = 0;
}

// Function 2 inside the window: left of it goes to its left column, right
// of it to the left column of the next row, above it to its top row; below
// its bottom the window scrolls and the cursor takes the bottom row's start.
void hook_set_cursor(pc::Regs& r) {
  int row = r.dh();
  int column = r.dl();
  const ConfineWindow& w = hook_state.confine_window;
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

// Functions 6 and 7: whatever rectangle is asked for, the window scrolls
// (and, with 0 lines, is cleared).
void hook_scroll(pc::Regs& r) {
  pc::Regs c = r;
  c.cx = hi_lo(hook_state.confine_window.top, hook_state.confine_window.left);
  c.dx = hi_lo(hook_state.confine_window.bottom, hook_state.confine_window.right);
  c.set_bh(hook_state.hook_attribute);
  chain(c);
}

// Function 0: a new text mode clears the screen and homes the cursor; in the
// window, only the window is cleared and the cursor goes to its corner.
void hook_set_mode(pc::Regs& r) {
  pc::Regs c = r;
  c.set_al(uint8_t(r.al() | pc::VIDEO_MODE_KEEP_SCREEN));
  chain(c);
  hook_state.hook_busy = 1;
  const ConfineWindow& w = hook_state.confine_window;
  bios_call::scroll_up(0, hook_state.hook_attribute, w.top, w.left, w.bottom, w.right);
  bios_call::set_cursor(w.top, w.left);
  hook_state.hook_busy = 0;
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
    w.ax = hi_lo(pc::VIDEO_PUT_CHAR, ch);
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
  if (hook_state.hook_busy || status_busy) return chain(r);
  switch (r.ah()) {
    case pc::VIDEO_SET_MODE: return hook_set_mode(r);
    case pc::VIDEO_SET_CURSOR: return hook_set_cursor(r);
    case pc::VIDEO_SCROLL_UP:
    case pc::VIDEO_SCROLL_DOWN: return hook_scroll(r);
    case pc::VIDEO_PUT_CHAR_ATTR:
      hook_state.hook_attribute = r.bl();
      return chain(r);
    case pc::VIDEO_TELETYPE: return hook_teletype(r);
    default: return chain(r);
  }
}

}  // namespace

void confine_video_output(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
  pc::FarPtr hook = pc::install_routine(video_hook);
  // Installed twice, the hook must not chain to itself.
  if (pc::get_vector(pc::INT_VIDEO) != hook) saved_video_vector = pc::get_vector(pc::INT_VIDEO);
  pc::set_vector(pc::INT_VIDEO, hook);
  hook_state.confine_window = ConfineWindow{top, left, bottom, right};
}

void release_video_output() {
  if (pc::get_vector(pc::INT_VIDEO) == pc::install_routine(video_hook))
    pc::set_vector(pc::INT_VIDEO, saved_video_vector);
  set_dos_colour(hook_state.console_colour & 0x0F, (hook_state.console_colour >> 4) & 0x07);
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
  hook_state.hook_attribute = uint8_t(foreground + 16 * background);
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
  hook_state.console_colour = uint8_t(bios_call::read_char_attribute() >> 8);
}

void reset_video_hook() {
  hook_state = VideoHook{};
  saved_video_vector = pc::FarPtr{};
}
