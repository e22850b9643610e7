// The sysop terminal's keys as BIOS keystrokes: the scan code in the high
// byte, the ASCII code (0 for none) in the low one.
#pragma once

#include <cstdint>

namespace host {

// A character the terminal sent as a keystroke; 0 when it has none.
uint16_t character_key(char32_t c);
// Function key n as curses numbers it (13-24 Shift, 25-36 Ctrl, 37-48
// Ctrl-Shift taken as Ctrl, 49-60 Alt, as xterm's terminfo does); 0 when none.
uint16_t function_key(int n);
// A curses key code (KEY_HOME, KEY_F(10), ...) as a keystroke; 0 when it
// has none.
uint16_t keypad_key(int code);

// Teaches curses the sequences terminals send for keys their terminfo entry
// may not name. Only after newterm().
void define_missing_keys();

}  // namespace host
