// The sysop's trace of a door (TOMEHALL_TRACE=FILE): time-stamped lines of
// what the door read at start and of the caller's line, for wiring the door
// under a board. Off by default; when off nothing is formatted or written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

struct TraceSetting {
  std::string path;
  // The trace stops at this size, with a last line that says so.
  size_t limit_bytes = size_t(4) << 20;
};

// Parses TOMEHALL_TRACE_LIMIT: bytes, or with K or M. False with the reason.
bool parse_trace_limit(const std::string& text, size_t* limit_bytes, std::string* error);

// Opens (creates 0600, or appends to) the trace file, as a private file of
// the sysop's (host/os/private_file.h). False with a message.
bool open_trace(const TraceSetting& setting, std::string* error);
// Ends the trace (its last line) and closes the file.
void close_trace();

// True while a trace is being written.
bool tracing();

// One line: the time, then the text.
[[gnu::format(printf, 1, 2)]] void trace(const char* format, ...);

}  // namespace host
