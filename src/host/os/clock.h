// The host clock behind the machine's timer services.
//
// Real by default. For tests a virtual clock (TOMEHALL_CLOCK=virtual:FILE)
// advances only while the door waits, so a four-minute silence takes no real
// time; a test can hold it at a limit and read it through the shared file.
#pragma once

#include <cstdint>

struct pollfd;

namespace host {

// Microseconds on a clock that never goes back (virtual in tests).
int64_t monotonic_us();

// Microseconds on the real clock that never goes back, whatever clock the door
// keeps: the sysop's terminal, a child program and the machine's pump live in
// real time (a test's virtual clock stands still while the door waits).
int64_t real_monotonic_us();

// Local wall-clock time in microseconds since 1970-01-01 00:00 local time
// (the offset of the local zone already added), so that date and time of day
// follow from plain division. Virtual in tests.
int64_t local_time_us();

// Waits up to timeout_ms for any of the descriptors to be ready (poll(2)
// semantics; fds may be null when n is 0). With the virtual clock the wait
// advances virtual time instead of sleeping when nothing is ready.
// clock_ms > 0 says the door waits for the clock itself (the next tick of a
// delay), at most that long: the virtual clock then moves on even when a
// descriptor is ready at once or timeout_ms is 0, as real time passes while
// the door takes what came. Returns poll's result.
int wait_events(pollfd* fds, int n, int timeout_ms, int clock_ms = 0);

// Chooses the clock from a setting: "" or "real", or "virtual:FILE".
// Returns false for a setting it does not understand.
bool configure_clock(const char* setting);

// The shared record of the virtual clock, as laid out in FILE.
struct VirtualClockFile {
  int64_t now_us;        // current virtual monotonic time, written by the door
  int64_t limit_us;      // the door's clock never passes this (tests raise it)
  int64_t epoch_local_us;  // local wall time at virtual 0 (set by the test)
  int64_t step_us;       // how far one idle wait moves the clock (0: 10 ms)
};

}  // namespace host
