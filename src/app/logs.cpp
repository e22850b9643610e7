#include "app/logs.h"

void log_error(int16_t, int) {}
void log_activity(int, const char*, const char*) {}
void format_date(char* out, char) { out[0] = '\0'; }
void format_clock_time(char* out) { out[0] = '\0'; }
