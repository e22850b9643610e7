// Masked field input and the menus' answer checks.
#pragma once

#include <cstdint>

constexpr int MAX_REFUSALS = 5;

using InputMask = const char*;
using AnswerCheck = int (*)(char* field);

// What the menus' answer checks accept.
struct MenuChecks {
  int16_t item_count = 0;         // the highest number an answer may give
  uint8_t downloads_offered = 0;  // D is an answer too
};

extern MenuChecks menu_checks;
// The edit state back to its start, for a harness that runs many sessions.
void reset_masked_input_state();

int16_t masked_input(char* field, InputMask mask, AnswerCheck check);
int check_menu_answer(char* field);
int check_autoread_start(char* field);
void refusal_alarm();
void move_back(int16_t count, int erase);
bool is_template_char(char ch);
bool template_accepts(int key, char t);

// The number at the start of an answer: blanks skipped, an optional sign,
// decimal digits; 0 when none follow.
int32_t leading_number(const char* text);
