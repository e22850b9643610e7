// The door's settings from the test's environment, read as the program
// reads them at start; a refused one is said on standard error.
#pragma once

#include <cstdio>
#include <string>

#include "host/settings.h"

inline host::Settings environment_settings(bool* ok = nullptr) {
  host::Settings settings;
  std::string error;
  bool read = host::read_settings(&settings, &error);
  if (!read) std::fprintf(stderr, "tomehall: %s\n", error.c_str());
  if (ok) *ok = read;
  return settings;
}
