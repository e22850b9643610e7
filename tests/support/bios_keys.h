// Keys of the local keyboard as the BIOS hands them over: scan code << 8 | ASCII.
//
//   console.keys.push_back(bios_keys::KEY_F5);
#pragma once

#include <cstdint>

#include "host/console/keystrokes.h"
#include "pc/pc_numbers.h"

namespace bios_keys {

constexpr uint16_t KEY_F1 = pc::SCAN_F1 << 8;
constexpr uint16_t KEY_CTRL_F1 = host::SCAN_CTRL_F1 << 8;
constexpr uint16_t KEY_F5 = pc::SCAN_F5 << 8;
constexpr uint16_t KEY_F8 = pc::SCAN_F8 << 8;
constexpr uint16_t KEY_F10 = pc::SCAN_F10 << 8;
constexpr uint16_t KEY_CTRL_F10 = pc::SCAN_CTRL_F10 << 8;
constexpr uint16_t KEY_HOME = pc::SCAN_HOME << 8;
constexpr uint16_t KEY_UP = pc::SCAN_UP << 8;
constexpr uint16_t KEY_PGUP = pc::SCAN_PGUP << 8;
constexpr uint16_t KEY_END = pc::SCAN_END << 8;
constexpr uint16_t KEY_DOWN = pc::SCAN_DOWN << 8;
constexpr uint16_t KEY_PGDN = pc::SCAN_PGDN << 8;
constexpr uint16_t KEY_ENTER = host::KEY_WORD_ENTER;
constexpr uint16_t KEY_ESC = host::KEY_WORD_ESCAPE;
constexpr uint16_t KEY_BACKSPACE = host::KEY_WORD_BACKSPACE;
constexpr uint16_t KEY_TAB = host::KEY_WORD_TAB;
constexpr uint16_t KEY_SPACE = 0x3920;
constexpr uint16_t KEY_CTRL_C = 0x2E03;
constexpr uint16_t KEY_CTRL_X = 0x2D18;
constexpr uint16_t KEY_A = 0x1E61;  // unshifted
// A character key: its ASCII code with no scan code.
constexpr uint16_t key_char(char c) { return uint16_t(uint8_t(c)); }

}  // namespace bios_keys
