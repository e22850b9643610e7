// The door's settings from the test's environment, read as the program
// reads them at start; a refused one is said on standard error.
#pragma once

#include <string>

#include "host/os/report.h"
#include "host/settings.h"

inline host::Settings environment_settings(bool* ok = nullptr) {
  host::Settings settings;
  std::string error;
  bool read = host::read_settings(&settings, &error);
  if (!read) host::report("%s", error.c_str());
  if (ok) *ok = read;
  return settings;
}
