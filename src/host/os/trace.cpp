// The trace file: whole lines, each with the time of day to the millisecond,
// written at once (a line is never lost to a buffer when the door is killed),
// and nothing more once the size limit is reached.
#include "host/os/trace.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/os/clock.h"
#include "host/os/fd_io.h"
#include "host/os/private_file.h"
#include "host/os/report.h"

namespace host {
namespace {

struct Trace {
  std::string path;
  int fd = -1;
  size_t written = 0;
  size_t limit = 0;
};
Trace the_trace;

constexpr size_t LINE_LIMIT = 512;  // a longer text is cut
constexpr int64_t US_PER_DAY = 86400LL * 1000000;

constexpr size_t LAST_LINE_ROOM = 96;  // kept for the line that says the trace stops

void end_trace() {
  ::close(the_trace.fd);
  the_trace.fd = -1;
}

// The line with its time; past the limit, the last line instead.
void put_line(const char* text, bool last = false) {
  int64_t now = local_time_us() % US_PER_DAY;
  if (now < 0) now += US_PER_DAY;
  int64_t ms = now / 1000;
  char line[LINE_LIMIT + 32];
  int n = std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d %s\n", int(ms / 3600000), int(ms / 60000 % 60),
                        int(ms / 1000 % 60), int(ms % 1000), text);
  if (n < 0) return;
  size_t length = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  line[length - 1] = '\n';
  if (!last && the_trace.written + length + LAST_LINE_ROOM > the_trace.limit) {
    char stop[LAST_LINE_ROOM];
    std::snprintf(stop, sizeof stop, "trace stops: it has reached its limit of %zu bytes", the_trace.limit);
    put_line(stop, true);
    if (the_trace.fd >= 0) end_trace();
    return;
  }
  // A trace that cannot be written (a full disk) ends, once said; the door goes on.
  if (!write_fully(the_trace.fd, line, length)) {
    int error = errno;
    end_trace();
    return report("TOMEHALL_TRACE=%s: the trace stops: %s", the_trace.path.c_str(), std::strerror(error));
  }
  the_trace.written += length;
}

}  // namespace

bool parse_trace_limit(const std::string& text, size_t* limit_bytes, std::string* error) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  unsigned long long unit = 1;
  if (end != text.c_str() && (*end == 'K' || *end == 'k')) unit = 1ULL << 10, ++end;
  else if (end != text.c_str() && (*end == 'M' || *end == 'm')) unit = 1ULL << 20, ++end;
  if (text.empty() || end == text.c_str() || *end != '\0' || text[0] == '-' || value == 0 || value > (1ULL << 40) / unit) {
    *error = "'" + text + "' is not a size (bytes, or with K or M)";
    return false;
  }
  *limit_bytes = size_t(value * unit);
  return true;
}

bool open_trace(const TraceSetting& setting, std::string* error) {
  close_trace();
  std::string why;
  int fd = open_private_append(setting.path, &why);
  if (fd < 0) {
    *error = "TOMEHALL_TRACE=" + setting.path + ": " + why;
    return false;
  }
  the_trace = Trace{.path = setting.path, .fd = fd, .written = 0, .limit = setting.limit_bytes};
  return true;
}

void close_trace() {
  if (the_trace.fd < 0) return;
  put_line("trace ends", true);
  if (the_trace.fd >= 0) end_trace();
}

bool tracing() { return the_trace.fd >= 0; }

void trace(const char* format, ...) {
  if (the_trace.fd < 0) return;
  char text[LINE_LIMIT];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  put_line(text);
}

}  // namespace host
