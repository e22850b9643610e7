// Caller output: every character the door shows goes to the local screen and,
// as the output mode says, to the caller.
#pragma once

#include <cstddef>
#include <cstdint>

// The colour table.
extern const char* const COLOUR_BLACK;
extern const char* const COLOUR_RED;
extern const char* const COLOUR_GREEN;
extern const char* const COLOUR_BROWN;
extern const char* const COLOUR_BLUE;
extern const char* const COLOUR_MAGENTA;
extern const char* const COLOUR_CYAN;
extern const char* const COLOUR_WHITE;
extern const char* const COLOUR_BRIGHT_BLACK;
extern const char* const COLOUR_BRIGHT_RED;
extern const char* const COLOUR_BRIGHT_GREEN;
extern const char* const COLOUR_BRIGHT_YELLOW;
extern const char* const COLOUR_BRIGHT_BLUE;
extern const char* const COLOUR_BRIGHT_MAGENTA;
extern const char* const COLOUR_BRIGHT_CYAN;
extern const char* const COLOUR_BRIGHT_WHITE;

void out_string(const char* text);
void out_char(uint8_t ch);
// n bytes as out_char sends each; without a line feed among them, the local
// screen takes the run at once and then the caller does.
void out_chars(const uint8_t* text, size_t n);
// n bytes with no line feed among them, as out_chars sends them.
void out_run(const uint8_t* text, size_t n);
void out_ansi(const char* text);
void out_newlines(uint8_t count);
void print_text(const char* text, uint8_t beep, uint8_t newline);
void erase_chars(int16_t count);
// Takes a prompt of `width` columns back off the caller's line: the cursor
// moved back and the line erased for an ANSI caller, backspaces over blanks
// for any other.
void erase_prompt(int16_t width);
void clear_screen();
// iCE colours on or off: the blink attribute as a bright background on the
// local screen, and the caller's terminal told so (ESC [?33h, ESC [?33l).
// Once on, they stay on while the art is on the screen: the next clear of the
// screen, or the next display of other text, turns them off.
void ice_colours(bool on);
bool ice_colours_on();
void reset_output_state();  // for a harness that runs many sessions
void blank_field(char* buffer, int16_t size);
char* trim_trailing_spaces(char* text);

// What every counted line runs: the reader application installs its page-full
// check (which may pause at the MORE prompt) at session start; with none
// installed a line counts for nothing.
using PageFullCheck = void (*)();
void set_page_full_check(PageFullCheck check);
