// iCE colours for a terminal without CTerm's switch: the door's ESC [?33h
// makes the PC's blink bit a bright background until ESC [?33l; this line
// shows it so with the bright backgrounds of today's terminals (SGR 100-107)
// and keeps the two switches, which such a terminal does not know, off it.
#include <cstring>

#include "host/line/line_backends.h"
#include "host/text/pc_attribute.h"

namespace host {
namespace {

// A sequence longer than this goes out as it came, unread.
constexpr size_t HELD_MAX = 256;

bool ice_switch(const SequenceReader& r, bool* on) {
  if (r.kind() != SequenceKind::csi || r.parameters() != "?33" || !r.intermediates().empty()) return false;
  if (r.final_byte() != 'h' && r.final_byte() != 'l') return false;
  *on = r.final_byte() == 'h';
  return true;
}

}  // namespace

IceLine::IceLine(std::unique_ptr<Line> inner, Mode mode) : FilterLine(std::move(inner)), mode_(mode) {}

void IceLine::identify_terminal(bool ansi) {
  inner_->identify_terminal(ansi);
  if (mode_ == Mode::unless_cterm && inner_->terminal().cterm) translating_ = false;
}

bool IceLine::flush_pending() {
  while (pending_at_ < pending_.size()) {
    size_t n = inner_->write(reinterpret_cast<const uint8_t*>(pending_.data()) + pending_at_,
                             pending_.size() - pending_at_);
    if (n == 0) return false;
    pending_at_ += n;
  }
  pending_.clear();
  pending_at_ = 0;
  return true;
}

void IceLine::sequence_done() {
  bool on = false;
  uint8_t before = attribute_;
  if (ice_switch(reader_, &on)) {
    ice_ = on;
  } else if (reader_.kind() == SequenceKind::csi && reader_.final_byte() == 'm' && reader_.intermediates().empty() &&
             !passing_ && pc_attribute_after_sgr(&attribute_, reader_.parameters())) {
    // The blink bit comes or goes: the whole attribute is said again, its
    // bit 7 as the background's brightness.
    if (ice_ && ((before | attribute_) & PC_BLINK)) out_ += pc_attribute_sgr(attribute_, true);
    else out_ += held_;
  } else {
    out_ += held_;
  }
  held_.clear();
  passing_ = false;
}

size_t IceLine::write(const uint8_t* buf, size_t n) {
  if (!flush_pending() || n == 0) return 0;
  if (!translating_) return inner_->write(buf, n);
  out_.clear();
  for (size_t i = 0; i < n;) {
    if (reader_.idle()) {
      // Text runs to the next ESC as it is.
      const void* esc = std::memchr(buf + i, SequenceReader::ESC, n - i);
      size_t run = esc ? size_t(static_cast<const uint8_t*>(esc) - (buf + i)) : n - i;
      out_.append(reinterpret_cast<const char*>(buf + i), run);
      i += run;
      if (i == n) break;
    }
    uint8_t b = buf[i];
    switch (reader_.feed(b)) {
      case SequenceStep::text:
        out_ += char(b);
        break;
      case SequenceStep::more:
        if (passing_) {
          out_ += char(b);
        } else if (held_.size() < HELD_MAX) {
          held_ += char(b);
        } else {
          out_ += held_;
          out_ += char(b);
          held_.clear();
          passing_ = true;
        }
        break;
      case SequenceStep::done:
        if (passing_) out_ += char(b);
        else held_ += char(b);
        sequence_done();
        break;
      case SequenceStep::undone:
        // The sequence ended unfinished before b: it goes as it came, and b
        // is read again.
        out_ += held_;
        held_.clear();
        passing_ = false;
        continue;
    }
    ++i;
  }
  pending_ = out_;
  pending_at_ = 0;
  flush_pending();
  return n;
}

}  // namespace host
