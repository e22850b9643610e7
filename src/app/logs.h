// The error log and the activity logs.
#pragma once

#include <cstdint>

void log_error(int16_t code, int leave);
void log_activity(int kind, const char* text, const char* log_path);
void format_date(char* out, char separator);
void format_clock_time(char* out);
