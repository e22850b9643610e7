// The error log and the activity logs.
#pragma once

#include <cstdint>

#include "hw/crt.h"

void log_error(int16_t code, int leave);
void log_activity(int kind, const char* text, const char* log_path);
void format_date(char* out, char separator);
void format_clock_time(char* out);

// The same formats for a given moment.
void format_date_of(const DosDateTime& when, char* out, char separator);
void format_clock_time_of(const DosDateTime& when, char* out);
