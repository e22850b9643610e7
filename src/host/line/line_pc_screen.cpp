// What the PC's screen did by itself, done for a terminal of today: iCE
// colours without CTerm's switch (the door's ESC [?33h makes the PC's blink
// bit a bright background until ESC [?33l; this line shows it with SGR
// 100-107 and keeps the two switches off the line), the wrap at column 80
// where the terminal does not wrap as the PC does, and the PC's clears.
#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/line/line_backends.h"
#include "host/text/cp437.h"
#include "host/text/pc_attribute.h"

namespace host {
namespace {

// A sequence longer than this goes out as it came, unread.
constexpr size_t HELD_MAX = 256;
constexpr int PC_COLUMNS = 80;
constexpr unsigned WIDTH_LOOK_WRITES = 64;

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

// How many of the first n bytes come before the first control (below 20h).
size_t before_control(const uint8_t* p, size_t n) {
  size_t k = 0;
#if defined(__SSE2__)
  // Sixteen at a time: a byte from 20h up is its own maximum with 20h.
  const __m128i space = _mm_set1_epi8(0x20);
  for (; k + 16 <= n; k += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    unsigned above = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, space), bytes)));
    if (above != 0xFFFF) return k + size_t(std::countr_one(above));
  }
#endif
  while (k < n && p[k] >= 0x20) ++k;
  return k;
}

// How many bytes of text the terminal shows as the PC's screen does from
// `*column`, which it moves on: all of them, or those before a glyph in the
// last column or a tab past the last stop (where the PC's screen wraps), a
// form feed (where it clears), or a line feed in a `coloured` background
// (where the terminal may scroll in it).
size_t text_as_on_the_pc(const uint8_t* p, size_t n, int* column, bool coloured) {
  int c = *column;
  size_t i = 0;
  while (i < n) {
    size_t run = before_control(p + i, n - i);
    size_t room = size_t(PC_COLUMNS - 1 - c);
    if (run > room) {
      *column = PC_COLUMNS - 1;
      return i + room;
    }
    c += int(run);
    i += run;
    if (i == n) break;
    uint8_t b = p[i];
    if (b == '\r') {
      c = 0;
    } else if (b == '\b') {
      c = std::max(c - 1, 0);
    } else if (b == '\t') {
      if (c / 8 * 8 + 8 >= PC_COLUMNS) break;
      c = c / 8 * 8 + 8;
    } else if (b == '\f' || (b == '\n' && coloured)) {
      break;
    } else if (b != '\n' && pc_draws_glyph(b)) {
      if (c + 1 >= PC_COLUMNS) break;
      ++c;
    }
    ++i;
  }
  *column = c;
  return i;
}

// The column after a control sequence of the door's that moves the cursor
// (`final` and its parameters, without intermediates), as on the PC; false
// where the terminal would go elsewhere: a move right past the last column
// (the PC goes to the next row's second column), a column past the PC's
// last (the PC stops at it).
bool column_after_move(uint8_t final, std::string_view parameters, int* column, int* saved) {
  int first = 0, second = 0;
  if (!two_numbers(parameters, &first, &second)) return true;
  switch (final) {
    case 'H':
    case 'f':
      if (second > PC_COLUMNS) return false;
      *column = std::max(second, 1) - 1;
      return true;
    case 'C':
      if (*column + std::max(first, 1) >= PC_COLUMNS) return false;
      *column += std::max(first, 1);
      return true;
    case 'D': *column = std::max(0, *column - std::max(first, 1)); return true;
    case 'G':
      if (first > PC_COLUMNS) return false;
      *column = std::max(first, 1) - 1;
      return true;
    case 'J': *column = 0; return true;  // the clear homes the cursor, on the PC and after this line
    case 's': *saved = *column; return true;
    case 'u': *column = *saved; return true;
    default: return true;
  }
}

// Whether a blank cell of the attribute is not black: its background, or
// with iCE colours its bright black.
bool background_shown(uint8_t attribute, bool ice) {
  return (attribute & 0x70) != 0 || (ice && (attribute & PC_BLINK) != 0);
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
  ansi_ = ansi;
  // The UTF-8 line below homes the cursor after each clear itself.
  homes_ = !inner_->terminal().utf8;
  wrapping_ = keeps_wrap();
  if (mode_ == Mode::as_asked && inner_->terminal().cterm) translating_ = false;
}

// Wider than the PC's screen, the terminal wraps later than the PC; at 80
// columns (or a width not told, taken as 80) one that holds the cursor at the
// last column wraps at the next glyph, where the PC has gone on to the next
// row already, and a line end after a full row gives no empty row. Narrower,
// it wraps before the PC, and the line can do nothing for it.
bool PcScreenLine::keeps_wrap() {
  TerminalInfo info = inner_->terminal();
  if (info.columns > PC_COLUMNS) return true;
  if (info.columns != 0 && info.columns != PC_COLUMNS) return false;
  return mode_ == Mode::terminal_of_today || info.holds_at_edge;
}

