// The caller's keys: key sequences read as one key, a lone ESC after a short
// wait.
#include "host/line/caller_keys.h"

#include <algorithm>

namespace host {
namespace {

constexpr uint8_t DEL = 0x7F, BACKSPACE = 0x08;
// The key the door takes without a result (a received NUL is no key).
constexpr uint8_t KEY_WITHOUT_RESULT = 0x00;
constexpr size_t RAW_READ_MAX = 4096;
// Keys waiting here at most: those of a read and a sequence let go, many
// times over.
constexpr size_t READY_MAX = 2 * RAW_READ_MAX;

}  // namespace

void CallerKeys::add(uint8_t b) { ready_.push_back(b == DEL ? BACKSPACE : b); }

void CallerKeys::let_go() {
  for (char c : reader_.bytes()) add(uint8_t(c));
}

void CallerKeys::take(uint8_t b) {
  SequenceStep step = reader_.feed(b);
  if (step == SequenceStep::undone) {
    let_go();
    step = reader_.feed(b);
  }
  switch (step) {
    case SequenceStep::text: add(b); return;
    case SequenceStep::more:
      // Only ESC, and ESC [ or ESC O with what a key puts in them, is held;
      // a control string, or a sequence longer than any key's, is no key.
      if (reader_.whole() && (reader_.kind() == SequenceKind::escape || reader_.kind() == SequenceKind::csi ||
                              reader_.kind() == SequenceKind::ss3)) {
        return;
      }
      let_go();
      if (!reader_.whole()) add(b);  // the byte past those kept
      reader_.reset();
      return;
    case SequenceStep::done:
      if (reader_.kind() == SequenceKind::csi || reader_.kind() == SequenceKind::ss3) {
        ready_.push_back(KEY_WITHOUT_RESULT);
      } else {
        let_go();  // ESC and a letter (Alt and a key on some terminals) are two keys
      }
      return;
    case SequenceStep::undone: return;
  }
}

size_t CallerKeys::hand_over(uint8_t* buf, size_t max) {
  size_t n = std::min(max, ready_.size() - ready_at_);
  std::copy_n(ready_.begin() + long(ready_at_), n, buf);
  ready_at_ += n;
  if (ready_at_ == ready_.size()) {
    ready_.clear();
    ready_at_ = 0;
  }
  return n;
}

size_t CallerKeys::read(Line& from, uint8_t* buf, size_t max, int64_t now_us) {
  // No more is read than the reader may take, less what waits here already,
  // so a line's own flow control still holds; but the rest of a sequence
  // held back is read a byte at a time, so it can end before its wait does.
  size_t waiting = ready_.size() - ready_at_;
  size_t room = waiting < max ? max - waiting : !reader_.idle() && waiting < READY_MAX ? 1 : 0;
  uint8_t raw[RAW_READ_MAX];
  size_t n = room > 0 ? from.read(raw, std::min(room, sizeof raw)) : 0;
  for (size_t i = 0; i < n; ++i) take(raw[i]);
  if (!reader_.idle()) {
    if (n > 0) held_since_us_ = now_us;
    if (now_us - held_since_us_ < ESC_WAIT_US) {
      // What came with the start of a sequence waits with it, so the keys
      // reach the door together, as they were sent.
      return 0;
    }
    let_go();
    reader_.reset();
  }
  return hand_over(buf, max);
}

int CallerKeys::wait_limit_ms(int64_t now_us) const {
  if (reader_.idle()) return ready_at_ < ready_.size() ? 0 : -1;
  int64_t left_us = held_since_us_ + ESC_WAIT_US - now_us;
  return left_us <= 0 ? 0 : int((left_us + 999) / 1000);
}

}  // namespace host
