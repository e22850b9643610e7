// The page-full check run after every counted line, with the MORE prompt.
#include "app/page.h"

#include "door/config.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/output.h"
#include "door/session.h"
#include "hw/cruntime.h"
#include "hw/local_keyboard.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "hw/video_adapter.h"

// The sysop keys that act while text scrolls.
static bool is_scrolling_sysop_key(uint8_t scan) {
  int16_t key = local_key(scan);
  return key == KEY_HOME || key == KEY_END || key == KEY_PGUP || key == KEY_PGDN ||
         (key >= KEY_F1 && key <= KEY_F10);
}

static bool is_more_answer(int16_t key) {
  return key == KEY_ENTER || key == ' ' || key == 'Y' || key == 'N' || key == 'C' || key == 'R' ||
         (key == 'Q' && paging.autoread_active);
}

void page_full_check() {
  // The door's last messages scroll on: nothing may hold its end.
  if (session.ending) return;
  ++paging.line_count;

  uint8_t scan = 0, ascii = 0;
  if (bios_key_waiting(&scan, &ascii) && is_scrolling_sysop_key(scan)) poll_key();

  int16_t page_length = caller.screen_length;
  if (paging.line_count < page_length) return;

  paging.line_count = 0;
  // A length of 0 (or less, from a damaged drop file) means no pages at all.
  if (page_length <= 0) paging.nonstop = 1;

  if (paging.nonstop && peek_key()) {
    int16_t key = poll_key();
    if (key == KEY_CTRL_K || key == KEY_CTRL_X) paging.nonstop = 0;
  }
  if (paging.nonstop) {
    check_time_limit();
    return;
  }

  input_state.last_activity_time = dos_time();
  if (!paging.enabled) return;

  show_cursor();
  out_string(paging.autoread_active ? MORE_PROMPT_AUTOREAD : MORE_PROMPT);
  int16_t key = wait_key();
  while (!is_more_answer(key)) key = wait_key();

  erase_prompt(MORE_PROMPT_WIDTH);

  switch (key) {
    case 'N':
      out_newlines(1);
      paging.stop = 1;
      paging.nonstop = 0;
      break;
    case 'C':
      paging.nonstop = 1;
      break;
    case 'R':
      paging.restart = 1;
      break;
    case 'Q':
      paging.autoread_active = 0;
      out_newlines(1);
      paging.stop = 1;
      paging.nonstop = 0;
      break;
    default:
      break;
  }
  hide_cursor();
}
