// A whole session of the door driven by a hostile caller on the demo board:
// the publication menu, masked input, the MORE prompt, AutoRead, the protocol
// menu and downloads, and chat when the sysop's keys open it, on the virtual
// clock; the runner checks the machine after every session.
//
// Byte 0 chooses the setting: bit 0 a telnet line, bit 1 the caller's ANSI,
// bit 2 silence at the end instead of a hang-up (the inactivity and time
// limits end the session), bits 3-4 the pace (one byte, four bytes, sixty-four
// bytes or everything each time the door waits), bit 5 six minutes left
// (the five-minute warning and the time limit), bit 6 a low security level
// (the publications that refuse it), bit 7 ten lines a screen.
// Byte 1: how many of the sysop's keys follow (low three bits), how far
// apart they come (the next four: 0.05 s to 3.05 s of the clock, in steps of
// 0.2 s), and bit 7 a line that asks the caller's terminal (,detect: the
// caller's bytes are also its answers, split, doubled, late or malformed).
// Then the keys, one byte each, and the rest is what the caller sends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/session_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint8_t options = data[0];
  size_t key_count = data[1] & 7;
  if (size < 2 + key_count) return 0;

  fuzz::SessionScript s;
  s.telnet = options & 1;
  s.ansi = options & 2;
  s.hang_up = !(options & 4);
  const int paces[] = {1, 4, 64, 0};
  s.bytes_per_wait = paces[(options >> 3) & 3];
  s.minutes_left = (options & 32) ? 6 : 60;
  s.security = (options & 64) ? 5 : 50;
  s.screen_length = (options & 128) ? 10 : 24;
  s.key_gap_us = (1 + ((data[1] >> 3) & 15) * 4) * 50'000;
  s.detect = data[1] & 0x80;
  for (size_t i = 0; i < key_count; ++i) s.keys.push_back(fuzz::SYSOP_KEYS[data[2 + i] % fuzz::SYSOP_KEY_COUNT]);
  s.caller.assign(data + 2 + key_count, data + size);

  fuzz::SessionOutcome outcome = fuzz::run_session(s);
  // FUZZ_SESSION_SHOW=1 prints what the caller received, to study an input.
  static const bool show = std::getenv("FUZZ_SESSION_SHOW") != nullptr;
  if (show) {
    std::fwrite(outcome.received.data(), 1, outcome.received.size(), stderr);
    std::fprintf(stderr, "\n[exit code %d]\n", outcome.exit_code);
  }
  // A caller who stays on the line always sees the door's first screen.
  if (outcome.exit_code != 1 && outcome.received.empty()) std::abort();
  return 0;
}
