// Masked field input and the menus' answer checks.
#pragma once

#include <cstdint>

constexpr int MAX_REFUSALS = 5;

using InputMask = const char*;
using AnswerCheck = int (*)(char* field);

extern int16_t menu_item_count;
extern uint8_t downloads_offered;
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
