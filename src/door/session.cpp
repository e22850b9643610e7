// Session start-up and the return to the board: the screen, the break keys
// and the serial port are taken over in a fixed order and given back by
// exit_door, the one way out of a running session, which then unwinds to
// door_main.
#include "door/session.h"

#include <cstdio>
#include <cstring>

#include "door/caller_port.h"
#include "door/chat.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/status.h"
#include "door/texts.h"
#include "hw/cruntime.h"
#include "hw/local_keyboard.h"
#include "hw/screen.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"

SessionState session;

namespace {

constexpr uint16_t FAREWELL_DELAY_TICKS = 36;  // about two seconds at 18.2 Hz
constexpr uint8_t FORM_FEED = 0x0C;

// A page that fits the caller's terminal, when the line found its rows: the
// rows stand for DOOR32.SYS's missing screen length, and a page longer than
// the rows less one (the prompt's line) is cut. A length of 0, no pauses, stays.
void fit_pages_to_terminal(int16_t rows) {
  if (rows <= 0) return;
  if (caller.door32) caller.screen_length = rows;
  if (caller.screen_length > rows - 1) caller.screen_length = int16_t(rows - 1);
}

}  // namespace

int start_session() {
  clear_local_screen();
  session.start_time = dos_time();

  char clock[9];
  dos_strtime(clock);
  std::memcpy(session.start_clock, clock, 5);
  session.start_clock[5] = '\0';

  if (read_drop_file() == 1) {
    // Nothing has been taken over yet, so there is nothing to give back.
    // Its own line, so that the board's next words do not run into it.
    const char* could_not_read = caller.door32 ? COULD_NOT_READ_DOOR32_SYS : COULD_NOT_READ_DOOR_SYS;
    char shown[sizeof COULD_NOT_READ_DOOR32_SYS + 4];
    std::snprintf(shown, sizeof shown, "\n\n%s\n", could_not_read);
    dos_write_stdout(shown);
    char message[DROP_FILE_PATH_SIZE + 64];
    std::snprintf(message, sizeof message, "tomehall: %s: %s (%s)\n", could_not_read,
                  drop_file.path[0] ? drop_file.path : "the name is too long", dos_error_text(drop_file.error));
    dos_write_stderr(message);
    throw DoorEnd{1};
  }

  // The sysop's console tells an attaching terminal who is on this node.
  char title[80];
  std::snprintf(title, sizeof title, "Node %d: %s", int(caller.node_number), caller.user_name);
  set_session_title(title);

  save_dos_colour();
  hook_break_keys();
  open_serial_port();
  if (!caller.local_mode) fit_pages_to_terminal(identify_caller_terminal(caller.port_number, caller.caller_ansi));
  init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
  detect_multitasker();
  show_cursor();

  if (!caller.local_mode) {
    set_rts(1);
    if (caller.caller_ansi) {
      serial_send_string("\x1b[2J");
    } else {
      serial_send_byte(FORM_FEED);
    }
  }

  show_status_line(STATUS_USER);
  return 0;
}

void begin_door_end() { session.ending = 1; }

void exit_door(int16_t code) {
  begin_door_end();
  // A caller who hangs up while the door leaves has left, and the board must
  // learn it; any other failure on the way out keeps the code the end began with.
  if (session.exit_in_progress && code != EXIT_CARRIER_LOST) code = session.exit_code;
  session.exit_code = code;
  if (code != EXIT_CARRIER_LOST && !session.exit_in_progress) {
    session.exit_in_progress = 1;
    if (ice_colours_on()) ice_colours(false);
    out_ansi(COLOUR_BRIGHT_YELLOW);
    out_newlines(2);
    char farewell[sizeof door_settings.bbs_name + 32];
    std::snprintf(farewell, sizeof farewell, FAREWELL_FORMAT, door_settings.bbs_name);
    print_text(farewell, 0, 1);
    // Let the farewell reach the caller before the port closes; a port
    // that never opened has no caller to wait for.
    if (!caller.local_mode && serial_port.is_open) delay_ticks(FAREWELL_DELAY_TICKS);
  }
  session.exit_in_progress = 1;

  unhook_break_keys();
  if (!caller.local_mode) close_serial_port();
  set_blink(true);  // the board's screen blinks again, as before the door
  clear_local_screen();
  // Back to door_main, whose result goes to DOS: DOS keeps the low eight
  // bits, so -99 reaches the board as 157.
  throw DoorEnd{code};
}

void reset_session_state() {
  session = SessionState{};
  reset_door_records();
  reset_input_state();
  reset_status_state();
  reset_chat_state();
  reset_output_state();
  reset_page_state();
}
