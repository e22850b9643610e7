// The PC's ANSI driver homes the cursor when it clears the screen (ESC[2J); a
// terminal of today clears without moving it. What is written for such a
// terminal follows each clear with a home.
#pragma once

#include <cstdint>

namespace host {

inline constexpr uint8_t CLEAR_SCREEN[] = {0x1B, '[', '2', 'J'};
inline constexpr uint8_t CURSOR_HOME[] = {0x1B, '[', 'H'};
inline constexpr int CLEAR_SIZE = int(sizeof CLEAR_SCREEN);

// How much of ESC[2J has been seen after `b`, given how much was before.
constexpr int clear_matched_after(int matched, uint8_t b) {
  return b == CLEAR_SCREEN[matched] ? matched + 1 : int(b == CLEAR_SCREEN[0]);
}

}  // namespace host
