// The scripted console of the session tests.
//
// TOMEHALL_CONSOLE=script:keys=FD,screen=PATH[,history=PATH][,tones=PATH]
//
//   keys=FD       a descriptor the test writes: keystrokes as BIOS words, two
//                 bytes each, low byte (ASCII) first, then the scan code.
//                 End of file means no more keys.
//   screen=PATH   the screen as a ScriptScreenFrame, replaced atomically
//                 (written beside and renamed) whenever it has changed at a
//                 present, and once more when the program ends.
//   history=PATH  every frame written to `screen` is also appended here, so
//                 a test can tell what the screen showed at any moment.
//   tones=PATH    each speaker tone appended as a text line "HZ MS\n".
#pragma once

#include <cstdint>

#include "host/console/frame.h"

namespace host {

struct ScriptScreenFrame {
  char magic[8];             // "THSCREEN"
  uint32_t sequence;         // 1 for the first frame written, then counting
  int32_t cursor_row;        // 0-based
  int32_t cursor_column;
  int32_t cursor_start;      // scan lines of the cursor shape
  int32_t cursor_end;
  int32_t cursor_visible;    // 0 or 1
  int32_t blink;             // 1: bit 7 blinks; 0: it is a bright background
  uint8_t cells[SCREEN_BYTES];
};

constexpr char SCRIPT_SCREEN_MAGIC[8] = {'T', 'H', 'S', 'C', 'R', 'E', 'E', 'N'};

}  // namespace host
