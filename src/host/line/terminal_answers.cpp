// Cursor position reports out of the caller's keys.
#include "host/line/terminal_answers.h"

namespace host {
namespace {

constexpr uint8_t ESC = 0x1B;

bool digit(uint8_t b) { return b >= '0' && b <= '9'; }

}  // namespace

void AnswerFilter::release(std::vector<uint8_t>& keys) {
  keys.insert(keys.end(), held_, held_ + held_size_);
  held_size_ = 0;
  state_ = State::key;
}

// Returns false with nothing changed when the byte does not fit the state, which lets step release
// the held bytes intact. ESC[12;5R takes row_ through 1 to 12 and reports row 12, column 5.
bool AnswerFilter::advance(uint8_t b, std::vector<CursorReport>& reports) {
  switch (state_) {
    case State::key:
      if (b != ESC) return false;
      state_ = State::escape;
      return true;
    case State::escape:
      if (b != '[') return false;
      state_ = State::csi;
      return true;
    case State::csi:
      if (!digit(b)) return false;
      row_ = b - '0', digits_ = 1, state_ = State::row;
      return true;
    case State::row:
      if (b == ';') {
        state_ = State::column_start;
        return true;
      }
      // A fifth digit breaks the form, so a number stays at 9999 or below and held_ never needs
      // more than its 11 bytes.
      if (!digit(b) || digits_ == DIGITS_MAX) return false;
      row_ = row_ * 10 + (b - '0'), ++digits_;
      return true;
    case State::column_start:
      if (!digit(b)) return false;
      column_ = b - '0', digits_ = 1, state_ = State::column;
      return true;
    case State::column:
      if (b == 'R') {
        reports.push_back(CursorReport{row_, column_});
        // The held bytes are dropped here, not released, so a completed report leaves nothing
        // among the keys.
        held_size_ = 0;
        state_ = State::key;
        return true;
      }
      if (!digit(b) || digits_ == DIGITS_MAX) return false;
      column_ = column_ * 10 + (b - '0'), ++digits_;
      return true;
  }
  return false;
}

void AnswerFilter::step(uint8_t b, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports) {
  State before = state_;
  if (advance(b, reports)) {
    if (state_ != State::key) held_[held_size_++] = b;
    return;
  }
  if (before == State::key) {
    keys.push_back(b);
    return;
  }
  // The byte breaks the form: what was held is keys, and the byte starts
  // again (it may begin a report itself).
  release(keys);
  // Recurses only once, since release has put the state back to key: after ESC[1, a second ESC
  // sends those three bytes to keys and is then held itself.
  step(b, keys, reports);
}

void AnswerFilter::release_short(std::vector<uint8_t>& keys) {
  if (state_ == State::escape || state_ == State::csi) release(keys);
}

void AnswerFilter::feed(const uint8_t* in, size_t n, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports) {
  for (size_t i = 0; i < n; ++i) step(in[i], keys, reports);
  // Done after the whole chunk, not per byte, so a report arriving in one read is recognised even
  // when not asking.
  if (!asking_) release_short(keys);
}

void AnswerFilter::set_asking(bool asking, std::vector<uint8_t>& keys) {
  asking_ = asking;
  if (!asking_) release_short(keys);
}

}  // namespace host
