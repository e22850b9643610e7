// Whole sessions of the door inside the fuzz process, on a copy of the demo
// board: the caller's line is one end of a socketpair that the runner feeds
// and drains whenever the door waits, the sysop's keys come from a console of
// the runner's, and the clock is virtual. The door's end unwinds to
// door_main, whose result goes to exit as in the program; exit ends through
// the machine's terminate, which the runner turns into an unwinding back to
// it. The door starts from reset_door_state, and the runner calls it again
// after each session. The fuzz targets check for leaks after each input.
//
// After every session the runner checks what the machine must hold however
// the session went (it aborts otherwise): nothing written outside video
// memory, the data areas and DOS's arena; the arena's chain whole; every
// interrupt vector back as booted, the port's interrupt masked and the UART's
// interrupts off; the exit code one of 0, 1, 3 and 157; and a session that
// never stops waiting is a fault too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct SessionScript {
  std::vector<uint8_t> caller;   // what the caller sends
  std::vector<uint16_t> keys;    // the sysop's keys, as BIOS words
  int bytes_per_wait = 1;        // caller bytes handed over each time the door waits (0: all at once)
  int64_t key_gap_us = 400'000;  // the clock's time between two of the sysop's keys
  bool telnet = false;           // the line speaks telnet
  bool detect = false;           // the line asks the caller's terminal what it is
  bool ansi = true;              // the caller's terminal does ANSI
  bool hang_up = true;           // the caller hangs up once everything is sent; else stays silent
  int minutes_left = 60;
  int security = 50;
  int screen_length = 24;
};

struct SessionOutcome {
  int exit_code = -1;
  std::vector<uint8_t> received;  // what reached the caller (the first 1 MB)
};

// Runs one session with the board's REMOTE.CFG. PROTO.DAT and the other
// files are the demo board's unless a test wrote them with board_file().
SessionOutcome run_session(const SessionScript& script);

// Writes a file of the board copy (relative path), replacing it.
void board_file(const std::string& relative, const uint8_t* data, size_t size);

// The sysop's keys a script may hold: every function key but the DOS shell,
// and plain keys.
extern const uint16_t SYSOP_KEYS[];
extern const size_t SYSOP_KEY_COUNT;

}  // namespace fuzz
