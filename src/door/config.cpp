// The configuration head and the board's drop file DOOR.SYS.
//
// Both files are read a line at a time: a value is taken from its own line
// and whatever else the line holds (a comment, a second word, the rest of an
// overlong line) is dropped, so every following line is read as the line it
// is. Text longer than its field is cut; a number too large for its field
// saturates at the field's limit; a line that holds no number leaves its
// field as it was.
#include "door/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

DoorSettings door_settings = {};
CallerRecord caller = {};

namespace {

constexpr int LINE_SIZE = 256;  // longer lines are cut here (well past any field)
constexpr int DROP_FILE_LINES = 52;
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

}  // namespace

DosFile* read_config_head(const char* path) {
  DosFile* f = dos_fopen(path, "rt", SHARE_DENY_WRITE);
  if (f == nullptr) {
    char message[LINE_SIZE + 32];
    std::snprintf(message, sizeof message, "\n\nCould Not Read %s\n", path);
    dos_write_stdout(message);
    dos_exit(1);
  }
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

int read_drop_file() {
  char path[sizeof door_settings.drop_file_dir + 16];
  std::snprintf(path, sizeof path, "%s\\DOOR.SYS", door_settings.drop_file_dir);
  caller.user_name[0] = '\0';
  caller.city[0] = '\0';
  caller.password[0] = '\0';
  DosFile* f = dos_fopen(path, "rt", SHARE_DENY_WRITE);
  if (f == nullptr) return 1;
  // A file that ends early leaves the later fields as they started.
  char line[LINE_SIZE];
  for (int number = 1; number <= DROP_FILE_LINES; ++number) {
    if (dos_read_line(f, line, sizeof line) != 1) break;
    read_drop_line(number, line);
  }
  dos_fclose(f);
  return 0;
}

void reset_door_records() {
  door_settings = {};
  caller = {};
}
