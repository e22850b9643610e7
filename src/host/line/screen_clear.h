// The PC's ANSI driver homes the cursor when it clears the screen (ESC[2J); a
// terminal of today clears without moving it. What is written for such a
// terminal follows each clear with a home.
#pragma once

#include <cstdint>

#include "host/text/sequence_reader.h"

namespace host {

inline constexpr uint8_t CLEAR_SCREEN[] = {0x1B, '[', '2', 'J'};
inline constexpr uint8_t CURSOR_HOME[] = {0x1B, '[', 'H'};
inline constexpr int CLEAR_SIZE = int(sizeof CLEAR_SCREEN);

// The clears in the door's bytes, read as the terminal reads them, however
// the bytes are cut between writes. A small value: a writer may try a byte
// on a copy and keep the copy only once the byte is sent.
class ScreenClearMatcher {
 public:
  // True when `b` ends a clear of the screen.
  bool after(uint8_t b) {
    SequenceStep step = reader_.feed(b);
    if (step == SequenceStep::undone) step = reader_.feed(b);
    return step == SequenceStep::done && reader_.kind() == SequenceKind::csi && reader_.final_byte() == 'J' &&
           reader_.parameters() == "2" && reader_.intermediates().empty();
  }
  // Outside any sequence: a byte other than ESC needs no look.
  bool idle() const { return reader_.idle(); }

 private:
  SequenceReader reader_;
};

}  // namespace host
