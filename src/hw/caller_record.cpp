// The storage of the two records the session layer fills for the drivers.
#include "hw/caller_record.h"

DoorSettings door_settings = {};
CallerRecord caller = {};
