// The configuration head and the board's drop file: DOOR.SYS, or the eleven
// lines of DOOR32.SYS.
//
// Both files are read a line at a time: a value is taken from its own line
// and whatever else the line holds (a comment, a second word, the rest of an
// overlong line) is dropped, so every following line is read as the line it
// is. Text longer than its field is cut; a number too large for its field
// saturates at the field's limit; a line that holds no number leaves its
// field as it was.
#include "door/config.h"

#include <cctype>
#include <cstdarg>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/session.h"

DropFile drop_file;

namespace {

constexpr int LINE_SIZE = 256;  // longer lines are cut here (well past any field)
const char* const DEFAULT_SYSOP_NAME = "Sysop";
// DOOR32.SYS gives no screen length: the drop files' convention for an
// unknown one.
constexpr int16_t DOOR32_SCREEN_LENGTH = 24;
constexpr uint16_t LOCKED_DTE_RATE = 19200;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The first word of a line, cut to its field.
void first_word(const char* line, char* out, size_t size) {
  while (is_blank(*line)) ++line;
  size_t n = 0;
  while (line[n] != '\0' && !is_blank(line[n])) ++n;
  if (n >= size) n = size - 1;
  std::memcpy(out, line, n);
  out[n] = '\0';
}

// A number at the start of the text; false when there is none.
bool leading_number(const char* text, int base, long* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, base);
  if (end == text) return false;
  *value = v;
  return true;
}

long clamp(long v, long low, long high) { return v < low ? low : v > high ? high : v; }

void read_int16(const char* line, int16_t* field) {
  long v = 0;
  if (leading_number(line, 10, &v)) *field = int16_t(clamp(v, INT16_MIN, INT16_MAX));
}

void read_uint16(const char* line, uint16_t* field) {
  long v = 0;
  if (leading_number(line, 10, &v)) *field = uint16_t(clamp(v, 0, UINT16_MAX));
}

void read_int32(const char* line, int32_t* field) {
  long v = 0;
  if (leading_number(line, 10, &v)) *field = int32_t(clamp(v, INT32_MIN, INT32_MAX));
}

// The line, cut after size - 1 characters.
void copy_text(char* field, size_t size, const char* line) {
  size_t n = strnlen(line, size - 1);
  std::memcpy(field, line, n);
  field[n] = '\0';
}

void copy_word(char* field, size_t size, const char* line) { first_word(line, field, size); }

// Line 1: COMn: with n in the (at most three) characters after the third.
void read_port(const char* line) {
  char word[LINE_SIZE];
  first_word(line, word, sizeof word);
  int n = 0;
  if (std::strlen(word) >= 4) {
    for (int i = 3; i < 6 && word[i] >= '0' && word[i] <= '9'; ++i) n = n * 10 + (word[i] - '0');
  }
  caller.local_mode = n == 0 ? 1 : 0;
  caller.port_number = int16_t(n == 0 ? 0 : n - 1);
}

// Line 5: N the connection rate, Y a locked 19200, else the rate itself.
void read_dte_rate(const char* line) {
  char word[LINE_SIZE];
  first_word(line, word, sizeof word);
  long rate = 0;
  if (word[0] == 'N') {
    caller.dte_rate = caller.baud_rate;
  } else if (word[0] == 'Y') {
    caller.dte_rate = LOCKED_DTE_RATE;
  } else if (leading_number(word, 10, &rate) && rate != 0) {
    caller.dte_rate = uint16_t(clamp(rate, 0, UINT16_MAX));
  } else {
    caller.dte_rate = caller.baud_rate;
  }
}

