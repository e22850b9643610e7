// The sysop's function keys on the local keyboard, and the DOS shell.
#include "door/sysop_keys.h"

#include <cstdio>

#include "door/chat.h"
#include "door/config.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "door/texts.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"

namespace {

constexpr int16_t TIME_STEP_MINUTES = 5;

// DOS keeps paths of up to 64 characters; the shell saves at most 60.
constexpr int SAVED_DIR_SIZE = 61;

// Eject the caller: the message, then the door's own farewell and exit code 0.
[[noreturn]] void eject_caller() {
  begin_door_end();
  out_newlines(1);
  out_ansi(COLOUR_BRIGHT_RED);
  print_text(EJECTED, 1, 1);
  exit_door(EXIT_NORMAL);
}

}  // namespace

int16_t handle_sysop_key(int16_t code) {
  switch (code) {
    case KEY_F5:
      return shell_to_dos();
    case KEY_F8:
      eject_caller();
    case KEY_F10:
      if (input_state.chat_active) return 0;
      sysop_chat();
      return KEY_ENTER;
    case KEY_HOME:
      show_status_line(STATUS_USER);
      return KEY_STATUS_REDRAWN;
    case KEY_UP:
      input_state.time_adjust_minutes = int16_t(input_state.time_adjust_minutes + TIME_STEP_MINUTES);
      return 0;
    case KEY_END:
      show_status_line(STATUS_KEYS);
      return KEY_STATUS_REDRAWN;
    case KEY_DOWN:
      input_state.time_adjust_minutes = int16_t(input_state.time_adjust_minutes - TIME_STEP_MINUTES);
      return 0;
    case KEY_PGDN:
      show_status_line(STATUS_DETAILS);
      return KEY_STATUS_REDRAWN;
    case KEY_CTRL_F10:
      return KEY_CTRL_F10;  // the page is answered: the key itself goes to the wait
    default:
      return 0;  // any other key is dropped
  }
}

int16_t shell_to_dos() {
  out_newlines(2);
  print_text(caller.sysop_name, 0, 0);
  print_text(SHELL_LEAVING, 1, 1);

  // The current drive and its directory, to come back to afterwards. A
  // directory that does not fit is not restored rather than cut short.
  char saved_dir[SAVED_DIR_SIZE];
  int dir_saved = dos_getcwd(saved_dir, sizeof saved_dir) == 0;
  int saved_drive = dos_get_drive();

  // A program's blinking text blinks: iCE art left on the screen ends here.
  if (ice_colours_on()) ice_colours(false);
  // The shell's output scrolls in lines 1 to 23, above the status line.
  confine_video_output(0, 0, TEXT_ROWS - 1, SCREEN_COLUMNS - 1);
  set_dos_colour(14, 0);  // yellow on black

  // An interactive command interpreter on the sysop's terminal; the caller's
  // line stays open and its receive interrupt keeps filling the ring.
  dos_system("COMMAND", CHILD_STDIO_CONSOLE);

  release_video_output();

  // A directory that no longer exists leaves the door where the shell left it.
  dos_set_drive(saved_drive);
  if (dir_saved) {
    char path[SAVED_DIR_SIZE + 1];
    std::snprintf(path, sizeof path, "\\%s", saved_dir);
    dos_chdir(path);
  }

  clear_text_area();
  show_status_line(STATUS_USER);
  input_state.last_activity_time = dos_time();

  out_newlines(1);
  print_text(SHELL_BACK, 1, 1);
  return KEY_ENTER;
}
