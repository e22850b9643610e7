// Keystrokes as the PC BIOS hands them over: a word of scan code << 8 | ASCII
// code, 0 for ASCII on a key that has none. The console makes them from the
// sysop's terminal, the machine's BIOS keeps them in its ring and the drivers
// read them, so the one vocabulary lives here, at the bottom of the stack.
#pragma once

#include <cstdint>

namespace host {

constexpr uint16_t key_word(uint8_t scan, uint8_t ascii) { return uint16_t(scan << 8 | ascii); }

// Scan codes of the keys with no ASCII code. F1 to F10 count up from each
// F1 (plain, with Shift, Ctrl or Alt); F11 and F12 likewise from each F11.
constexpr uint8_t SCAN_F1 = 0x3B;
constexpr uint8_t SCAN_F5 = 0x3F;
constexpr uint8_t SCAN_F8 = 0x42;
constexpr uint8_t SCAN_F10 = 0x44;
constexpr uint8_t SCAN_SHIFT_F1 = 0x54;
constexpr uint8_t SCAN_CTRL_F1 = 0x5E;
constexpr uint8_t SCAN_CTRL_F10 = 0x67;
constexpr uint8_t SCAN_ALT_F1 = 0x68;
constexpr uint8_t SCAN_F11 = 0x85;
constexpr uint8_t SCAN_SHIFT_F11 = 0x87;
constexpr uint8_t SCAN_CTRL_F11 = 0x89;
constexpr uint8_t SCAN_ALT_F11 = 0x8B;
constexpr uint8_t SCAN_HOME = 0x47;
constexpr uint8_t SCAN_UP = 0x48;
constexpr uint8_t SCAN_PGUP = 0x49;
constexpr uint8_t SCAN_LEFT = 0x4B;
constexpr uint8_t SCAN_KEYPAD_CENTRE = 0x4C;
constexpr uint8_t SCAN_RIGHT = 0x4D;
constexpr uint8_t SCAN_END = 0x4F;
constexpr uint8_t SCAN_DOWN = 0x50;
constexpr uint8_t SCAN_PGDN = 0x51;
constexpr uint8_t SCAN_INSERT = 0x52;
constexpr uint8_t SCAN_DELETE = 0x53;
constexpr uint8_t SCAN_TAB = 0x0F;  // Shift-Tab gives it with no ASCII code

// Keys with both a scan code and an ASCII code.
constexpr uint16_t KEY_WORD_ENTER = 0x1C0D;
constexpr uint16_t KEY_WORD_ESCAPE = 0x011B;
constexpr uint16_t KEY_WORD_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_WORD_TAB = 0x0F09;

}  // namespace host
