// The sysop's messages: one line each, written in one piece so that a door's
// line is never split by another's on a board's shared standard error.
#include "host/os/report.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/os/fd_io.h"
#include "host/os/trace.h"

namespace host {
namespace {

const char* report_name = "tomehall";

}  // namespace

void set_report_name(const char* name) { report_name = name; }
void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line = std::string(report_name) + ": ";
  if (length > 0) {
    size_t prefix = line.size();
    line.resize(prefix + size_t(length) + 1);
    std::vsnprintf(line.data() + prefix, size_t(length) + 1, format, again);
    line.pop_back();
  }
  va_end(again);
  // The trace first: a trace that cannot be written says so here, after.
  if (tracing()) trace("%s", line.c_str());
  line += '\n';
  write_fully(STDERR_FILENO, line.data(), line.size());
}

bool report_bytes(const char* bytes, size_t n) {
  // A line is traced once it ends; one longer than this goes in pieces.
  constexpr size_t LINE_MAX_BYTES = 1024;
  static std::string line;
  if (!tracing()) {
    line.clear();
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (bytes[i] != '\n' && line.size() < LINE_MAX_BYTES) {
        line += bytes[i];
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) trace("%s", line.c_str());
      line.clear();
      if (bytes[i] != '\n') line += bytes[i];
    }
  }
  return write_fully(STDERR_FILENO, bytes, n);
}

void report_refused_file(const std::string& host_path, FileKind kind) {
  static std::string last_told;
  if (host_path == last_told) return;
  last_told = host_path;
  report("%s is %s, not a regular file: the door does not open it", host_path.c_str(), file_kind_name(kind));
}

}  // namespace host
