// Caller input and the three session monitors.
#pragma once

#include <cstdint>

// What the monitors and the key polls keep over a session.
struct InputState {
  int32_t last_activity_time = 0;   // DOS time of the caller's last sign of life
  int16_t minutes_left = 0;
  int16_t time_adjust_minutes = 0;  // the sysop's arrows and the chats given back
  uint16_t time_warning_state = 0;  // not armed, armed, or given
  uint8_t chat_active = 0;
  int32_t suspend_start = 0;        // when the time limit was last suspended
  int32_t suspend_end = 0;
  // The last poll_key found no key on either side: only then may a wait give
  // its time slice away.
  bool poll_found_nothing = false;
};

extern InputState input_state;

int16_t poll_key();
// The key wait of every prompt: the next key poll_key gives (0 never comes
// back), with the inactivity and time checks between polls. A key already
// waiting, the caller's or the sysop's, is taken at once; the time slice is
// given away only while nothing is there.
int16_t wait_key();
void wait_any_key();
void input_line(char* buffer);
void check_inactivity();
void check_time_limit();
void suspend_time_limit(int begin);
[[noreturn]] void on_carrier_lost();
void reset_input_state();
// Every turn of an input wait tests the carrier of a remote caller, so a
// caller who hangs up at a prompt is noticed at once (by on_carrier_lost).
void watch_carrier();

// The pause of an input wait: gives the time slice away when the last
// poll_key found nothing and no caller's byte has come in meanwhile.
void idle_until_input();
