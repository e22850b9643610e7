// The sysop's status line: two black-on-white rows below the text area, with
// the caller summary and its clock, the key help, or the caller's details.
// Written to the local screen only; the caller never sees it.
#include "door/status.h"

#include <cstdio>
#include <cstring>

#include "door/config.h"
#include "door/session.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "hw/video_cursor_bios.h"

namespace {

constexpr uint8_t STATUS_ATTRIBUTE = 0x70;  // black on white
constexpr uint8_t CLOCK_ROW = TEXT_ROWS;    // line 24, the first below the text
constexpr uint8_t CLOCK_COLUMN = 74;        // column 75
constexpr int32_t CLOCK_REFRESH_SECONDS = 60;
constexpr int CLOCK_TEXT_LENGTH = 5;        // "HH:MM"

// The sequences below name the status line's two rows, lines 24 and 25.
static_assert(TEXT_ROWS == 23 && SCREEN_ROWS == 25);

const char* const SAVE_CURSOR = "\x1b[s";
const char* const RESTORE_CURSOR = "\x1b[u";
const char* const CLEAR_STATUS_ROWS = "\x1b[24;1H\x1b[K\x1b[25;1H\x1b[K";
const char* const TO_LINE_24 = "\x1b[24;1H";
const char* const COLON_BLINKING = "\x1b[30;47;5m";
const char* const COLON_STEADY = "\x1b[0;30;47m";

const char* const USER_LINE_24 = "%2d %s %-35s                     %s  %c%c%s%c%s%c%c\r\n";
const char* const USER_LINE_25 = " %s  TO = %4ld    Level = %3d    U = %4ld    D = %4ld        [End]=Keys";
const char* const KEYS_LINE_24 =
    "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat\r\n";
const char* const KEYS_LINE_25 =
    "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time";
const char* const DETAILS_LINE_24 = " %-29s   Home : %-13s   Bus : %-13s\r\n";
const char* const DETAILS_LINE_25 = " Pwrd : %-12s     Subscription : %s       Page : %d";

// Large enough for the widest page with the longest fields of the drop file.
constexpr size_t LINE_SIZE = 192;

// What the clock refresh needs to know: whether the caller summary with its
// clock is up, and when the clock was last drawn.
struct StatusState {
  uint8_t user_shown = 0;
  int32_t last_clock_refresh = 0;
  uint8_t clock_first_call = 1;
};

StatusState status;

// The connection column: "(Local)", or the rate, seven characters wide.
void format_connection(char* out, size_t size) {
  if (caller.local_mode) {
    std::snprintf(out, size, "(Local)");
  } else if (caller.baud_rate > 9600) {
    std::snprintf(out, size, "(%5u)", unsigned(caller.baud_rate));
  } else {
    std::snprintf(out, size, "(%4u) ", unsigned(caller.baud_rate));
  }
}

// The password as one asterisk per character; never shown in the clear.
void mask_password(char* out, size_t size) {
  size_t n = std::strlen(caller.password);
  if (n >= size) n = size - 1;
  std::memset(out, '*', n);
  out[n] = '\0';
}

}  // namespace

void show_status_line(int page) {
  char now[9];
  dos_strtime(now);
  status_busy = 1;
  local_attribute = STATUS_ATTRIBUTE;

  local_put_string(SAVE_CURSOR);
  local_put_string(CLEAR_STATUS_ROWS);
  local_put_string(TO_LINE_24);

  char connection[16];
  format_connection(connection, sizeof connection);

  char line[LINE_SIZE];
  switch (page) {
    case STATUS_USER:
      std::snprintf(line, sizeof line, USER_LINE_24, int(caller.node_number), connection,
                    caller.user_name, session.start_clock, now[0], now[1], COLON_BLINKING, ':',
                    COLON_STEADY, now[3], now[4]);
      local_put_string(line);
      std::snprintf(line, sizeof line, USER_LINE_25, caller.last_call_date, long(caller.times_on),
                    int(caller.security_level), long(caller.uploads), long(caller.downloads));
      local_put_string(line);
      status.user_shown = 1;
      break;
    case STATUS_KEYS:
      local_put_string(KEYS_LINE_24);
      local_put_string(KEYS_LINE_25);
      status.user_shown = 0;
      break;
    case STATUS_DETAILS: {
      char masked[sizeof caller.password];
      mask_password(masked, sizeof masked);
      std::snprintf(line, sizeof line, DETAILS_LINE_24, caller.city, caller.home_phone,
                    caller.data_phone);
      local_put_string(line);
      std::snprintf(line, sizeof line, DETAILS_LINE_25, masked, caller.expiration_date,
                    int(caller.screen_length));
      local_put_string(line);
      status.user_shown = 0;
      break;
    }
    default:
      break;
  }

  local_put_string(RESTORE_CURSOR);
  status_busy = 0;
  local_attribute = uint8_t(caller.default_colour);
}

void update_status_clock() {
  int32_t now = dos_time();
  if (status.clock_first_call) {
    status.last_clock_refresh = now;
    status.clock_first_call = 0;
    return;
  }
  if (!status.user_shown || int32_t(uint32_t(now) - uint32_t(status.last_clock_refresh)) < CLOCK_REFRESH_SECONDS)
    return;

  status.last_clock_refresh = now;
  char text[9];
  dos_strtime(text);
  status_busy = 1;

  // Through the BIOS, so each cell keeps its attribute and the colon blinks on.
  uint8_t row = 0, column = 0;
  bios_read_cursor_position(&row, &column);
  hide_cursor();
  for (int i = 0; i < CLOCK_TEXT_LENGTH; ++i) {
    bios_set_cursor_position(CLOCK_ROW, uint8_t(CLOCK_COLUMN + i));
    bios_write_char_at_cursor(uint8_t(text[i]));
  }
  bios_set_cursor_position(row, column);
  show_cursor();
  status_busy = 0;
}

bool status_clock_due(int32_t* due) {
  if (status.clock_first_call || !status.user_shown) return false;
  *due = int32_t(uint32_t(status.last_clock_refresh) + CLOCK_REFRESH_SECONDS);
  return true;
}

void reset_status_state() { status = StatusState{}; }
