// Session start-up and the return to the board.
#pragma once

#include <cstdint>

constexpr int16_t EXIT_NORMAL = 0;
constexpr int16_t EXIT_PORT_NOT_OPENED = 1;  // the caller's port (caller_port.h)
constexpr int16_t EXIT_NO_PUBLICATIONS = 3;
constexpr int16_t EXIT_CARRIER_LOST = -99;

struct SessionState {
  int32_t start_time = 0;   // DOS time of day, in seconds
  char start_clock[6] = "";  // "HH:MM"
  // Set once exit_door has begun; a second entry (a carrier loss or a monitor
  // while the farewell is sent) completes the return without another farewell.
  uint8_t exit_in_progress = 0;
  // The code the first entry was given; a check made while leaving never
  // replaces it, but a lost carrier does.
  int16_t exit_code = 0;
  // Set once the door's end has begun (inactivity, time out, eject, carrier
  // lost, exit_door): its last messages come with no page prompt, and the
  // monitors, which would end the door a second time, stand still.
  uint8_t ending = 0;
};

extern SessionState session;

// The door's end on its way back to door_main, which returns the code for
// DOS: thrown once what the door took over is given back (exit_door), or
// when the door cannot start, and caught by door_main alone, so that every
// frame between lets go of what it holds.
struct DoorEnd {
  int16_t code;
};

int start_session();
[[noreturn]] void exit_door(int16_t code);
// Marks the door's end as begun, before its last messages are written.
void begin_door_end();
// Puts the session layer's parts back to their start: this Part's record and
// each part's own reset beside its state (records, input, output, status,
// chat, paging).
void reset_session_state();
