// The UTF-8 filter line: code page 437 on this side, UTF-8 on the inner
// connection, for a caller whose terminal speaks UTF-8.
#include "host/console/console.h"
#include "host/line/line_backends.h"

namespace host {
namespace {

// One call translates at most this many of the door's bytes (three bytes of
// UTF-8 each at most).
constexpr size_t WRITE_CHUNK = 1024;
constexpr size_t RAW_READ_MAX = 4096;

// The UTF-8 form of a code page 437 byte: controls and ASCII as they are, so
// the caller's terminal acts on them; 0x80 to 0xFF as their characters.
size_t encode_cp437(uint8_t b, uint8_t out[3]) {
  if (b < 0x80) {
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

// The code page 437 byte a caller's character stands for, or -1 for none.
// Below 0x80 a character is the byte itself; above, only the characters of
// 0x80 to 0xFF count, so no glyph of the control range becomes a control.
int decode_to_cp437(char32_t c) {
  if (c < 0x80) return int(c);
  int b = cp437_from_unicode(c);
  return b >= 0x80 ? b : -1;
}

}  // namespace

Utf8Line::Utf8Line(Line* inner) : FilterLine(inner) {}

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
  if (n > WRITE_CHUNK) n = WRITE_CHUNK;
  encoded_.resize(n * 3);
  uint8_t ends[WRITE_CHUNK];  // width of each byte's encoding
  size_t size = 0;
  for (size_t i = 0; i < n; ++i) {
    ends[i] = uint8_t(encode_cp437(buf[i], encoded_.data() + size));
    size += ends[i];
  }
  size_t sent = inner_->write(encoded_.data(), size);
  // Count the bytes whose characters went out whole; a character cut short
  // counts as sent, and the rest of it waits here (two bytes at most).
  size_t taken = 0, at = 0;
  while (taken < n && at + ends[taken] <= sent) at += ends[taken++];
  if (taken < n && at < sent) {
    uint8_t whole[3];
    size_t width = encode_cp437(buf[taken], whole);
    pending_size_ = at + width - sent;
    for (size_t k = 0; k < pending_size_; ++k) pending_[k] = whole[sent - at + k];
    ++taken;
  }
  return taken;
}

size_t Utf8Line::read(uint8_t* buf, size_t max) {
  flush_pending();
  if (max == 0) return 0;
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
