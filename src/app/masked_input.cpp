// Masked field input: a fixed-width answer field edited under a template,
// and the answer checks of the menus.
#include "app/masked_input.h"

#include <cstring>

#include "door/config.h"
#include "door/input.h"
#include "door/keys.h"
#include "door/output.h"
#include "hw/cruntime.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "hw/video_adapter.h"

// Edits a fixed-width answer in place under a template and judges the answers given at the menus.
// masked_input shows the starting value, lets edit_field take keys until Enter and passes the
// field to the check; a refusal starts another pass over the same columns. The menu sets
// menu_checks beforehand, because both checks read their limits from it.
MenuChecks menu_checks;

namespace {

// The edit state of the field being edited.
struct FieldEdit {
  // Indexes into field and mask alike, worked out anew for each edit pass; a cursor beyond
  // last_position means that the field is full.
  int16_t first_position = 0;
  int16_t last_position = 0;
  int16_t edit_cursor = 0;
};

FieldEdit field_edit;

}  // namespace

bool is_template_char(char ch) {
  return ch == '9' || ch == 'A' || ch == 'a' || ch == 'X' || ch == 'x';
}

// A takes no digits. X takes whatever is below 128, so it relies on edit_field to keep control
// keys out.
bool template_accepts(int key, char t) {
  if (key >= 128) return false;
  switch (t) {
    case '9':
      return key >= '0' && key <= '9';
    case 'A':
    case 'a':
      return (key >= 'A' && key <= 'Z') || (key >= 'a' && key <= 'z') || key == ' ' ||
             key == '\'' || key == '.' || key == ':' || key == ';';
    case 'X':
    case 'x':
      return true;
    default:
      return false;
  }
}

int32_t leading_number(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  int negative = 0;
  if (*p == '+' || *p == '-') {
    negative = (*p == '-');
    ++p;
  }
  int32_t n = 0;
  while (*p >= '0' && *p <= '9') {
    // Saturate instead of overflowing on a long run of digits.
    if (n < 100000000) n = n * 10 + (*p - '0');
    // Digits after the ninth significant one are passed over: 1234567890 gives 123456789, which
    // fits in 32 bits.
    ++p;
  }
  return negative ? -n : n;
}

void move_back(int16_t count, int erase) {
  for (int16_t i = 0; i < count; ++i) {
    if (erase) {
      out_string("\x08 \x08");
    } else if (caller.caller_ansi) {
      out_string("\x1b[1D");
    } else {
      out_char(8);
    }
  }
}

void refusal_alarm() {
  if (caller.page_bell) {
    speaker_tone(1000, 3);
    speaker_tone(500, 3);
  }
  if (!caller.local_mode) serial_send_byte(7);
}

// One edit pass: keys until Enter; returns the cursor index.
static int16_t edit_field(char* field, InputMask mask) {
  // The shorter of field and mask bounds the edit, so the caller must first fill the field with
  // blanks to the mask's width: an empty field takes no characters.
  int16_t n = int16_t(std::strlen(field));
  int16_t mask_length = int16_t(std::strlen(mask));
  if (mask_length < n) n = mask_length;
  // n stands for no template position found yet; if the mask has none, the cursor starts past
  // last_position and every character is refused.
  field_edit.first_position = n;
  field_edit.last_position = int16_t(n - 1);
  for (int16_t i = 0; i < n; ++i) {
    if (is_template_char(mask[i])) {
      if (field_edit.first_position == n) field_edit.first_position = i;
      field_edit.last_position = i;
    }
  }
  field_edit.edit_cursor = field_edit.first_position;

  for (;;) {
    input_state.last_activity_time = dos_time();
    int16_t key = wait_key();
    if (key == KEY_STATUS_REDRAWN) {
      out_ansi(COLOUR_BRIGHT_WHITE);
    } else if (key == KEY_BACKSPACE) {
      if (field_edit.edit_cursor > field_edit.first_position) {
        for (;;) {
          --field_edit.edit_cursor;
          // Literals are stepped over without erasing: under 99/99 a backspace at index 3 passes
          // the slash and blanks index 1. The loop ends because first_position is itself a
          // template position.
          if (is_template_char(mask[field_edit.edit_cursor])) {
            move_back(1, 1);
            field[field_edit.edit_cursor] = ' ';
            break;
          }
          move_back(1, 0);
        }
      }
    } else if (key == KEY_ENTER) {
      break;
    } else {
      if (field_edit.edit_cursor > field_edit.last_position || key < 32 || key > 126 ||
          !template_accepts(key, mask[field_edit.edit_cursor])) {
        continue;
      }
      field[field_edit.edit_cursor] = char(key);
      out_char(uint8_t(key));
      ++field_edit.edit_cursor;
      // Echoing the literals keeps the screen cursor level with edit_cursor: after 12 under 99/99
      // both stand at index 3.
      while (field_edit.edit_cursor < field_edit.last_position &&
             !is_template_char(mask[field_edit.edit_cursor])) {
        out_char(uint8_t(mask[field_edit.edit_cursor]));
        ++field_edit.edit_cursor;
      }
    }
  }
  return field_edit.edit_cursor;
}

