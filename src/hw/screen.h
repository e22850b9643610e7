// The local screen: an ANSI interpreter that draws straight into text video
// memory, 23 text rows above the two status rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/devices/video.h"

// The frame's rows and columns, and the text rows above the status line.
using pc::SCREEN_COLUMNS;
using pc::SCREEN_ROWS;
using pc::TEXT_ROWS;

struct ScreenPos {
  uint8_t row, column;  // 0-based
};

extern uint8_t local_attribute;
extern ScreenPos local_cursor;
extern ScreenPos saved_cursor;
// Where caller output goes besides the local screen.
enum OutputMode : uint8_t {
  OUTPUT_LOCAL = 0,  // a local session: nothing goes to the line
  OUTPUT_ANSI = 1,   // an ANSI caller gets every byte
  OUTPUT_PLAIN = 2,  // a caller without ANSI gets what the local screen shows
};
extern OutputMode output_mode;
extern uint8_t colours_enabled;

// Draws or interprets one byte: 1 when the interpreter consumed it, 0 when shown.
int local_put_char(uint8_t ch);
// Draws or interprets n bytes as local_put_char does each in turn; a run of
// printable ones is drawn at once, the hardware cursor following at its end.
void local_put_chars(const uint8_t* text, size_t n);
// Writes text on the local screen only, with ANSI forced on.
void local_put_string(const char* text);
// Where caller output goes for a caller in a local session (`local_mode`) or
// on the line, whose terminal understands ANSI (`caller_ansi`) or not.
void compute_output_mode(uint8_t local_mode, uint8_t caller_ansi);
// Takes the local screen over for a session: the cursor where the BIOS has
// it, text in `colour`, the output mode for the caller.
void init_local_screen(uint8_t local_mode, uint8_t caller_ansi, int16_t colour);
// Puts the interpreter back to its starting state (tests).
void reset_local_screen();
