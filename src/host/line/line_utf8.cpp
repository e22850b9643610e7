// The UTF-8 filter line: code page 437 on this side, UTF-8 on the inner
// connection, for a caller whose terminal speaks UTF-8.
#include <algorithm>
#include <array>
#include <cstring>

#include "host/line/line_backends.h"
#include "host/text/cp437.h"

namespace host {
namespace {

// The door's bytes are translated this many at a time (three bytes of UTF-8
// each at most).
constexpr size_t WRITE_CHUNK = 4096;
constexpr size_t RAW_READ_MAX = 4096;

// The UTF-8 form of a code page 437 byte: ASCII and the controls the PC acts
// on as they are, so the caller's terminal acts on them too; the rest as the
// glyphs the PC draws for them (0x01 as a smiley, 0x7F as a house).
size_t encode_cp437(uint8_t b, uint8_t out[3]) {
  if (!pc_draws_glyph(b) || (b >= 0x20 && b < 0x7F)) {
    out[0] = b;
    return 1;
  }
  char32_t c = CP437_GLYPHS[b];
  if (c < 0x800) {
    out[0] = uint8_t(0xC0 | (c >> 6));
    out[1] = uint8_t(0x80 | (c & 0x3F));
    return 2;
  }
  out[0] = uint8_t(0xE0 | (c >> 12));
  out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
  out[2] = uint8_t(0x80 | (c & 0x3F));
  return 3;
}

// The UTF-8 of every byte, ready to copy: a sequence is copied as all four
// bytes of its entry, and the next one written over the bytes past its size.
struct Utf8Sequence {
  uint8_t bytes[3];
  uint8_t size;
};
static_assert(sizeof(Utf8Sequence) == 4);

const Utf8Sequence* sequences() {
  static const auto table = [] {
    std::array<Utf8Sequence, 256> t{};
    for (int b = 0; b < 256; ++b) t[size_t(b)].size = uint8_t(encode_cp437(uint8_t(b), t[size_t(b)].bytes));
    return t;
  }();
  return table.data();
}

// The UTF-8 of in[i] onwards up to the next ESC or `end`, written at *out;
// returns where it stopped. Eight bytes of printable ASCII are themselves;
// a control (which may be a glyph of the PC's) or 7Fh goes through the table.
size_t text_run(const Utf8Sequence* table, const uint8_t* in, size_t i, size_t end, uint8_t** out) {
  constexpr uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  constexpr uint64_t DELETES = ONES * 0x7F;
  uint8_t* o = *out;
  while (i < end) {
    if (end - i >= 8) {
      uint64_t word;
      std::memcpy(&word, in + i, sizeof word);
      uint64_t deletes = word ^ DELETES;
      // No byte with bit 7, none below 20h and none equal to 7Fh (a zero
      // byte of `deletes`).
      if (((word | ((word - ONES * 0x20) & ~word) | ((deletes - ONES) & ~deletes)) & HIGH) == 0) {
        std::memcpy(o, &word, sizeof word);
        o += sizeof word;
        i += sizeof word;
        continue;
      }
    }
    // Up to eight bytes one at a time, whatever stopped the word.
    for (size_t stop = std::min(end, i + 8); i < stop; ++i) {
      if (in[i] == SequenceReader::ESC) {
        *out = o;
        return i;
      }
      const Utf8Sequence& s = table[in[i]];
      std::memcpy(o, &s, sizeof s);
      o += s.size;
    }
  }
  *out = o;
  return i;
}

// The size of the control sequence (ESC [, parameters, intermediates, a
// final byte) that `p` begins, when it ends within `n` bytes and is short
// enough for the sequence reader to keep whole; else 0.
size_t whole_control_sequence(const uint8_t* p, size_t n) {
  n = std::min(n, SequenceReader::KEPT_MAX);
  if (n < 3 || p[1] != '[') return 0;
  size_t j = 2;
  while (j < n && p[j] >= 0x30 && p[j] <= 0x3F) ++j;
  while (j < n && p[j] >= 0x20 && p[j] <= 0x2F) ++j;
  return j < n && p[j] >= 0x40 && p[j] <= 0x7E ? j + 1 : 0;
}

// The code page 437 byte a caller's character stands for, or -1 for none.
// Below 0x80 a character is the byte itself; above, only the characters of
// 0x80 to 0xFF count, so no glyph of the control range becomes a control.
int decode_to_cp437(char32_t c) {
  if (c < 0x80) return int(c);
  int b = cp437_from_unicode(c);
  return b >= 0x80 ? b : -1;
}

}  // namespace

Utf8Line::Utf8Line(std::unique_ptr<Line> inner, Mode mode)
    : FilterLine(std::move(inner)), translating_(mode == Mode::always), follows_(mode == Mode::when_found) {}

void Utf8Line::identify_terminal(bool ansi) {
  inner_->identify_terminal(ansi);
  if (follows_) translating_ = inner_->terminal().utf8;
}

TerminalInfo Utf8Line::terminal() {
  TerminalInfo info = inner_->terminal();
  info.utf8 = translating_;
  return info;
}

bool Utf8Line::flush_pending() {
  while (pending_size_ > 0) {
    size_t n = inner_->write(pending_ + pending_at_, pending_size_);
    if (n == 0) return false;
    pending_at_ += n;
    pending_size_ -= n;
  }
  pending_at_ = 0;
  return true;
}

size_t Utf8Line::write(const uint8_t* buf, size_t n) {
  if (!flush_pending() || n == 0) return 0;
  if (!translating_) return inner_->write(buf, n);
  const Utf8Sequence* table = sequences();
  // Three bytes a character, and a home after at most every fourth.
  constexpr size_t ENCODED_MAX = WRITE_CHUNK * 3 + (WRITE_CHUNK / CLEAR_SIZE + 1) * sizeof CURSOR_HOME + 1;
  if (encoded_.size() < ENCODED_MAX) encoded_.resize(ENCODED_MAX);
  size_t taken = 0;
  while (taken < n) {
    const uint8_t* in = buf + taken;
    size_t chunk = std::min(n - taken, WRITE_CHUNK);
    uint8_t* out = encoded_.data();
    ScreenClearMatcher clears = clears_;
    for (size_t i = 0; i < chunk;) {
      // Outside a sequence only ESC begins one: the text up to it goes
      // through the table alone, ASCII eight bytes at a time.
      if (clears.idle()) {
        i = text_run(table, in, i, chunk, &out);
        if (i == chunk) break;
        // A whole control sequence here is ASCII, and a clear only as itself.
        if (size_t size = whole_control_sequence(in + i, chunk - i)) {
          std::memcpy(out, in + i, size);
          out += size;
          if (size == sizeof CLEAR_SCREEN && std::memcmp(in + i, CLEAR_SCREEN, size) == 0) {
            std::memcpy(out, CURSOR_HOME, sizeof CURSOR_HOME);
            out += sizeof CURSOR_HOME;
          }
          i += size;
          continue;
        }
      }
      const Utf8Sequence& s = table[in[i]];
      std::memcpy(out, &s, sizeof s);
      out += s.size;
      if (clears.after(in[i])) [[unlikely]] {
        std::memcpy(out, CURSOR_HOME, sizeof CURSOR_HOME);
        out += sizeof CURSOR_HOME;
      }
      ++i;
    }
    size_t size = size_t(out - encoded_.data());
    size_t sent = inner_->write(encoded_.data(), size);
    if (sent == size) {
      taken += chunk;
      clears_ = clears;
      continue;
    }
    // Count the bytes whose characters went out whole; a character cut short
    // (with the home after it) counts as sent, and its rest waits here.
    size_t whole = 0, at = 0;
    for (; whole < chunk; ++whole) {
      ScreenClearMatcher after = clears_;
      size_t width = table[in[whole]].size + (after.after(in[whole]) ? sizeof CURSOR_HOME : 0);
      if (at + width > sent) {
        if (at < sent) {
          pending_size_ = at + width - sent;
          std::memcpy(pending_, encoded_.data() + sent, pending_size_);
          clears_ = after;
          ++whole;
        }
        break;
      }
      at += width;
      clears_ = after;
    }
    return taken + whole;
  }
  return taken;
}

size_t Utf8Line::read(uint8_t* buf, size_t max) {
  flush_pending();
  if (max == 0) return 0;
  if (!translating_) return inner_->read(buf, max);
  // Every character is at least one byte of UTF-8, so reading at most `max`
  // bytes leaves nothing over on this side.
  uint8_t raw[RAW_READ_MAX];
  size_t n = inner_->read(raw, std::min(max, sizeof raw));
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = raw[i];
    if (need_ > 0 && (b & 0xC0) == 0x80) {
      code_ = (code_ << 6) | (b & 0x3F);
      if (--need_ > 0) continue;
      // Overlong forms and surrogates stand for no character.
      if (code_ >= min_ && (code_ < 0xD800 || code_ > 0xDFFF)) {
        // A C1 control comes on as its ESC form, two bytes for its two.
        if (code_ >= 0x80 && code_ <= 0x9F) {
          buf[out++] = 0x1B;
          buf[out++] = uint8_t(code_ - 0x40);
          continue;
        }
        int c = decode_to_cp437(code_);
        if (c >= 0) buf[out++] = uint8_t(c);
      }
      continue;
    }
    // A byte that cannot go on a sequence begins a new one; the cut-off
    // character is dropped.
    need_ = 0;
    if (b < 0x80) {
      buf[out++] = b;
    } else if ((b & 0xE0) == 0xC0) {
      code_ = b & 0x1F, need_ = 1, min_ = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      code_ = b & 0x0F, need_ = 2, min_ = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      code_ = b & 0x07, need_ = 3, min_ = 0x10000;
    }
    // Anything else (a stray continuation byte, 0xF8 to 0xFF) is no character.
  }
  return out;
}

}  // namespace host
