// Caller input and the three session monitors.
#pragma once

#include <cstdint>

extern int32_t last_activity_time;
extern int16_t minutes_left;
extern int16_t time_adjust_minutes;
extern uint16_t time_warning_state;
extern uint8_t chat_active;

int16_t poll_key();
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

// The pause of an input wait while poll_key found nothing: gives the time
// slice away unless the caller's byte has come in meanwhile.
void idle_until_input();
