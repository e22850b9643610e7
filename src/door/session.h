// Session start-up and the return to the board.
#pragma once

#include <cstdint>

// Exit code 1 is the serial driver's: EXIT_PORT_NOT_OPENED.
constexpr int16_t EXIT_NORMAL = 0;
constexpr int16_t EXIT_NO_PUBLICATIONS = 3;
constexpr int16_t EXIT_CARRIER_LOST = -99;

extern int32_t session_start_time;
extern char session_start_clock[6];

int start_session();
[[noreturn]] void exit_door(int16_t code);
// Puts the session layer's state back to its start, for a harness that runs
// many sessions in one process.
void reset_session_state();
