#include "door/input.h"

#include "door/session.h"

int32_t last_activity_time = 0;
int16_t minutes_left = 0;
int16_t time_adjust_minutes = 0;
uint16_t time_warning_state = 0;
uint8_t chat_active = 0;

int16_t poll_key() { return 13; }
void wait_any_key() {}
void input_line(char*) {}
void check_inactivity() {}
void check_time_limit() {}
void suspend_time_limit(int) {}
void on_carrier_lost() { exit_door(EXIT_CARRIER_LOST); }
