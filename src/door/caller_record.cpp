// The storage of the session's two records.
#include "door/caller_record.h"

DoorSettings door_settings = {};
CallerRecord caller = {};
