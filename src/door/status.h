// The sysop's status line on lines 24 and 25 of the local screen.
#pragma once

#include <cstdint>

constexpr int STATUS_USER = 0;
constexpr int STATUS_KEYS = 2;
constexpr int STATUS_DETAILS = 4;

void reset_status_state();

void show_status_line(int page);
void update_status_clock();
// When the status line's clock is next drawn (DOS time); false while the
// page with the clock is not up.
bool status_clock_due(int32_t* due);
