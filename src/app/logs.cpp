// The error log "TOMEHALL.ERR" and the publications' activity logs. Each
// entry is built whole and appended with one write, so that several nodes
// appending to the same log never interleave their entries.
#include "app/logs.h"

#include <cstdio>
#include <cstring>

#include "app/toc.h"
#include "app/texts.h"
#include "door/config.h"
#include "door/session.h"

constexpr size_t ENTRY_SIZE = 512;  // the longest entry, before its CRs

void format_date_of(const DosDateTime& when, char* out, char separator) {
  char year[12];
  std::snprintf(year, sizeof year, "%d", when.year);
  const char* last_digits = std::strlen(year) > 2 ? year + 2 : year;
  std::snprintf(out, 9, "%02u%c%02u%c%.2s", unsigned(when.month) % 100u, separator,
                unsigned(when.day) % 100u, separator, last_digits);
}

void format_clock_time_of(const DosDateTime& when, char* out) {
  int hour = when.hour;
  const char* half = hour >= 12 ? "pm" : "am";
  if (hour > 12) hour -= 12;
  if (hour == 0) hour = 12;
  // Two digits at most each, as for the date: the text fits its 8 bytes
  // whatever the clock held (GCC without optimisation cannot see the range).
  std::snprintf(out, 8, "%u:%02u%s", unsigned(hour) % 100u, unsigned(when.minute) % 100u, half);
}

namespace {

// The moment an entry is written, as both kinds of log show it.
struct LogStamp {
  char date[9];
  char clock[8];
};

LogStamp stamp_now() {
  DosDateTime now;
  dos_get_date_time(&now);
  LogStamp stamp;
  format_date_of(now, stamp.date, '/');
  format_clock_time_of(now, stamp.clock);
  return stamp;
}

}  // namespace

// The sysop's standard error has been told of a log that cannot be written:
// once a run.
static bool loss_told = false;

void reset_log_state() { loss_told = false; }

// Appends one entry with a single write on a file opened for appending,
// shared with every other program: the buffer holds any entry with its line
// ends made CR LF, so it goes whole or, on a full disk, not at all.
// The caller never hears of a log that cannot be written (a read-only
// board, a full disk); the sysop's standard error is told, once a run.
static void append_entry(const char* path, const char* entry) {
  DosFile* f = dos_fopen(path, "at", SHARE_DENY_NONE);
  bool written = false;
  if (f != nullptr) {
    char buffer[2 * ENTRY_SIZE];
    dos_setvbuf(f, buffer, sizeof buffer);
    size_t length = std::strlen(entry);
    written = dos_fwrite(entry, length, f) == length && dos_fflush(f) == 0;
    dos_fclose(f);
  }
  if (!written && !loss_told) {
    loss_told = true;
    char message[160];
    std::snprintf(message, sizeof message, "tomehall: cannot write the log %s; its entries are lost\n", path);
    dos_write_stderr(message);
  }
}

static void error_message(int16_t code, char* out, size_t size) {
  switch (code) {
    case 1:
      std::snprintf(out, size, "%s", MENU_FILE_ERROR);
      break;
    case 2:
      std::snprintf(out, size, "%s", EXTERNAL_PROGRAM_ERROR);
      break;
    case 3:
      std::snprintf(out, size, "%s", NO_PUBLICATIONS_ERROR);
      break;
    default:
      std::snprintf(out, size, UNKNOWN_ERROR_FORMAT, code);
      break;
  }
}

void log_error(int16_t code, int leave) {
  LogStamp stamp = stamp_now();

  char message[128];
  error_message(code, message, sizeof message);
  char entry[ENTRY_SIZE];
  std::snprintf(entry, sizeof entry, "\n==> Error occurred at %s on %s while processing %s%s",
                stamp.clock, stamp.date, visit.toc_title, message);
  append_entry("TOMEHALL.ERR", entry);
  if (leave) exit_door(code);
}

void log_activity(int kind, const char* text, const char* log_path) {
  LogStamp stamp = stamp_now();
  const char* date = stamp.date;
  const char* clock = stamp.clock;

  char entry[ENTRY_SIZE];
  switch (kind) {
    case 0:
      std::snprintf(entry, sizeof entry, "on %s at %s  %s opened\n\t%s\n", date, clock,
                    caller.user_name, text);
      break;
    case 1:
      std::snprintf(entry, sizeof entry, "on %s at %s  %s downloaded\n\t%s\n", date, clock,
                    caller.user_name, text);
      break;
    case 2:
      std::snprintf(entry, sizeof entry, "on %s at %s IMPORT utility updated\n\t%s\n", date,
                    clock, text);
      break;
    default:
      return;
  }
  append_entry(log_path, entry);
}
