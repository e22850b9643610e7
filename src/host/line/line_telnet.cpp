// The telnet filter line: protocol on the inner connection, data bytes on
// this side.
#include <cstring>

#include "host/line/line_backends.h"

namespace host {
namespace {

constexpr uint8_t IAC = 0xFF;
constexpr size_t RAW_READ_MAX = 4096;

}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<Line> inner, bool negotiate, bool ask_size) : FilterLine(std::move(inner)) {
  if (negotiate) codec_.start(pending_, ask_size);
}

TerminalInfo TelnetLine::terminal() {
  TerminalInfo info = inner_->terminal();
  int columns = codec_.window_columns(), rows = codec_.window_rows();
  if (terminal_size_makes_sense(columns, rows)) {
    info.columns = columns;
    info.rows = rows;
  }
  if (!codec_.terminal_type().empty()) info.type = codec_.terminal_type();
  return info;
}

bool TelnetLine::flush_pending() {
  if (pending_.empty()) return true;
  size_t n = inner_->write(pending_.data(), pending_.size());
  pending_.erase(pending_.begin(), pending_.begin() + long(n));
  return pending_.empty();
}

size_t TelnetLine::read(uint8_t* buf, size_t max) {
  flush_pending();
  if (max == 0) return 0;
  // Decoding never yields more data bytes than it was given, so reading at
  // most `max` raw bytes leaves nothing over on this side.
  raw_.resize(std::min(max, RAW_READ_MAX));
  size_t n = inner_->read(raw_.data(), raw_.size());
  data_.clear();
  codec_.decode(raw_.data(), n, data_, pending_);
  flush_pending();
  std::copy(data_.begin(), data_.end(), buf);
  return data_.size();
}

size_t TelnetLine::write(const uint8_t* buf, size_t n) {
  if (!flush_pending() || n == 0) return 0;
  // Only IAC is escaped in the data: a run without one goes out as it is.
  if (std::memchr(buf, IAC, n) == nullptr) return inner_->write(buf, n);
  encoded_.clear();
  codec_.encode(buf, n, encoded_);
  size_t sent = inner_->write(encoded_.data(), encoded_.size());
  if (sent == encoded_.size()) return n;
  // Count the data bytes whose encoding went out whole; a doubled 0xFF cut
  // in half counts as sent and its second half waits here.
  size_t taken = 0, at = 0;
  while (taken < n) {
    size_t width = buf[taken] == IAC ? 2 : 1;
    if (at + width > sent) {
      if (at + width == sent + 1 && width == 2) {
        pending_.push_back(IAC);
        ++taken;
      }
      break;
    }
    at += width;
    ++taken;
  }
  return taken;
}

}  // namespace host