void read_drop_line(int number, const char* line) {
  char word[LINE_SIZE];
  switch (number) {
    case 1: read_port(line); break;
    case 2: read_uint16(line, &caller.baud_rate); break;
    case 4: read_int16(line, &caller.node_number); break;
    case 5: read_dte_rate(line); break;
    case 8:
      first_word(line, word, sizeof word);
      caller.page_bell = word[0] == 'Y' ? 1 : 0;
      break;
    case 10: copy_text(caller.user_name, sizeof caller.user_name, line); break;
    case 11: copy_text(caller.city, sizeof caller.city, line); break;
    case 12: copy_text(caller.home_phone, sizeof caller.home_phone, line); break;
    case 13: copy_text(caller.data_phone, sizeof caller.data_phone, line); break;
    case 14: copy_text(caller.password, sizeof caller.password, line); break;
    case 15: read_int16(line, &caller.security_level); break;
    case 16: read_int32(line, &caller.times_on); break;
    case 17: copy_word(caller.last_call_date, sizeof caller.last_call_date, line); break;
    case 19: read_int16(line, &caller.minutes_at_start); break;
    case 20:
      first_word(line, word, sizeof word);
      caller.caller_ansi = std::strcmp(word, "GR") == 0 ? 1 : 0;
      break;
    case 21: read_int16(line, &caller.screen_length); break;
    case 25: copy_word(caller.expiration_date, sizeof caller.expiration_date, line); break;
    case 28: read_int32(line, &caller.uploads); break;
    case 29: read_int32(line, &caller.downloads); break;
    case 35: copy_word(caller.sysop_name, sizeof caller.sysop_name, line); break;
    case 41: read_int16(line, &caller.default_colour); break;
    default: break;  // the board's business
  }
}

// DOOR32.SYS: comm type, handle, rate, board, record number, real name,
// alias, security level, minutes left, emulation, node.
void read_door32_line(int number, const char* line) {
  long value = 0;
  switch (number) {
    case 1:
      if (!leading_number(line, 10, &value)) break;
      caller.comm_type = int16_t(clamp(value, INT16_MIN, INT16_MAX));
      caller.local_mode = value == 0 ? 1 : 0;
      caller.port_number = 0;  // the caller's line is always COM1's
      break;
    case 2: read_int32(line, &caller.comm_handle); break;
    case 3:
      // The line's one rate is also the rate the port is programmed to.
      read_uint16(line, &caller.baud_rate);
      caller.dte_rate = caller.baud_rate;
      break;
    case 6: copy_text(caller.user_name, sizeof caller.user_name, line); break;
    case 8: read_int16(line, &caller.security_level); break;
    case 9: read_int16(line, &caller.minutes_at_start); break;
    case 10:
      // 0 ASCII; ANSI, AVATAR, RIP and more all understand ANSI.
      if (leading_number(line, 10, &value)) caller.caller_ansi = value >= 1 ? 1 : 0;
      break;
    case 11: read_int16(line, &caller.node_number); break;
    default: break;  // the board's business
  }
}

// The name after the last separator is DOOR32.SYS, in any case.
bool names_door32(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  const char* expected = "DOOR32.SYS";
  for (; *name && *expected; ++name, ++expected)
    if (std::toupper(uint8_t(*name)) != *expected) return false;
  return *name == '\0' && *expected == '\0';
}

bool openable(const char* path) {
  DosFile* f = dos_fopen(path, "rt", SHARE_DENY_WRITE);
  if (f == nullptr) return false;
  dos_fclose(f);
  return true;
}

StartTrace start_trace = nullptr;

// The fields the door took from the drop file, the password left out.
void trace_drop_file() {
  const char* kind = caller.door32 ? "DOOR32.SYS" : "DOOR.SYS";
  trace_start("drop file %s (%s, %d lines read)", drop_file.path, kind, drop_file.lines_read);
  if (caller.door32) {
    trace_start("  comm type %d, handle %ld, rate %u, node %d, caller '%s', security %d, %d minutes, %s",
                int(caller.comm_type), long(caller.comm_handle), unsigned(caller.baud_rate), int(caller.node_number),
                caller.user_name, int(caller.security_level), int(caller.minutes_at_start),
                caller.caller_ansi ? "ANSI" : "no ANSI");
    return;
  }
  trace_start("  port %s, rate %u, port rate %u, node %d, caller '%s', security %d, %d minutes, %s, %d lines",
              caller.local_mode ? "local" : ("COM" + std::to_string(caller.port_number + 1)).c_str(),
              unsigned(caller.baud_rate), unsigned(caller.dte_rate), int(caller.node_number), caller.user_name,
              int(caller.security_level), int(caller.minutes_at_start), caller.caller_ansi ? "ANSI" : "no ANSI",
              int(caller.screen_length));
}

}  // namespace

