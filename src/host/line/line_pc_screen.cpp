// What the PC's screen did by itself, done for a terminal of today: iCE
// colours without CTerm's switch (the door's ESC [?33h makes the PC's blink
// bit a bright background until ESC [?33l; this line shows it with SGR
// 100-107 and keeps the two switches off the line), and the wrap at column
// 80 on a wider terminal.
#include <algorithm>
#include <cstring>

#include "host/line/line_backends.h"
#include "host/text/cp437.h"
#include "host/text/pc_attribute.h"

namespace host {
namespace {

// A sequence longer than this goes out as it came, unread.
constexpr size_t HELD_MAX = 256;
constexpr int PC_COLUMNS = 80;
constexpr unsigned WIDTH_LOOK_WRITES = 64;
constexpr char ICE_SWITCH[] = "\x1b[?33";  // and h or l
constexpr char NEW_LINE[] = "\r\n";

// The first and second numbers of a control sequence's parameters, 0 when
// absent; false for parameters that are not plain numbers.
bool two_numbers(std::string_view p, int* first, int* second) {
  int values[2] = {0, 0}, at = 0;
  for (char c : p) {
    if (c == ';') {
      if (++at > 1) break;
    } else if (c >= '0' && c <= '9') {
      if (values[at] < 10000) values[at] = values[at] * 10 + (c - '0');
    } else {
      return false;
    }
  }
  *first = values[0];
  *second = values[1];
  return true;
}

bool ice_switch(const SequenceReader& r, bool* on) {
  if (r.kind() != SequenceKind::csi || r.parameters() != "?33" || !r.intermediates().empty()) return false;
  if (r.final_byte() != 'h' && r.final_byte() != 'l') return false;
  *on = r.final_byte() == 'h';
  return true;
}

}  // namespace

PcScreenLine::PcScreenLine(std::unique_ptr<Line> inner, Mode mode) : FilterLine(std::move(inner)), mode_(mode) {}

void PcScreenLine::identify_terminal(bool ansi) {
  inner_->identify_terminal(ansi);
  wrapping_ = inner_->terminal().columns > PC_COLUMNS;
  if (mode_ == Mode::unless_cterm && inner_->terminal().cterm) translating_ = false;
}

// Text as the terminal draws it: one column a glyph, and a new line after
// the 80th where the PC's screen starts one.
void PcScreenLine::text(const uint8_t* p, size_t n) {
  if (!wrapping_) {
    out_.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    if (pc_draws_glyph(b)) {
      // A run of glyphs up to the next control or the wrap.
      size_t run = 1;
      while (i + run < n && pc_draws_glyph(p[i + run])) ++run;
      size_t room = size_t(PC_COLUMNS - std::min(column_, PC_COLUMNS - 1));
      size_t take = std::min(run, room);
      out_.append(reinterpret_cast<const char*>(p + i), take);
      column_ += int(take);
      i += take;
      if (column_ >= PC_COLUMNS) {
        out_ += NEW_LINE;
        column_ = 0;
      }
      continue;
    }
    out_ += char(b);
    if (b == '\r') column_ = 0;
    else if (b == '\b' && column_ > 0) --column_;
    else if (b == '\t') column_ = column_ / 8 * 8 + 8;
    // The PC's tab is spaces: past the last column they wrap.
    if (column_ >= PC_COLUMNS) {
      out_ += NEW_LINE;
      column_ = 0;
    }
    ++i;
  }
}

// A cursor move of the door's: the terminal's column follows it, and a move
// right past the last column goes, as on the PC, to the next line's second.
void PcScreenLine::moved_by_sequence() {
  if (reader_.kind() != SequenceKind::csi || !reader_.intermediates().empty()) return;
  int first = 0, second = 0;
  if (!two_numbers(reader_.parameters(), &first, &second)) return;
  switch (reader_.final_byte()) {
    case 'H':
    case 'f': column_ = std::clamp(second, 1, PC_COLUMNS) - 1; break;
    case 'C':
      if (column_ + std::max(first, 1) >= PC_COLUMNS) {
        out_.resize(out_.size() - held_.size());
        out_ += NEW_LINE;
        out_ += "\x1b[C";
        column_ = 1;
      } else {
        column_ += std::max(first, 1);
      }
      break;
    case 'D': column_ = std::max(0, column_ - std::max(first, 1)); break;
    case 'G': column_ = std::clamp(first, 1, PC_COLUMNS) - 1; break;
    case 'J':
      if (first == 2) column_ = 0;  // the clear homes the cursor, on the PC and after this line
      break;
    case 's': saved_column_ = column_; break;
    case 'u': column_ = saved_column_; break;
    default: break;
  }
}

bool PcScreenLine::flush_pending() {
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

void PcScreenLine::sequence_done() {
  bool on = false;
  uint8_t before = attribute_;
  bool sgr = reader_.kind() == SequenceKind::csi && reader_.final_byte() == 'm' && reader_.intermediates().empty() &&
             reader_.whole();
  if (passing_) {
    // Out already, as it came; the colours it set are still the PC's.
    if (sgr && translating_) pc_attribute_after_sgr(&attribute_, reader_.parameters());
  } else if (ice_switch(reader_, &on)) {
    ice_ = on;
    if (!translating_) out_ += held_;
  } else if (translating_ && sgr && pc_attribute_after_sgr(&attribute_, reader_.parameters())) {
    // The blink bit comes or goes: the whole attribute is said again, its
    // bit 7 as the background's brightness.
    if (ice_ && ((before | attribute_) & PC_BLINK)) out_ += pc_attribute_sgr(attribute_, true);
    else out_ += held_;
  } else {
    out_ += held_;
    if (wrapping_) moved_by_sequence();
  }
  held_.clear();
  passing_ = false;
}

// Whole control sequences and text alone, no switch among them: true, with
// the colours they set taken. Anything else is for the byte by byte reading.
bool PcScreenLine::passes_as_it_is(const uint8_t* buf, size_t n) {
  uint8_t attribute = attribute_;
  for (size_t i = 0;;) {
    const void* esc = std::memchr(buf + i, SequenceReader::ESC, n - i);
    if (esc == nullptr) break;
    size_t start = size_t(static_cast<const uint8_t*>(esc) - buf), j = start + 1;
    if (j >= n || buf[j] != '[') return false;
    size_t parameters = ++j;
    while (j < n && buf[j] >= 0x30 && buf[j] <= 0x3F) ++j;
    size_t intermediates = j;
    while (j < n && buf[j] >= 0x20 && buf[j] <= 0x2F) ++j;
    if (j >= n || buf[j] < 0x40 || buf[j] > 0x7E) return false;
    std::string_view p(reinterpret_cast<const char*>(buf + parameters), intermediates - parameters);
    if (intermediates == j && buf[j] == 'm') pc_attribute_after_sgr(&attribute, p);
    if (p == "?33" && intermediates == j && (buf[j] == 'h' || buf[j] == 'l')) return false;
    i = j + 1;
  }
  attribute_ = attribute;
  return true;
}

size_t PcScreenLine::write(const uint8_t* buf, size_t n) {
  if (!flush_pending() || n == 0) return 0;
  // The width may come later (a telnet client tells its window when it
  // likes); it is looked at now and then, not at every write.
  if (writes_++ % WIDTH_LOOK_WRITES == 0) wrapping_ = inner_->terminal().columns > PC_COLUMNS;
  if (!translating_ && !wrapping_) return inner_->write(buf, n);
  // Outside iCE colours and the wrap the door's bytes go as they are, their
  // colours noted, unless they hold the switch or a sequence cut short.
  if (!ice_ && !wrapping_ && reader_.idle() && passes_as_it_is(buf, n)) return inner_->write(buf, n);
  out_.clear();
  for (size_t i = 0; i < n;) {
    if (reader_.idle()) {
      // Text runs to the next ESC as it is.
      const void* esc = std::memchr(buf + i, SequenceReader::ESC, n - i);
      size_t run = esc ? size_t(static_cast<const uint8_t*>(esc) - (buf + i)) : n - i;
      text(buf + i, run);
      i += run;
      if (i == n) break;
    }
    uint8_t b = buf[i];
    switch (reader_.feed(b)) {
      case SequenceStep::text:
        text(&b, 1);
        break;
      case SequenceStep::more:
        // Outside iCE colours and the wrap only the switch itself is held
        // back; every other sequence goes out as it comes.
        if (!passing_ && !ice_ && !wrapping_ && (held_.size() >= sizeof ICE_SWITCH - 1 || b != ICE_SWITCH[held_.size()])) {
          out_ += held_;
          held_.clear();
          passing_ = true;
        }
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
  // What the connection does not take now waits for the next write.
  size_t sent = out_.empty() ? 0 : inner_->write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
  if (sent < out_.size()) pending_.assign(out_, sent, std::string::npos);
  pending_at_ = 0;
  return n;
}

}  // namespace host
