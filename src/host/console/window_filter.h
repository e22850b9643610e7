// A program's terminal output kept in the window above the status line.
//
// The sysop's shell runs on a terminal of the window's height, while the
// real terminal below it keeps the status line on its last lines and the
// window as its scrolling region. What would reach past the window is made
// the window's own: a clear of the whole screen (ED 2, or ED 0 from where
// the cursor is) clears only the window's rows, a full reset or a soft one
// keeps the scrolling region, the alternate screen becomes a cleared window,
// and a scrolling region never reaches below the window. Everything else
// passes unchanged, also when a sequence is split between two pieces; a
// sequence ends where a terminal ends it (host/text/sequence_reader.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/text/sequence_reader.h"

namespace host {

class WindowFilter {
 public:
  explicit WindowFilter(int rows) : rows_(rows) {}

  // The bytes that go to the terminal for the program's next piece of output.
  std::string filter(const uint8_t* bytes, size_t n);

 private:
  void step(uint8_t b, std::string& out);
  void ground(uint8_t b, std::string& out);
  // The sequence the reader has ended, as it goes to the terminal.
  void sequence(std::string& out);
  void control_sequence(const std::string& sequence, std::string& out);
  // Each row of the window erased; the cursor comes back where it was.
  std::string clear_rows(int first) const;
  std::string back_to_cursor() const;

  int rows_;
  SequenceReader reader_;
  // The sequence being read is none the window changes: its bytes go on as
  // they come, but for a string's last ESC, which may begin what follows.
  bool passing_ = false, passing_escape_ = false;
  // The cursor as the last absolute move left it (1-based); 0 when unknown.
  int row_ = 0, column_ = 0;
};

}  // namespace host