void name_drop_file(const char* path) {
  drop_file.named = true;
  // A path that does not fit is named as none rather than cut to another.
  if (std::snprintf(drop_file.path, sizeof drop_file.path, "%s", path) >= int(sizeof drop_file.path))
    drop_file.path[0] = '\0';
}

DosFile* open_config_head(const char* path) {
  DosFile* f = dos_fopen(path, "rt", SHARE_DENY_WRITE);
  if (f == nullptr) return nullptr;
  char line[LINE_SIZE];
  long v = 0;
  if (dos_read_line(f, line, sizeof line) == 1)
    copy_word(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, line);
  if (dos_read_line(f, line, sizeof line) == 1)
    copy_text(door_settings.bbs_name, sizeof door_settings.bbs_name, line);
  if (dos_read_line(f, line, sizeof line) == 1 && leading_number(line, 10, &v))
    door_settings.port_irq = int16_t(clamp(v, INT16_MIN, INT16_MAX));
  if (dos_read_line(f, line, sizeof line) == 1 && leading_number(line, 16, &v))
    door_settings.port_base_address = uint16_t(clamp(v, 0, UINT16_MAX));
  return f;
}

DosFile* read_config_head(const char* path) {
  DosFile* f = open_config_head(path);
  if (f == nullptr) {
    char message[LINE_SIZE + 32];
    std::snprintf(message, sizeof message, "\n\nCould Not Read %s\n", path);
    dos_write_stdout(message);
    // Under a board nobody reads standard output; the sysop reads its log.
    std::snprintf(message, sizeof message, "tomehall: cannot read the configuration file %s (%s)\n", path,
                  dos_error_text(dos_errno));
    dos_write_stderr(message);
    throw DoorEnd{1};
  }
  return f;
}

int read_drop_file() {
  if (!drop_file.named) {
    std::snprintf(drop_file.path, sizeof drop_file.path, "%s\\DOOR.SYS", door_settings.drop_file_dir);
    char door32[sizeof drop_file.path];
    std::snprintf(door32, sizeof door32, "%s\\DOOR32.SYS", door_settings.drop_file_dir);
    if (!openable(drop_file.path) && openable(door32)) std::memcpy(drop_file.path, door32, sizeof door32);
  }
  caller.user_name[0] = '\0';
  caller.city[0] = '\0';
  caller.password[0] = '\0';
  caller.door32 = names_door32(drop_file.path) ? 1 : 0;
  if (caller.door32) caller.screen_length = DOOR32_SCREEN_LENGTH;
  DosFile* f = drop_file.path[0] ? dos_fopen(drop_file.path, "rt", SHARE_DENY_WRITE) : nullptr;
  if (f == nullptr) {
    drop_file.error = dos_errno;
    return 1;
  }
  // A file that ends early leaves the later fields as they started.
  char line[LINE_SIZE];
  int lines = caller.door32 ? DOOR32_LAST_FIELD_LINE : DOOR_SYS_LAST_FIELD_LINE;
  drop_file.lines_read = 0;
  for (int number = 1; number <= lines; ++number) {
    if (dos_read_line(f, line, sizeof line) != 1) break;
    drop_file.lines_read = number;
    if (caller.door32) {
      read_door32_line(number, line);
    } else {
      read_drop_line(number, line);
    }
  }
  dos_fclose(f);
  // DOOR32.SYS carries no sysop's name, and a board may leave it blank: chat
  // and the DOS shell message still greet with one.
  if (caller.sysop_name[0] == '\0') copy_text(caller.sysop_name, sizeof caller.sysop_name, DEFAULT_SYSOP_NAME);
  if (start_trace != nullptr) trace_drop_file();
  return 0;
}

void set_start_trace(StartTrace trace) { start_trace = trace; }

void trace_start(const char* format, ...) {
  if (start_trace == nullptr) return;
  char text[320];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  start_trace(text);
}

void reset_door_records() {
  door_settings = {};
  caller = {};
  drop_file = DropFile{};
}
