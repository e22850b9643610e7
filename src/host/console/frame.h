// The frame every console shows: the PC's 80x25 text screen, character and
// attribute byte pairs row by row. The door keeps its two lowest rows for the
// sysop's status line; the 23 above them are the text area that mirrors the
// caller's screen.
#pragma once

#include <cstdint>

namespace host {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
constexpr int SCREEN_BYTES = SCREEN_CELLS * 2;  // character, attribute
constexpr int STATUS_ROWS = 2;
constexpr int TEXT_ROWS = SCREEN_ROWS - STATUS_ROWS;

struct CursorState {
  int row, column;       // 0-based
  int start, end;        // scan lines of the cursor shape
  bool visible;
  // The adapter's use of attribute bit 7: blinking, or (false) a bright
  // background, the sixteen backgrounds of iCE colours.
  bool blink = true;
};

// The screen as the machine holds it now, for a console that must draw it
// outside the presentation rate (before it hands the terminal to a program).
using FrameSource = void (*)(const uint8_t** cells, CursorState* cursor);
void set_frame_source(FrameSource source);
FrameSource frame_source();
// Asks the frame source for the screen now: true with cells and cursor filled
// when it has one; false (cells null) when there is none.
bool current_frame(const uint8_t** cells, CursorState* cursor);

}  // namespace host
