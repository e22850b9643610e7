// The BIOS data area, the tick count (INT 1Ah) and the time-slice services
// (INT 15h).
//
// The tick count at 0040:006C runs at the rate of the 8253's channel 0 with
// its full divisor (1193182 Hz / 65536 = 18.2065 Hz) from local midnight,
// taken from the host clock at every INT 1Ah call. The BIOS rolls over at
// 1800B0h, a little before a day of ticks at that rate: the count holds
// there for the last tenth of a second of the day. The midnight flag at
// 0040:0070 is set when a day has passed since the last refresh and cleared
// when function 0 reports it.
#include <algorithm>
#include <cstdint>

#include "host/os/clock.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/video.h"

namespace pc {
namespace {

constexpr uint16_t CONVENTIONAL_KB = 640;

constexpr int64_t TICKS_PER_DAY = 0x1800B0;  // what the BIOS counts to before midnight
constexpr int64_t US_PER_DAY = 86'400'000'000LL;
// A tick is PIT_FULL_COUNT input pulses: microseconds * PIT_HZ / this.
constexpr int64_t US_PER_TICK_DIVISOR = int64_t(PIT_FULL_COUNT) * 1'000'000;

// A read of the same count this many times in a row means the caller is
// waiting for the next tick: give the host a wait until it is due.
constexpr int SPIN_READS_BEFORE_IDLE = 3;
// The multitasker's "give up the time slice" lasts until input comes or
// the clock the program reads moves on: the next tick when it has read the
// tick count since its last pause; the end of its event wait when it has
// one running (the program says when it next has something to do); else
// the next second of the DOS clock.
constexpr int64_t US_PER_SECOND = 1'000'000;

struct TickState {
  int64_t offset = 0;       // set by function 1: the count minus the host's
  int64_t last_day = 0;     // day number of the last refresh
  bool started = false;
  uint32_t last_read = 0;   // the count function 0 gave last
  int same_reads = 0;
  bool read_since_pause = false;
  // The event wait: its end on the monotonic clock (none when negative) and
  // the byte its end marks (none at 0000:0000).
  int64_t event_end_us = -1;
  uint16_t event_flag_segment = 0;
  uint16_t event_flag_offset = 0;
};

TickState& ticks() {
  static TickState t;
  return t;
}

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Ticks of the day after `in_day_us` microseconds since midnight.
int64_t ticks_in_day(int64_t in_day_us) {
  int64_t ticks = in_day_us * PIT_HZ / US_PER_TICK_DIVISOR;
  return ticks < TICKS_PER_DAY ? ticks : TICKS_PER_DAY - 1;
}

// Ticks since 1970-01-01 00:00 local time on the host clock.
int64_t host_ticks() {
  int64_t now = host::local_time_us();
  int64_t day = floor_div(now, US_PER_DAY);
  return day * TICKS_PER_DAY + ticks_in_day(now - day * US_PER_DAY);
}

// Milliseconds until the host clock reaches the next tick (at least 1).
int ms_to_next_tick() {
  int64_t now = host::local_time_us();
  int64_t in_day = now - floor_div(now, US_PER_DAY) * US_PER_DAY;
  int64_t next = ticks_in_day(in_day) + 1;
  int64_t due_us = next < TICKS_PER_DAY ? (next * US_PER_TICK_DIVISOR + PIT_HZ - 1) / PIT_HZ : US_PER_DAY;
  int64_t ms = (due_us - in_day + 999) / 1000;
  return int(ms < 1 ? 1 : ms);
}

// Brings the count and the midnight flag in the data area up to date.
uint32_t refresh_ticks() {
  TickState& t = ticks();
  int64_t total = host_ticks() + t.offset;
  int64_t day = floor_div(total, TICKS_PER_DAY);
  uint32_t count = uint32_t(total - day * TICKS_PER_DAY);
  if (t.started && day > t.last_day) poke_byte(BDA_SEGMENT, BDA_MIDNIGHT_FLAG, 1);
  t.last_day = day;
  t.started = true;
  poke_word(BDA_SEGMENT, BDA_TICK_COUNT, uint16_t(count));
  poke_word(BDA_SEGMENT, BDA_TICK_COUNT + 2, uint16_t(count >> 16));
  return count;
}

// Function 0: CX:DX the count, AL the midnight flag, which reading clears.
void read_tick_count(Regs& r) {
  TickState& t = ticks();
  t.read_since_pause = true;
  uint32_t count = refresh_ticks();
  if (count == t.last_read) {
    if (++t.same_reads >= SPIN_READS_BEFORE_IDLE) idle(ms_to_next_tick(), Waiting::clock);
  } else {
    t.same_reads = 0;
    t.last_read = count;
  }
  r.cx = uint16_t(count >> 16);
  r.dx = uint16_t(count);
  r.set_al(peek_byte(BDA_SEGMENT, BDA_MIDNIGHT_FLAG));
  poke_byte(BDA_SEGMENT, BDA_MIDNIGHT_FLAG, 0);
}

// Function 1: sets the count to CX:DX and clears the midnight flag.
void set_tick_count(Regs& r) {
  TickState& t = ticks();
  uint32_t wanted = (uint32_t(r.cx) << 16) | r.dx;
  if (wanted >= TICKS_PER_DAY) wanted = uint32_t(TICKS_PER_DAY - 1);
  uint32_t now = refresh_ticks();
  t.offset += int64_t(wanted) - int64_t(now);
  refresh_ticks();
  poke_byte(BDA_SEGMENT, BDA_MIDNIGHT_FLAG, 0);
}

void timer_services(Regs& r) {
  switch (r.ah()) {
    case TIME_READ_TICKS: read_tick_count(r); r.set_carry(false); break;
    case TIME_SET_TICKS: set_tick_count(r); r.set_carry(false); break;
    default: r.set_carry(true); break;
  }
}

// Milliseconds until the DOS clock shows the next second (at least 1).
int ms_to_next_second() {
  int64_t now = host::local_time_us();
  int64_t into = now - floor_div(now, US_PER_SECOND) * US_PER_SECOND;
  return int((US_PER_SECOND - into + 999) / 1000);
}

// An event wait whose interval is over is ended and its byte marked.
void post_event_when_due() {
  TickState& t = ticks();
  if (t.event_end_us < 0 || host::monotonic_us() < t.event_end_us) return;
  t.event_end_us = -1;
  if (t.event_flag_segment != 0 || t.event_flag_offset != 0) {
    uint8_t flag = peek_byte(t.event_flag_segment, t.event_flag_offset);
    poke_byte(t.event_flag_segment, t.event_flag_offset, uint8_t(flag | EVENT_WAIT_POSTED));
  }
}

// AH=83h. A new interval replaces one still running.
void event_wait(Regs& r) {
  TickState& t = ticks();
  switch (r.al()) {
    case EVENT_WAIT_START:
      t.event_end_us = host::monotonic_us() + ((int64_t(r.cx) << 16) | r.dx);
      t.event_flag_segment = r.es;
      t.event_flag_offset = r.bx;
      r.set_carry(false);
      break;
    case EVENT_WAIT_CANCEL:
      t.event_end_us = -1;
      r.set_carry(false);
      break;
    default:
      r.set_ah(BIOS_UNSUPPORTED);
      r.set_carry(true);
      break;
  }
}

void pause_time_slice() {
  TickState& t = ticks();
  post_event_when_due();
  int ms = ms_to_next_second();
  if (t.event_end_us >= 0) {
    int64_t left_us = t.event_end_us - host::monotonic_us();
    ms = int((left_us + 999) / 1000);
  }
  if (t.read_since_pause) ms = std::min(ms, ms_to_next_tick());
  t.read_since_pause = false;
  time_slice_given();
  idle(ms);
  post_event_when_due();
}

void system_services(Regs& r) {
  if (r.ah() == SYSTEM_EVENT_WAIT) return event_wait(r);
  switch (r.ax) {
    case SLICE_BEGIN_CRITICAL: r.set_carry(false); break;  // nothing to switch: one flow of control
    case SLICE_PAUSE: pause_time_slice(); r.set_carry(false); break;
    case SLICE_END_CRITICAL: r.set_carry(false); break;
    default:
      r.set_ah(BIOS_UNSUPPORTED);
      r.set_carry(true);
      break;
  }
}

}  // namespace

void take_midnight_flag() {
  refresh_ticks();
  poke_byte(BDA_SEGMENT, BDA_MIDNIGHT_FLAG, 0);
}

bool install_bios() {
  poke_word(BDA_SEGMENT, BDA_MEMORY_SIZE_KB, CONVENTIONAL_KB);
  poke_word(BDA_SEGMENT, BDA_CRTC_PORT, CRTC_COLOUR_INDEX);
  poke_byte(BDA_SEGMENT, BDA_MODE_CONTROL, MODE_TEXT_80X25);
  poke_byte(BDA_SEGMENT, BDA_MIDNIGHT_FLAG, 0);
  ticks() = TickState{};
  refresh_ticks();
  set_vector(INT_TIME_OF_DAY, install_routine(timer_services));
  set_vector(INT_SYSTEM, install_routine(system_services));
  return true;
}

}  // namespace pc
