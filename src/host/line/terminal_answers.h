// The terminal's answers in what the caller sends: cursor position reports
// (ESC [ row ; column R) and device attributes (ESC [ ? ... c, and CTerm's
// ESC [ = ... c) taken out of the keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/text/sequence_reader.h"

namespace host {

struct CursorReport {
  int row = 0, column = 0;  // 1-based, as the terminal reports them
};

// Splits the caller's bytes into keys and cursor reports, in order. A
// sequence cut off at the end of what came is held for the rest while the
// door is asking; afterwards only once it has a digit (ESC and ESC[ alone are
// keys a caller types), so a late answer is still taken out and an Escape
// key is never held back. A sequence that can be no report goes to the keys
// as it comes. Holds a few bytes at most.
class AnswerFilter {
 public:
  static constexpr int DIGITS_MAX = 4;

  void feed(const uint8_t* in, size_t n, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports);
  // The asking starts or ends; at its end a held ESC or ESC[ becomes keys.
  void set_asking(bool asking, std::vector<uint8_t>& keys);
  // The parameters of the last device attributes answer ("?1;2", "=67;84;...");
  // empty while none has come.
  const std::string& device_attributes() const { return attributes_; }

 private:
  void step(uint8_t b, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports);
  void release(std::vector<uint8_t>& keys);
  bool may_be_report() const;
  bool report(CursorReport* at) const;
  bool attributes();
  void release_short(std::vector<uint8_t>& keys);

  SequenceReader reader_;
  bool passing_ = false;  // the sequence being read is no report: its bytes are keys
  bool passing_escape_ = false;  // and its last byte, ESC, is not handed on yet
  bool asking_ = false;
  std::string attributes_;
};

}  // namespace host