// Text as the terminal draws it: one column a glyph, and a new line after
// the 80th where the PC's screen starts one.
void PcScreenLine::text(const uint8_t* p, size_t n) {
  if (!wrapping_) {
    for (size_t i = 0; i < n;) {
      const void* feed = ansi_ ? std::memchr(p + i, '\f', n - i) : nullptr;
      size_t run = feed ? size_t(static_cast<const uint8_t*>(feed) - (p + i)) : n - i;
      out_.append(reinterpret_cast<const char*>(p + i), run);
      i += run;
      if (feed) {
        clear_screen();
        ++i;
      }
    }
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
        new_line();
        column_ = 0;
      }
      continue;
    }
    ++i;
    if (b == '\f') {
      if (ansi_) clear_screen();
      else out_ += char(b);
      column_ = 0;
      continue;
    }
    if (b == '\n') {
      line_feed();
      continue;
    }
    out_ += char(b);
    if (b == '\r') column_ = 0;
    else if (b == '\b' && column_ > 0) --column_;
    else if (b == '\t') column_ = column_ / 8 * 8 + 8;
    // The PC's tab is spaces: past the last column they wrap.
    if (column_ >= PC_COLUMNS) {
      new_line();
      column_ = 0;
    }
  }
}


// The PC scrolls in a row of light grey on black whatever the colour; a
// terminal of today scrolls in one of the current background, and at a line
// feed in the last row a coloured one bleeds into the next. Where the line
// keeps the PC's wrap it knows the terminal does so.
void PcScreenLine::line_feed() {
  if (!background_shown(attribute_, ice_)) {
    out_ += '\n';
    return;
  }
  out_ += "\x1b[0m\n";
  out_ += colours_again();
}

// The SGR that sets the PC's colours again after a reset, kept for the
// attribute it was made for: art says one colour for many lines.
const std::string& PcScreenLine::colours_again() {
  int key = attribute_ | (ice_ && translating_ ? 0x100 : 0);
  if (key != colours_again_for_) {
    colours_again_ = pc_attribute_sgr(attribute_, ice_ && translating_);
    colours_again_for_ = key;
  }
  return colours_again_;
}

void PcScreenLine::new_line() {
  out_ += '\r';
  line_feed();
}

// The PC clears the screen in light grey on black, whatever the colour, and
// keeps the colour for what comes after; a terminal clears in the current
// background. The PC's clear homes the cursor, as a BBS terminal's does and
// a terminal of today's does not.
void PcScreenLine::clear_screen() {
  bool coloured = background_shown(attribute_, ice_);
  if (coloured) out_ += "\x1b[0m";
  out_ += "\x1b[2J";
  if (homes_) out_ += "\x1b[H";
  if (coloured) out_ += colours_again();
}

// A clear of the screen or an erase in the line that a terminal does another
// way than the PC: said as the PC does it, and true.
bool PcScreenLine::erased_as_the_pc() {
  if (reader_.kind() != SequenceKind::csi || !reader_.intermediates().empty() || !reader_.whole()) return false;
  std::string_view p = reader_.parameters();
  int first = 0, second = 0;
  if (!two_numbers(p, &first, &second)) return false;
  if (reader_.final_byte() == 'J') {
    if (p == "2" && !background_shown(attribute_, ice_) && !homes_) return false;
    clear_screen();
    return true;
  }
  if (reader_.final_byte() == 'K') {
    if (p.empty() || p == "0") return false;
    out_ += "\x1b[K";
    return true;
  }
  return false;
}

// A cursor move of the door's: the terminal's column follows it, and a move
// right past the last column goes, as on the PC, to the next line's second;
// a column past the PC's last is its last.
void PcScreenLine::moved_by_sequence() {
  if (reader_.kind() != SequenceKind::csi || !reader_.intermediates().empty()) return;
  if (column_after_move(reader_.final_byte(), reader_.parameters(), &column_, &saved_column_)) return;
  int first = 0, second = 0;
  two_numbers(reader_.parameters(), &first, &second);
  out_.resize(out_.size() - held_.size());
  switch (reader_.final_byte()) {
    case 'C':
      new_line();
      out_ += "\x1b[C";
      column_ = 1;
      break;
    case 'G': out_ += "\x1b[80G"; column_ = PC_COLUMNS - 1; break;
    default:  // H and f
      out_ += "\x1b[" + std::to_string(std::max(first, 1)) + ";80" + char(reader_.final_byte());
      column_ = PC_COLUMNS - 1;
      break;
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
    if (sgr) pc_attribute_after_sgr(&attribute_, reader_.parameters());
  } else if (ice_switch(reader_, &on)) {
    ice_ = on;
    if (!translating_) out_ += held_;
  } else if (sgr && pc_attribute_after_sgr(&attribute_, reader_.parameters())) {
    // The blink bit comes or goes: the whole attribute is said again, its
    // bit 7 as the background's brightness.
    if (translating_ && ice_ && ((before | attribute_) & PC_BLINK)) out_ += pc_attribute_sgr(attribute_, true);
    else out_ += held_;
  } else if (erased_as_the_pc()) {
    if (reader_.final_byte() == 'J') column_ = 0;
  } else {
    out_ += held_;
    if (wrapping_) moved_by_sequence();
  }
  held_.clear();
  passing_ = false;
}

