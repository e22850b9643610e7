#include "app/masked_input.h"

int16_t menu_item_count = 0;
uint8_t downloads_offered = 0;

int16_t masked_input(char*, InputMask, AnswerCheck) { return 0; }
int check_menu_answer(char*) { return 0; }
int check_autoread_start(char*) { return 0; }
void refusal_alarm() {}
void move_back(int16_t, int) {}
bool is_template_char(char) { return false; }
bool template_accepts(int, char) { return false; }
