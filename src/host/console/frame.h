// The frame every console shows: the PC's 80x25 text screen, character and
// attribute byte pairs row by row. The door keeps its two lowest rows for the
// sysop's status line; the 23 above them are the text area that mirrors the
// caller's screen.
#pragma once

namespace host {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
constexpr int SCREEN_BYTES = SCREEN_CELLS * 2;  // character, attribute
constexpr int STATUS_ROWS = 2;
constexpr int TEXT_ROWS = SCREEN_ROWS - STATUS_ROWS;

}  // namespace host
