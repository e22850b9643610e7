// Waits in timer ticks, the multitasker (its presence, the time slice given
// up, the session title) and the speaker's tones.
#include <cstring>

#include "hw/bios_calls.h"
#include "hw/cruntime.h"
#include "hw/ticks.h"
#include "hw/video_parts.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/speaker.h"

uint8_t multitasker_present = 0;

namespace {

using bios_call::hi_lo;

int16_t read_tick_low(bool* midnight) {
  pc::Regs r;
  r.set_ah(pc::TIME_READ_TICKS);
  pc::interrupt(pc::INT_TIME_OF_DAY, r);
  *midnight = r.al() != 0;
  return int16_t(r.dx);
}

// Reading the tick count cleared the midnight flag: put it back and let DOS
// read the time, so that DOS advances its date.
void pass_midnight_on() {
  pc::poke_byte(pc::BDA_SEGMENT, pc::BDA_MIDNIGHT_FLAG, 1);
  pc::Regs r;
  r.set_ah(pc::DOS_GET_TIME);
  pc::interrupt(pc::INT_DOS, r);
}

}  // namespace

void delay_ticks(uint16_t count) {
  bool midnight = false;
  int16_t last = read_tick_low(&midnight);
  if (midnight) pass_midnight_on();
  while (count > 0) {
    int16_t now = read_tick_low(&midnight);
    if (midnight) pass_midnight_on();
    if (now != last) {
      last = now;
      --count;
    }
  }
}

uint16_t detect_multitasker() {
  pc::Regs r;
  r.ax = hi_lo(pc::DOS_SET_DATE, 0x01);
  r.cx = pc::MULTITASKER_PRESENCE_CX;
  r.dx = pc::MULTITASKER_PRESENCE_DX;
  pc::interrupt(pc::INT_DOS, r);
  if (r.al() == 0xFF) {
    multitasker_present = 0;
    return 0;
  }
  multitasker_present = 1;
  return r.bx;
}

void give_time_slice() {
  if (!multitasker_present) return;
  for (uint16_t ax : {pc::SLICE_BEGIN_CRITICAL, pc::SLICE_PAUSE, pc::SLICE_END_CRITICAL}) {
    pc::Regs r;
    r.ax = ax;
    pc::interrupt(pc::INT_SYSTEM, r);
  }
}

void start_event_wait(uint32_t microseconds) {
  pc::Regs r;
  r.set_ah(pc::SYSTEM_EVENT_WAIT);
  r.set_al(pc::EVENT_WAIT_START);
  r.cx = uint16_t(microseconds >> 16);
  r.dx = uint16_t(microseconds);
  // No byte to mark: the door looks at its own clock when the slice ends.
  r.es = 0;
  r.bx = 0;
  pc::interrupt(pc::INT_SYSTEM, r);
}

void set_session_title(const char* title) {
  // The title passes through the path slot of the transfer area, free between calls.
  size_t n = strnlen(title, pc::TITLE_MAX);
  pc::copy_to(TRANSFER_SEGMENT, 0, title, n);
  pc::poke_byte(TRANSFER_SEGMENT, uint16_t(n), 0);
  pc::Regs r;
  r.ax = pc::MULTIPLEX_SET_TITLE;
  r.dx = pc::TITLE_OF_APPLICATION;
  r.es = TRANSFER_SEGMENT;
  r.di = 0;
  pc::interrupt(pc::INT_MULTIPLEX, r);
}

void speaker_tone(uint16_t frequency, uint16_t ticks) {
  // Below 19 Hz the divisor no longer fits the counter's 16 bits.
  if (frequency < 19) frequency = 19;
  uint32_t divisor = pc::PIT_HZ / frequency;
  pc::port_out(pc::PIT_COMMAND, pc::PIT_CHANNEL_2_SQUARE_WAVE);
  pc::port_out(pc::PIT_CHANNEL_2, uint8_t(divisor));
  pc::port_out(pc::PIT_CHANNEL_2, uint8_t(divisor >> 8));
  uint8_t gate = pc::port_in(pc::SYSTEM_CONTROL_B);
  pc::port_out(pc::SYSTEM_CONTROL_B, uint8_t(gate | pc::SPEAKER_TIMER_GATE | pc::SPEAKER_DATA));
  delay_ticks(ticks);
  gate = pc::port_in(pc::SYSTEM_CONTROL_B);
  pc::port_out(pc::SYSTEM_CONTROL_B, uint8_t(gate & ~(pc::SPEAKER_TIMER_GATE | pc::SPEAKER_DATA)));
}

void reset_multitasker() { multitasker_present = 0; }
