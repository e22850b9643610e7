// The configuration head and the board's drop file, DOOR.SYS or DOOR32.SYS.
#pragma once

#include <cstdint>

#include "door/caller_record.h"
#include "hw/cruntime.h"

// The drop file the board named on the command line, or the one found in
// the drop-file directory: set by read_drop_file, kept for messages.
constexpr int DROP_FILE_PATH_SIZE = 256;
struct DropFile {
  char path[DROP_FILE_PATH_SIZE] = "";
  bool named = false;  // by the board: the drop-file directory is not used
  int error = 0;       // the DOS error of the last read_drop_file that failed
  int lines_read = 0;  // lines the last read took, up to the last the door uses
};

// The last line of each drop file that the door reads a field from.
constexpr int DOOR_SYS_LAST_FIELD_LINE = 41;
constexpr int DOOR32_LAST_FIELD_LINE = 11;
extern DropFile drop_file;

// Opens the configuration file, reads its four head lines and returns it
// positioned at line 5; nullptr (dos_errno set) when it cannot be opened.
DosFile* open_config_head(const char* path);
// The same for the door's start: ends the door with code 1 (DoorEnd), saying
// why, when the file cannot be opened.
DosFile* read_config_head(const char* path);

// The board names the drop file itself (the second argument): the
// configuration's drop-file directory is then not used.
void name_drop_file(const char* path);

// Reads the drop file into `caller`: the one the board named, else
// DRIVE:\DIR\DOOR.SYS, else DRIVE:\DIR\DOOR32.SYS when only that one is
// there. A file named DOOR32.SYS is read in that layout (`door32` tells
// which, also when it fails). 0 when read, 1 when it could not be opened
// (nothing else filled).
int read_drop_file();
// A line of the sysop's trace (TOMEHALL_TRACE) of what the door read at
// start: the program installs it while a trace is written; else nothing is
// formatted.
using StartTrace = void (*)(const char* text);
void set_start_trace(StartTrace trace);
[[gnu::format(printf, 1, 2)]] void trace_start(const char* format, ...);

// Puts the records back to their start values (tests).
void reset_door_records();
