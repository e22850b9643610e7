// The door's bytes through the PC-screen line (iCE colours, the PC's wrap,
// its clears) on every kind of terminal the line tells apart, written in
// pieces of any size to a connection that takes any part of each write.
//
// The first byte says what the line knows of the terminal (its width, that
// it holds the cursor at the edge, CTerm, the mode, an ANSI caller), the
// second seeds the pieces. The rest is the door's bytes. Checked:
//  - the terminal gets the same bytes however the door's writes are cut and
//    however little the connection takes at a time;
//  - a write never takes more than it was given, and the line does not stop
//    taking while its connection takes bytes;
//  - where the line keeps nothing of the PC's screen to say (a terminal that
//    wraps as the PC does, no switch of iCE colours, no clear, form feed or
//    erase), the terminal gets the door's bytes as they are.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/line/line_backends.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Splitter {
  uint32_t state;
  uint32_t next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// The terminal's connection: takes a few bytes of each write (none, now
// and then) while it has a splitter, all of them once it has none.
class Terminal : public host::Line {
 public:
  Terminal(host::TerminalInfo info, Splitter* splitter) : split(splitter), info_(std::move(info)) {}
  size_t read(uint8_t*, size_t) override { return 0; }
  size_t write(const uint8_t* buf, size_t n) override {
    size_t k = split ? std::min(n, size_t(split->next(40))) : n;
    got.insert(got.end(), buf, buf + k);
    return k;
  }
  bool carrier() override { return true; }
  int read_fd() override { return -1; }
  host::TerminalInfo terminal() override { return info_; }
  Bytes got;
  Splitter* split;

 private:
  host::TerminalInfo info_;
};

Bytes through(const uint8_t* door, size_t n, uint8_t options, Splitter* split) {
  host::TerminalInfo info;
  static const int WIDTHS[] = {0, 40, 80, 132};
  info.columns = WIDTHS[options & 3];
  info.holds_at_edge = (options & 4) != 0;
  info.cterm = (options & 8) != 0;
  auto mode = (options & 16) ? host::PcScreenLine::Mode::terminal_of_today : host::PcScreenLine::Mode::as_asked;
  auto* terminal = new Terminal(info, split);
  host::PcScreenLine line(std::unique_ptr<host::Line>(terminal), mode);
  line.identify_terminal((options & 32) == 0);
  size_t refused = 0;
  for (size_t at = 0; at < n;) {
    size_t piece = split ? std::min(n - at, size_t(1 + split->next(300))) : n - at;
    size_t taken = line.write(door + at, piece);
    if (taken > piece) std::abort();
    // A line that takes nothing while its connection takes bytes is stuck.
    refused = taken == 0 ? refused + 1 : 0;
    if (refused > 10000) std::abort();
    at += taken;
  }
  // What the line still holds goes out once the connection takes it all.
  terminal->split = nullptr;
  line.write(nullptr, 0);
  return terminal->got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t options = data[0];
  Splitter split{data[1] * 2654435761u + 1};
  const uint8_t* door = data + 2;
  size_t n = size - 2;

  Bytes whole = through(door, n, options, nullptr);
  if (through(door, n, options, &split) != whole) std::abort();
  // Nothing to say the PC's way: the door's bytes as they are.
  bool wraps_as_the_pc = (options & 16) == 0 && (options & 3) != 3 && (options & 4) == 0;
  bool plain = std::none_of(door, door + n, [](uint8_t b) { return b == 0x1B || b == '\f'; });
  if (wraps_as_the_pc && plain && whole != Bytes(door, door + n)) std::abort();
  return 0;
}
