#include "door/output.h"

const char* const COLOUR_BLACK = "\x1b[0;30m";
const char* const COLOUR_RED = "\x1b[0;31m";
const char* const COLOUR_GREEN = "\x1b[0;32m";
const char* const COLOUR_BROWN = "\x1b[0;33m";
const char* const COLOUR_BLUE = "\x1b[0;34m";
const char* const COLOUR_MAGENTA = "\x1b[0;35m";
const char* const COLOUR_CYAN = "\x1b[0;36m";
const char* const COLOUR_WHITE = "\x1b[0;37m";
const char* const COLOUR_BRIGHT_BLACK = "\x1b[0;1;30m";
const char* const COLOUR_BRIGHT_RED = "\x1b[0;1;31m";
const char* const COLOUR_BRIGHT_GREEN = "\x1b[0;1;32m";
const char* const COLOUR_BRIGHT_YELLOW = "\x1b[0;1;33m";
const char* const COLOUR_BRIGHT_BLUE = "\x1b[0;1;34m";
const char* const COLOUR_BRIGHT_MAGENTA = "\x1b[0;1;35m";
const char* const COLOUR_BRIGHT_CYAN = "\x1b[0;1;36m";
const char* const COLOUR_BRIGHT_WHITE = "\x1b[0;1;37m";

void out_string(const char*) {}
void out_char(uint8_t) {}
void out_ansi(const char*) {}
void out_newlines(uint8_t) {}
void print_text(const char*, uint8_t, uint8_t) {}
void erase_chars(int16_t) {}
void clear_screen() {}
void blank_field(char* buffer, int16_t size) {
  for (int i = 0; i < size; ++i) buffer[i] = ' ';
  buffer[size - 1] = '\0';
}
char* trim_trailing_spaces(char* text) { return text; }
