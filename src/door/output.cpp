// Caller output: each byte is drawn on the local screen by the ANSI
// interpreter and reaches the caller as the output mode says.
#include "door/output.h"

#include <cstdio>
#include <cstring>

#include "door/config.h"
#include "hw/screen.h"
#include "hw/serial.h"
#include "hw/video_adapter.h"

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

namespace {

constexpr uint8_t BELL = 0x07;
constexpr uint8_t FORM_FEED = 0x0C;
constexpr uint8_t LINE_FEED = 0x0A;

const char* const NEWLINE = "\r\n";
const char* const ERASE_STEP = "\x08 \x08";
const char* const CLEAR_SEQUENCE = "\x1b[2J";

void no_page_check() {}

PageFullCheck page_full_check = no_page_check;

}  // namespace

// The caller's terminal's switch of the blink attribute to bright backgrounds.
constexpr const char* ICE_COLOURS_ON = "\x1b[?33h";
constexpr const char* ICE_COLOURS_OFF = "\x1b[?33l";
namespace {
bool ice_on = false;  // on both screens, until the next clear or other text
}  // namespace

void reset_output_state() { ice_on = false; }

void ice_colours(bool on) {
  ice_on = on;
  set_blink(!on);
  // For the caller alone: the local screen's driver knows no private modes.
  if (output_mode == OUTPUT_ANSI) serial_send_string(on ? ICE_COLOURS_ON : ICE_COLOURS_OFF);
}

bool ice_colours_on() { return ice_on; }

void set_page_full_check(PageFullCheck check) { page_full_check = check ? check : no_page_check; }

void out_string(const char* text) {
  // The local screen takes the string's printable runs whole when no byte's
  // drawing decides what the caller gets.
  if (output_mode != OUTPUT_PLAIN) {
    local_put_chars(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    if (output_mode == OUTPUT_ANSI) serial_send_string(text);
    return;
  }
  for (const char* p = text; *p != '\0'; ++p) {
    uint8_t ch = uint8_t(*p);
    int consumed = local_put_char(ch);
    // A caller without ANSI gets only what the local screen shows.
    if (!consumed) serial_send_byte(ch);
  }
}

void out_char(uint8_t ch) {
  int consumed = local_put_char(ch);
  if (!caller.local_mode) {
    if (output_mode == OUTPUT_PLAIN && consumed) return;
    serial_send_byte(ch);
  }
  if (ch == LINE_FEED) page_full_check();
}

void out_chars(const uint8_t* text, size_t n) {
  // A caller without ANSI gets only what the screen shows, which each byte's
  // drawing tells.
  if (output_mode == OUTPUT_PLAIN) {
    for (size_t i = 0; i < n; ++i) out_char(text[i]);
    return;
  }
  while (n > 0) {
    const void* lf = std::memchr(text, LINE_FEED, n);
    size_t run = lf ? size_t(static_cast<const uint8_t*>(lf) - text) : n;
    out_run(text, run);
    if (run == n) return;
    out_char(LINE_FEED);
    text += run + 1;
    n -= run + 1;
  }
}

void out_run(const uint8_t* text, size_t n) {
  if (output_mode == OUTPUT_PLAIN) {
    for (size_t i = 0; i < n; ++i) out_char(text[i]);
    return;
  }
  local_put_chars(text, n);
  if (!caller.local_mode) serial_send_bytes(text, n);
}

void out_ansi(const char* text) {
  if (caller.caller_ansi) out_string(text);
}

void out_newlines(uint8_t count) {
  for (unsigned i = 0; i < count; ++i) {
    out_string(NEWLINE);
    page_full_check();
  }
}

void print_text(const char* text, uint8_t beep, uint8_t newline) {
  out_string(text);
  if (newline == 1) out_newlines(1);
  // The bell goes to the caller alone, after the newline.
  if (beep == 1 && !caller.local_mode) serial_send_byte(BELL);
}

void erase_chars(int16_t count) {
  for (int16_t i = 0; i < count; ++i) out_string(ERASE_STEP);
}

void erase_prompt(int16_t width) {
  if (!caller.caller_ansi) {
    erase_chars(width);
    return;
  }
  char back[16];
  std::snprintf(back, sizeof back, "\x1b[%dD\x1b[K", int(width));
  out_string(back);
}

void clear_screen() {
  // iCE art stays bright until it leaves the screen.
  if (ice_on) ice_colours(false);
  if (!caller.local_mode) {
    if (caller.caller_ansi) {
      serial_send_string(CLEAR_SEQUENCE);
    } else {
      serial_send_byte(FORM_FEED);
    }
  }
  local_put_string(CLEAR_SEQUENCE);
}

void blank_field(char* buffer, int16_t size) {
  if (size < 1) return;
  std::memset(buffer, ' ', size_t(size));
  buffer[size - 1] = '\0';
}

char* trim_trailing_spaces(char* text) {
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
  return text;
}
