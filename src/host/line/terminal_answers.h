// The terminal's answers in what the caller sends: cursor position reports
// (ESC [ row ; column R) taken out of the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct CursorReport {
  int row = 0, column = 0;  // 1-based, as the terminal reports them
};

// Splits the caller's bytes into keys and cursor reports, in order. A
// sequence cut off at the end of what came is held for the rest while the
// door is asking; afterwards only once it has a digit (ESC and ESC[ alone are
// keys a caller types), so a late answer is still taken out and an Escape
// key is never held back. Holds a few bytes at most.
class AnswerFilter {
 public:
  static constexpr int DIGITS_MAX = 4;

  void feed(const uint8_t* in, size_t n, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports);
  // The asking starts or ends; at its end a held ESC or ESC[ becomes keys.
  void set_asking(bool asking, std::vector<uint8_t>& keys);

 private:
  enum class State : uint8_t { key, escape, csi, row, column_start, column };
  void release(std::vector<uint8_t>& keys);
  bool advance(uint8_t b, std::vector<CursorReport>& reports);
  void step(uint8_t b, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports);
  void release_short(std::vector<uint8_t>& keys);

  State state_ = State::key;
  uint8_t held_[3 + 2 * DIGITS_MAX] = {};  // ESC [ row ; column
  size_t held_size_ = 0;
  int row_ = 0, column_ = 0, digits_ = 0;
  bool asking_ = false;
};

}  // namespace host
