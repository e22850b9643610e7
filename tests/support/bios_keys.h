// Keys of the local keyboard as the BIOS hands them over: scan code << 8 | ASCII.
//
//   console.keys.push_back(bios_keys::KEY_F5);
#pragma once

#include <cstdint>

namespace bios_keys {

constexpr uint16_t KEY_F1 = 0x3B00;
constexpr uint16_t KEY_CTRL_F1 = 0x5E00;
constexpr uint16_t KEY_F5 = 0x3F00;
constexpr uint16_t KEY_F8 = 0x4200;
constexpr uint16_t KEY_F10 = 0x4400;
constexpr uint16_t KEY_CTRL_F10 = 0x6700;
constexpr uint16_t KEY_HOME = 0x4700;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_PGUP = 0x4900;
constexpr uint16_t KEY_END = 0x4F00;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_PGDN = 0x5100;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_TAB = 0x0F09;
constexpr uint16_t KEY_SPACE = 0x3920;
constexpr uint16_t KEY_CTRL_C = 0x2E03;
constexpr uint16_t KEY_CTRL_X = 0x2D18;
constexpr uint16_t KEY_A = 0x1E61;  // unshifted
// A character key: its ASCII code with no scan code.
constexpr uint16_t key_char(char c) { return uint16_t(uint8_t(c)); }

}  // namespace bios_keys
