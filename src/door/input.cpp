// Caller input and the three session monitors: inactivity, the time limit
// and the loss of carrier. The door never blocks on input: every wait polls
// the caller's line and the local keyboard and checks the monitors between.
#include "door/input.h"

#include <algorithm>
#include <cstring>

#include "door/config.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "door/sysop_keys.h"
#include "door/texts.h"
#include "hw/cruntime.h"
#include "hw/local_keyboard.h"
#include "hw/screen.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "hw/video_adapter.h"

InputState input_state;

namespace {

constexpr int32_t INACTIVITY_LIMIT_SECONDS = 240;
constexpr int16_t WARNING_MINUTES = 5;
constexpr uint16_t WARNING_NOT_ARMED = 0;
constexpr uint16_t WARNING_ARMED = 1;
constexpr uint16_t WARNING_GIVEN = 2;
constexpr uint16_t INACTIVITY_PAUSE_TICKS = 18;  // about one second
// The longest a wait sleeps with nothing due (the BIOS event wait counts
// 32 bits of microseconds).
constexpr int64_t LONGEST_SLEEP_SECONDS = 3600;


// Seconds from `from` to `to` as a signed 32-bit difference, without overflow.
int32_t seconds_between(int32_t from, int32_t to) { return int32_t(uint32_t(to) - uint32_t(from)); }

int16_t upper_case(int16_t key) {
  if (!input_state.chat_active && key >= 'a' && key <= 'z') return int16_t(key - 'a' + 'A');
  return key;
}

bool ends_any_key_wait(int16_t key) {
  return (key >= 32 && key <= 126) || key == KEY_ENTER || key == KEY_CTRL_X || key == KEY_CTRL_K;
}

// The DOS time at which the next of a wait's deadlines falls: the end of the
// inactivity limit, the time allowance's warning or end, the status line's
// clock. The checks compare whole seconds, so each is due at a second's start.
int32_t next_deadline() {
  int64_t due = int64_t(input_state.last_activity_time) + INACTIVITY_LIMIT_SECONDS + 1;
  if (!input_state.chat_active) {
    // minutes_left falls to `floor` once this many whole minutes have passed.
    int64_t floor = input_state.time_warning_state == WARNING_ARMED ? WARNING_MINUTES : 0;
    int64_t minutes = int64_t(caller.minutes_at_start) + input_state.time_adjust_minutes - floor;
    due = std::min(due, int64_t(session.start_time) + minutes * 60);
  }
  int32_t clock = 0;
  if (status_clock_due(&clock)) due = std::min<int64_t>(due, clock);
  return int32_t(std::clamp<int64_t>(due, INT32_MIN, INT32_MAX));
}

}  // namespace

// Not only by the next byte sent, which may be the inactivity message
// minutes later.
void watch_carrier() {
  if (!caller.local_mode && serial_port.is_open) check_carrier();
}

