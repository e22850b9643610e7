// A test's stand-in for the door's entry: the door's end (exit_door, a start
// that fails) unwinds to door_main, whose result goes to exit; a test that
// calls the session layer itself and expects the program to end wraps the
// call in as_door.
#pragma once

#include "door/session.h"
#include "hw/cruntime.h"

template <class Body>
void as_door(Body body) {
  try {
    body();
  } catch (const DoorEnd& end) {
    dos_exit(end.code);
  }
}
