// The door's settings from its environment, read in one place at start and
// handed down: the line of each COM port, the sysop's console, the clock,
// the DOS drives.
// A new setting is a field here and its reading in settings.cpp.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "host/console/console_setting.h"
#include "host/line/line_record.h"
#include "host/line/line_setting.h"
#include "host/os/trace.h"

namespace host {

struct Settings {
  // TOMEHALL_COM1..4: no line where empty (unset for COM2 to COM4, or
  // "none"); unset, COM1 is stdio unless another port is.
  std::array<std::optional<LineSetting>, 4> com;
  ConsoleSetting console;  // TOMEHALL_CONSOLE
  std::string clock;       // TOMEHALL_CLOCK: "" or "real", or "virtual:FILE"
  std::optional<TraceSetting> trace;    // TOMEHALL_TRACE=FILE, its size by TOMEHALL_TRACE_LIMIT
  std::optional<RecordSetting> record;  // TOMEHALL_RECORD=DIR
  // TOMEHALL_DRIVE_A..Z: the host directory of each DOS drive, as written
  // (a relative one is below the directory the door starts in); "" unset.
  std::array<std::string, 26> drives;

  // True when a COM port's line is the board's connection on stdin/stdout.
  bool stdio_is_caller_line() const;
};

// A setting that was refused: the variable, why, and the one line that says
// both.
struct SettingRefusal {
  std::string name;
  std::string why;
  std::string message;
};

// Reads the settings from the environment. False, with the one-line message
// of the first refusal, when a setting is refused (the clock is read even
// then).
bool read_settings(Settings* settings, std::string* error);
// Reads them all, going on past refusals (for checking a board): a port
// whose setting is refused has no line, a refused console is none.
void read_settings_all(Settings* settings, std::vector<SettingRefusal>* refused);

}  // namespace host