void idle_until_input() {
  // A byte that came in during the keystroke test's wait is taken at once,
  // and so is anything the last poll left waiting on either side.
  if (!input_state.poll_found_nothing) return;
  if (!caller.local_mode && !serial_rx_empty()) return;
  // Nothing to do before the next deadline unless a key comes: the slice
  // lasts until then.
  uint8_t hundredths = 0;
  int32_t now = dos_time_hundredths(&hundredths);
  int64_t seconds = int64_t(next_deadline()) - now;
  // Due already (a check that has not run yet): the next second, as a clock
  // that a program merely reads would have it.
  if (seconds <= 0) seconds = 1;
  if (seconds > LONGEST_SLEEP_SECONDS) seconds = LONGEST_SLEEP_SECONDS;
  start_event_wait(uint32_t(seconds * 1'000'000 - hundredths * 10'000));
  give_time_slice();
}

int16_t poll_key() {
  input_state.poll_found_nothing = false;
  update_status_clock();
  check_time_limit();

  // The caller goes first; the local keyboard waits for an empty ring.
  if (!caller.local_mode && !serial_rx_empty()) {
    int16_t b = serial_receive_byte();
    if (b <= 0) return 0;
    return upper_case(b);
  }
  watch_carrier();

  uint8_t scan = 0, ascii = 0;
  if (!bios_key_waiting(&scan, &ascii)) {
    input_state.poll_found_nothing = true;
    return 0;
  }
  int16_t key = read_local_key();
  if (key >= 1 && key <= 254) return upper_case(key);
  return handle_sysop_key(key);
}

int16_t wait_key() {
  for (;;) {
    int16_t key = poll_key();
    if (key != 0) return key;
    check_inactivity();
    idle_until_input();
  }
}

void wait_any_key() {
  out_string(ANY_KEY_PROMPT);
  // What the caller typed ahead is dropped; the local type-ahead stays.
  serial_flush_rx();
  input_state.last_activity_time = dos_time();
  while (!ends_any_key_wait(wait_key())) {
  }
  erase_prompt(ANY_KEY_PROMPT_WIDTH);
  out_ansi(COLOUR_BRIGHT_YELLOW);
}

void input_line(char* buffer) {
  out_ansi(COLOUR_BRIGHT_WHITE);
  show_cursor();
  size_t max = std::strlen(buffer);
  size_t i = 0;
  input_state.last_activity_time = dos_time();
  for (;;) {
    int16_t key = wait_key();
    if (key == KEY_STATUS_REDRAWN) {
      // The status line put the local colour back to the default.
      out_ansi(COLOUR_BRIGHT_WHITE);
    } else if (key == KEY_BACKSPACE) {
      if (i > 0) {
        erase_chars(1);
        --i;
        buffer[i] = ' ';
      }
    } else if (key == KEY_ENTER) {
      break;
    } else if (i < max && key >= 32 && key <= 126) {
      buffer[i] = char(key);
      out_char(uint8_t(key));
      ++i;
    }
  }
  trim_trailing_spaces(buffer);
  out_newlines(1);
}

void check_inactivity() {
  if (session.ending) return;
  int32_t now = dos_time();
  if (seconds_between(input_state.last_activity_time, now) > INACTIVITY_LIMIT_SECONDS) {
    begin_door_end();
    out_ansi(COLOUR_BRIGHT_RED);
    print_text(NO_RESPONSE, 1, 1);
    out_ansi(COLOUR_BRIGHT_YELLOW);
    delay_ticks(INACTIVITY_PAUSE_TICKS);
    exit_door(EXIT_NORMAL);
  }
  check_time_limit();
}

void check_time_limit() {
  if (input_state.chat_active || session.ending) return;
  if (!caller.local_mode && input_state.time_warning_state == WARNING_NOT_ARMED)
    input_state.time_warning_state = WARNING_ARMED;

  int32_t now = dos_time();
  // Truncates toward zero: the first 59 seconds take nothing off.
  int32_t left = seconds_between(now, session.start_time) / 60 + caller.minutes_at_start +
                 input_state.time_adjust_minutes;
  input_state.minutes_left = int16_t(left < INT16_MIN ? INT16_MIN : left > INT16_MAX ? INT16_MAX : left);

  if (left <= 0) {
    begin_door_end();
    out_ansi(COLOUR_BRIGHT_RED);
    out_string(TIME_EXPIRED);
    out_ansi(COLOUR_BRIGHT_YELLOW);
    exit_door(EXIT_NORMAL);
  }
  if (left <= WARNING_MINUTES && input_state.time_warning_state == WARNING_ARMED) {
    input_state.time_warning_state = WARNING_GIVEN;
    out_string(FIVE_MINUTE_WARNING);
  }
}

void suspend_time_limit(int begin) {
  if (begin) {
    input_state.suspend_start = dos_time();
    return;
  }
  input_state.suspend_end = dos_time();
  int32_t suspended = seconds_between(input_state.suspend_start, input_state.suspend_end);
  input_state.time_adjust_minutes = int16_t(input_state.time_adjust_minutes + suspended / 60);
  check_time_limit();
}

void on_carrier_lost() {
  begin_door_end();
  local_attribute = uint8_t(caller.default_colour);
  local_put_string(LOST_CARRIER);
  exit_door(EXIT_CARRIER_LOST);
}

void reset_input_state() { input_state = InputState{}; }
