// The sysop terminal's keys as BIOS keystrokes, read straight from the
// translation without a terminal.
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <gtest/gtest.h>

#include "host/console/tty_keys.h"

namespace {

TEST(TtyKeys, CharactersBecomeScanCodeAndAscii) {
  struct Case {
    char32_t c;
    uint16_t key;
  };
  const Case cases[] = {
      {.c = U'\r', .key = 0x1C0D},    // Enter
      {.c = 0x1B, .key = 0x011B},     // Esc
      {.c = 0x7F, .key = 0x0E08},     // Delete, sent by Backspace
      {.c = 0x08, .key = 0x0E08},     // Ctrl-H, sent by Backspace too
      {.c = U'\t', .key = 0x0F09},
      {.c = 0x0B, .key = 0x250B},     // Ctrl-K
      {.c = 0x18, .key = 0x2D18},     // Ctrl-X
      {.c = 0x1D, .key = 0x1B1D},     // Ctrl-]
      {.c = U'a', .key = 0x1E61},
      {.c = U'A', .key = 0x1E41},
      {.c = U' ', .key = 0x3920},
      {.c = U'~', .key = 0x297E},
      {.c = U'\u00E9', .key = 0x0082},  // é: code page 437's byte, no scan code
      {.c = U'\u20AC', .key = 0},       // € is not in the code page
  };
  for (const Case& c : cases) EXPECT_EQ(host::character_key(c.c), c.key) << uint32_t(c.c);
}

TEST(TtyKeys, KeypadAndFunctionKeysBecomeScanCodes) {
  struct Case {
    int code;
    uint16_t key;
  };
  const Case cases[] = {
      {.code = KEY_HOME, .key = 0x4700},  {.code = KEY_END, .key = 0x4F00},
      {.code = KEY_PPAGE, .key = 0x4900}, {.code = KEY_NPAGE, .key = 0x5100},
      {.code = KEY_UP, .key = 0x4800},    {.code = KEY_DOWN, .key = 0x5000},
      {.code = KEY_F(1), .key = 0x3B00},  {.code = KEY_F(10), .key = 0x4400},
      {.code = KEY_F(12), .key = 0x8600}, {.code = KEY_F(22), .key = 0x5D00},  // Shift-F10
      {.code = KEY_F(34), .key = 0x6700},  // Ctrl-F10
      {.code = KEY_F(46), .key = 0x6700},  // Ctrl-Shift-F10, taken as Ctrl
      {.code = KEY_F(58), .key = 0x7100},  // Alt-F10
      {.code = KEY_F(61), .key = 0},       {.code = KEY_MOUSE, .key = 0},
  };
  for (const Case& c : cases) EXPECT_EQ(host::keypad_key(c.code), c.key) << c.code;
}

}  // namespace
