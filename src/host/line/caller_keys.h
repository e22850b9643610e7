// The caller's keys as the door reads them. Today's terminals send a cursor
// or function key as a sequence (ESC [ A, ESC O P, ESC [ 1 5 ~, with
// modifiers ESC [ 1 ; 5 A): each reaches the door as one key that it
// consumes without a result, a NUL, however its bytes are cut between reads.
// An ESC that begins no such sequence is the caller's Escape key: at once
// when the next byte says so, else once nothing has followed it for
// ESC_WAIT_US; the keys sent with it wait with it. Every other byte comes as it was typed, but DEL, which
// today's terminals send for Backspace, is the PC's Backspace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/line/line.h"
#include "host/text/sequence_reader.h"

namespace host {

class CallerKeys {
 public:
  // Long enough for a key's bytes cut between two packets or a slow modem's
  // characters, short enough that an Escape alone feels immediate.
  static constexpr int64_t ESC_WAIT_US = 100'000;

  // Up to `max` keys into `buf` from what `from` has now.
  size_t read(Line& from, uint8_t* buf, size_t max, int64_t now_us);
  // How soon read() must be called again though the line has nothing new:
  // the rest of ESC_WAIT_US with a sequence's start held, 0 with keys
  // ready here, -1 otherwise.
  int wait_limit_ms(int64_t now_us) const;

 private:
  void take(uint8_t b);
  void let_go();  // the held bytes, as typed
  void add(uint8_t b);
  size_t hand_over(uint8_t* buf, size_t max);

  SequenceReader reader_;
  std::vector<uint8_t> ready_;  // keys not handed over yet
  size_t ready_at_ = 0;
  int64_t held_since_us_ = 0;
};

}  // namespace host
