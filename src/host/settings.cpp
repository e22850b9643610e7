// Reading the door's settings from the environment, the one place that does.
#include "host/settings.h"

#include <cstdlib>

namespace host {
namespace {

// An unset variable and one set to nothing read alike, as "", so no setting can tell them apart.
std::string variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

}  // namespace

bool Settings::stdio_is_caller_line() const {
  for (const auto& line : com)
    if (line && line->kind == LineKind::stdio) return true;
  return false;
}

void read_settings_all(Settings* settings, std::vector<SettingRefusal>* refused) {
  Settings s;
  s.clock = variable("TOMEHALL_CLOCK");
  int stdio_port = 0;
  for (int number = 1; number <= 4; ++number) {
    std::string name = "TOMEHALL_COM" + std::to_string(number);
    std::string text = variable(name);
    if (text.empty() || text == "none") continue;
    LineSetting line;
    std::string why;
    if (!parse_line_setting(text, &line, &why)) {
      refused->push_back({name, why, name + ": " + why});
      continue;
    }
    if (line.kind == LineKind::stdio) {
      // The first port in number order keeps stdio: with COM1 and COM3 both set to it, COM3 is
      // refused and has no line.
      if (stdio_port) {
        why = "stdio is already the line of COM" + std::to_string(stdio_port);
        refused->push_back({name, why, name + "=" + text + ": " + why});
        continue;
      }
      stdio_port = number;
    }
    s.com[size_t(number - 1)] = line;
  }
  // COM1 is the board's connection unless set, or another port already is.
  if (variable("TOMEHALL_COM1").empty() && !stdio_port) {
    // A COM1 that is "none" or was refused has text, so it does not come here and stays without a
    // line.
    std::string unused;
    parse_line_setting("stdio", &s.com[0].emplace(), &unused);
    s.com[0]->by_default = true;
  }
  if (std::string trace = variable("TOMEHALL_TRACE"); !trace.empty()) {
    s.trace.emplace().path = trace;
    std::string limit = variable("TOMEHALL_TRACE_LIMIT");
    std::string why;
    // A refused limit leaves the trace on with the default of 4 MiB, since parse_trace_limit
    // writes its result only on success.
    if (!limit.empty() && !parse_trace_limit(limit, &s.trace->limit_bytes, &why))
      refused->push_back({"TOMEHALL_TRACE_LIMIT", why, "TOMEHALL_TRACE_LIMIT: " + why});
  }
  for (size_t drive = 0; drive < s.drives.size(); ++drive)
    s.drives[drive] = variable("TOMEHALL_DRIVE_" + std::string(1, char('A' + drive)));
  if (std::string record = variable("TOMEHALL_RECORD"); !record.empty()) s.record.emplace().directory = record;
  std::string console = variable("TOMEHALL_CONSOLE");
  std::string why;
  // Asked after the ports are filled in, since stdio_is_caller_line looks through s.com.
  if (!parse_console_setting(console.c_str(), s.stdio_is_caller_line(), &s.console, &why)) {
    refused->push_back({"TOMEHALL_CONSOLE", why, why});
    // The refusal already holds its own copy of why, so this second parse may write to it.
    parse_console_setting("none", false, &s.console, &why);
  }
  *settings = s;
}

bool read_settings(Settings* settings, std::string* error) {
  std::vector<SettingRefusal> refused;
  // *settings is filled in even when false is returned, each refused port left empty.
  read_settings_all(settings, &refused);
  if (refused.empty()) return true;
  *error = refused.front().message;
  return false;
}

}  // namespace host
