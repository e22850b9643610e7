// The door's one voice to the sysop outside the PC's screen: every message
// goes through here to standard error, and into the trace when one is on, so
// that a trace holds what the sysop was told beside what the door did.
// The machine's layers do not call this: they return what went wrong, and
// the edge that called them says it.
#pragma once

#include <cstddef>
#include <string>

#include "host/os/file_kind.h"

namespace host {

// Says one line to the sysop: the program's name ("tomehall" unless set),
// ": " and the text on standard error, written at once; the same line in the
// trace while one is on.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);

// What the door, as a DOS program, writes to its standard error (handle 2),
// where it says its own messages: the bytes on standard error as they come,
// and each whole line in the trace while one is on. The machine's standard
// error device hands them here. False when standard error took none.
bool report_bytes(const char* bytes, size_t n);

// The name the messages begin with: a server beside the door has its own.
void set_report_name(const char* name);

// A file the door would not open, being no regular file: named once for a
// run of tries (an existence test and its open) on one path.
void report_refused_file(const std::string& host_path, FileKind kind);

}  // namespace host
