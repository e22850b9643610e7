// The watch page's keys through the same tables as the sysop's terminal.
#include "web/web_keys.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "host/console/tty_keys.h"

namespace web {

namespace {
// Curses key codes in the order of KEYPAD_NAMES.
constexpr int KEYPAD_CODES[KEYPAD_COUNT] = {KEY_HOME, KEY_UP,   KEY_PPAGE, KEY_LEFT, KEY_RIGHT, KEY_END,
                                            KEY_DOWN, KEY_NPAGE, KEY_IC,   KEY_DC,   KEY_BTAB};
}  // namespace

uint16_t page_key(KeyKind kind, uint32_t value) {
  switch (kind) {
    case KeyKind::character: return value <= 0x10FFFF ? host::character_key(char32_t(value)) : 0;
    case KeyKind::function: return host::function_key(int(value));
    case KeyKind::keypad: return value < KEYPAD_COUNT ? host::keypad_key(KEYPAD_CODES[value]) : 0;
  }
  return 0;
}

}  // namespace web
