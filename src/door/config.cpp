#include "door/config.h"

#include <cstdlib>

DoorSettings door_settings = {};
CallerRecord caller = {};

DosFile* read_config_head(const char*) { dos_exit(1); }
int read_drop_file() { return 1; }
void reset_door_records() {
  door_settings = {};
  caller = {};
  caller.default_colour = 14;
}
