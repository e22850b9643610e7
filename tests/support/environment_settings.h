// The door's settings from the test's environment, read as the program
// reads them at start; a refused one is said on standard error.
#pragma once

#include <cstdlib>
#include <map>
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

// The ports' settings, TOMEHALL_COM1 to 4, unset while it lives and put
// back as they were when it goes.
class PortSettingsAside {
 public:
  PortSettingsAside() {
    for (int n = 1; n <= 4; ++n) {
      std::string name = "TOMEHALL_COM" + std::to_string(n);
      if (const char* v = std::getenv(name.c_str())) saved_[name] = v;
      unsetenv(name.c_str());
    }
  }
  ~PortSettingsAside() {
    for (int n = 1; n <= 4; ++n) unsetenv(("TOMEHALL_COM" + std::to_string(n)).c_str());
    for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  PortSettingsAside(const PortSettingsAside&) = delete;
  PortSettingsAside& operator=(const PortSettingsAside&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};
