// The text a caller reads of the door's bytes, for the tests and the
// benchmarks that look for it.
#pragma once

#include <cstddef>
#include <string>

namespace testing_text {

// What a caller reads of the door's bytes, ESC [ ... sequences left out,
// however the bytes are cut.
class TextWithoutSequences {
 public:
  void take(const char* bytes, size_t n, std::string* text) {
    for (size_t i = 0; i < n; ++i) {
      char c = bytes[i];
      if (state_ == 0 && c == '\x1b') state_ = 1;
      else if (state_ == 1) state_ = c == '[' ? 2 : 0;
      else if (state_ == 2) state_ = (c >= 0x40 && c <= 0x7E) ? 0 : 2;
      else *text += c;
    }
  }

 private:
  int state_ = 0;  // 1 after ESC, 2 within ESC [
};

}  // namespace testing_text
