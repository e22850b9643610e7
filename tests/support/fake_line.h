// A scripted caller's line for device and driver tests: bytes the caller
// sends, what reached the caller, how much the connection takes, the modem
// lines.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

#include "host/line/line.h"

struct FakeLine : host::Line {
  std::deque<uint8_t> incoming;        // from the caller, not yet read
  std::vector<uint8_t> sent;           // what the connection took
  size_t accept = std::numeric_limits<size_t>::max();  // bytes it still takes
  bool has_carrier = true;
  bool cts = true;
  bool dsr = true;
  int reads = 0;
  int writes = 0;
  unsigned speed = 0;
  host::Framing framing;
  int framing_calls = 0;
  bool dtr = false, rts = false;
  int modem_control_calls = 0;

  void give(const std::vector<uint8_t>& bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  size_t read(uint8_t* buf, size_t max) override {
    ++reads;
    size_t n = std::min(max, incoming.size());
    for (size_t i = 0; i < n; ++i) {
      buf[i] = incoming.front();
      incoming.pop_front();
    }
    return n;
  }
  size_t write(const uint8_t* buf, size_t n) override {
    ++writes;
    size_t k = std::min(n, accept);
    if (accept != std::numeric_limits<size_t>::max()) accept -= k;
    sent.insert(sent.end(), buf, buf + k);
    return k;
  }
  bool carrier() override { return has_carrier; }
  bool clear_to_send() override { return cts; }
  bool data_set_ready() override { return dsr; }
  void set_modem_control(bool d, bool r) override {
    dtr = d;
    rts = r;
    ++modem_control_calls;
  }
  void set_speed(unsigned bps) override { speed = bps; }
  void set_framing(const host::Framing& f) override {
    framing = f;
    ++framing_calls;
  }
  int read_fd() override { return -1; }
};

// Passes everything to a real line and counts the calls that hand bytes on,
// to show output leaves in batches rather than byte by byte.
struct CountingLine : host::Line {
  explicit CountingLine(host::Line* inner_line) : inner(inner_line) {}
  host::Line* inner;
  long write_calls = 0;        // every call, refused ones included
  long refused_calls = 0;      // calls the connection took nothing of
  long bytes_written = 0;
  std::atomic<bool> refused{false};  // the connection has once been full

  size_t read(uint8_t* buf, size_t max) override { return inner->read(buf, max); }
  size_t write(const uint8_t* buf, size_t n) override {
    ++write_calls;
    size_t k = inner->write(buf, n);
    bytes_written += long(k);
    if (k == 0 && n > 0) {
      ++refused_calls;
      refused = true;
    }
    return k;
  }
  bool carrier() override { return inner->carrier(); }
  bool clear_to_send() override { return inner->clear_to_send(); }
  int read_fd() override { return inner->read_fd(); }
  int write_fd() override { return inner->write_fd(); }
  void restore() override { inner->restore(); }
};