// How many of the door's bytes, from the first, the terminal shows as the
// PC does when they go as they are: text and whole control sequences, up to
// the first that the line must say another way (a wrap, a clear, the
// switch, the blink bit under iCE colours) or that is cut short. The colours
// they set and the column they leave are taken.
size_t PcScreenLine::as_they_are(const uint8_t* buf, size_t n) {
  uint8_t attribute = attribute_;
  int column = column_, saved = saved_column_;
  // Without the wrap only a form feed in the text is said another way.
  size_t limit = n;
  if (!wrapping_ && ansi_) {
    if (const void* feed = std::memchr(buf, '\f', n)) limit = size_t(static_cast<const uint8_t*>(feed) - buf);
  }
  size_t i = 0;  // the bytes before i go as they are
  while (i < limit) {
    const void* esc = std::memchr(buf + i, SequenceReader::ESC, limit - i);
    size_t start = esc ? size_t(static_cast<const uint8_t*>(esc) - buf) : limit;
    if (wrapping_) {
      size_t shown = text_as_on_the_pc(buf + i, start - i, &column, background_shown(attribute, ice_));
      if (shown < start - i) {
        i += shown;
        break;
      }
    }
    i = start;
    if (esc == nullptr) break;
    size_t j = start + 1;
    if (j >= limit || buf[j] != '[') break;
    size_t parameters = ++j;
    while (j < limit && buf[j] >= 0x30 && buf[j] <= 0x3F) ++j;
    size_t intermediates = j;
    while (j < limit && buf[j] >= 0x20 && buf[j] <= 0x2F) ++j;
    if (j >= limit || buf[j] < 0x40 || buf[j] > 0x7E || j - start >= SequenceReader::KEPT_MAX) break;
    std::string_view p(reinterpret_cast<const char*>(buf + parameters), intermediates - parameters);
    if (intermediates == j) {
      uint8_t final = buf[j];
      if (final == 'm') {
        uint8_t after = attribute;
        pc_attribute_after_sgr(&after, p);
        if (translating_ && ice_ && ((attribute | after) & PC_BLINK)) break;
        attribute = after;
      } else if (final == 'J') {
        if (p != "2" || background_shown(attribute, ice_) || homes_) break;
        column = 0;
      } else if (final == 'K') {
        if (!p.empty() && p != "0") break;
      } else if (p == "?33" && (final == 'h' || final == 'l')) {
        break;
      } else if (wrapping_) {
        int c = column, s = saved;
        if (!column_after_move(final, p, &c, &s)) break;
        column = c;
        saved = s;
      }
    }
    i = j + 1;
  }
  attribute_ = attribute;
  column_ = column;
  saved_column_ = saved;
  return i;
}

// Reads the door's bytes one at a time from buf[*at] until it is outside a
// sequence again, one byte at least, saying each as the PC would show it.
void PcScreenLine::step_by_byte(const uint8_t* buf, size_t n, size_t* at) {
  size_t i = *at;
  do {
    uint8_t b = buf[i];
    switch (reader_.feed(b)) {
      case SequenceStep::text:
        text(&b, 1);
        break;
      case SequenceStep::more:
        if (passing_) {
          out_ += char(b);
        } else if (held_.size() < HELD_MAX) {
          held_ += char(b);
        } else {
          // Too long to be one the line says another way.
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
  } while (i < n && !reader_.idle());
  *at = i;
}

size_t PcScreenLine::write(const uint8_t* buf, size_t n) {
  if (!flush_pending() || n == 0) return 0;
  // The width may come later (a telnet client tells its window when it
  // likes); it is looked at now and then, not at every write.
  if (writes_++ % WIDTH_LOOK_WRITES == 0) wrapping_ = keeps_wrap();
  size_t i = reader_.idle() ? as_they_are(buf, n) : 0;
  if (i == n) {
    size_t sent = inner_->write(buf, n);
    if (sent < n) pending_.assign(reinterpret_cast<const char*>(buf) + sent, n - sent);
    pending_at_ = 0;
    return n;
  }
  out_.assign(reinterpret_cast<const char*>(buf), i);
  while (i < n) {
    step_by_byte(buf, n, &i);
    if (i == n || !reader_.idle()) break;
    size_t passed = as_they_are(buf + i, n - i);
    out_.append(reinterpret_cast<const char*>(buf + i), passed);
    i += passed;
  }
  // What the connection does not take now waits for the next write.
  size_t sent = out_.empty() ? 0 : inner_->write(reinterpret_cast<const uint8_t*>(out_.data()), out_.size());
  if (sent < out_.size()) pending_.assign(out_, sent, std::string::npos);
  pending_at_ = 0;
  return n;
}

}  // namespace host
