// The error log and the activity logs.
#pragma once

#include <cstdint>

#include "hw/cruntime.h"

void log_error(int16_t code, int leave);
void log_activity(int kind, const char* text, const char* log_path);
// A log that cannot be written is told to the sysop again (a harness that
// runs many sessions).
void reset_log_state();

// A moment as the logs write it: the date as MM/DD/YY (with the given
// separator) and the time as 3:07pm.
void format_date_of(const DosDateTime& when, char* out, char separator);
void format_clock_time_of(const DosDateTime& when, char* out);