int16_t masked_input(char* field, InputMask mask, AnswerCheck check) {
  out_ansi(COLOUR_BRIGHT_WHITE);

  // The starting value, literals in place; then back to the first column.
  hide_cursor();
  int16_t shown = 0;
  for (int16_t i = 0; mask[i] != '\0' && field[i] != '\0'; ++i) {
    if (!is_template_char(mask[i])) field[i] = mask[i];
    out_char(uint8_t(field[i]));
    ++shown;
  }
  if (shown > 0) move_back(shown, 0);
  show_cursor();

  int16_t result = 0;
  int refusals = 0;
  for (;;) {
    // Brings the screen cursor past the leading literals, to the column where edit_field starts.
    for (int16_t i = 0; mask[i] != '\0' && field[i] != '\0' && !is_template_char(mask[i]); ++i) {
      out_char(uint8_t(field[i]));
    }
    int16_t pos = edit_field(field, mask);
    if (check == nullptr || check(field) == 0) {
      out_newlines(1);
      result = pos;
      break;
    }
    // The fifth refusal gives up with -1, so refused answers cannot hold the prompt for ever.
    if (++refusals >= MAX_REFUSALS) {
      out_newlines(1);
      result = -1;
      break;
    }
    if (pos > 0) move_back(pos, 0);
  }

  // The answer: the characters at the template positions, in order.
  int16_t j = 0;
  // Packing in place works because j never passes i: 12/34 becomes 1234. The value returned is the
  // cursor index, 5 here, not the answer's length.
  for (int16_t i = 0; mask[i] != '\0' && field[i] != '\0'; ++i) {
    if (is_template_char(mask[i])) field[j++] = field[i];
  }
  field[j] = '\0';
  trim_trailing_spaces(field);
  return result;
}

// Steps 1 to 4 of both checks: the letters the menus act on.
static bool answer_has_menu_letter(const char* field) {
  for (int i = 0; i < 3 && field[i] != '\0'; ++i) {
    char c = field[i];
    if (c == 'Q' || c == 'A') return true;
    if (menu_checks.item_count > 15 && (c == 'M' || c == 'T')) return true;
    if (menu_checks.downloads_offered && c == 'D') return true;
  }
  return false;
}

static int refuse_answer(char* field) {
  refusal_alarm();
  blank_field(field, 4);
  return 1;
}

int check_menu_answer(char* field) {
  if (answer_has_menu_letter(field)) return 0;
  int32_t n = leading_number(field);
  // 0 means that no number was given, so a blank answer is refused here, while
  // check_autoread_start lets it through.
  if (n != 0 && n <= menu_checks.item_count) return 0;
  return refuse_answer(field);
}

int check_autoread_start(char* field) {
  if (answer_has_menu_letter(field)) return 0;
  if (leading_number(field) <= menu_checks.item_count) return 0;
  return refuse_answer(field);
}

void reset_masked_input_state() {
  menu_checks = MenuChecks{};
  field_edit = FieldEdit{};
}
