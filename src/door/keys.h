// The keys the door acts on. A caller's key, and a local key with an ASCII
// code, is that code; a local key without one is 0x100 plus its BIOS scan
// code, as read_local_key gives it.
#pragma once

#include <cstdint>

#include "pc/pc_numbers.h"

constexpr int16_t KEY_BACKSPACE = 0x08;
constexpr int16_t KEY_CTRL_K = 0x0B;
constexpr int16_t KEY_ENTER = 0x0D;
constexpr int16_t KEY_CTRL_X = 0x18;
constexpr int16_t KEY_ESC = 0x1B;
constexpr int16_t KEY_DEL = 0x7F;

// The sysop's local keys.
constexpr int16_t LOCAL_KEY_BASE = 0x100;
constexpr int16_t local_key(uint8_t scan) { return int16_t(LOCAL_KEY_BASE + scan); }
constexpr int16_t KEY_F1 = local_key(pc::SCAN_F1);
constexpr int16_t KEY_F5 = local_key(pc::SCAN_F5);
constexpr int16_t KEY_F8 = local_key(pc::SCAN_F8);
constexpr int16_t KEY_F10 = local_key(pc::SCAN_F10);
constexpr int16_t KEY_HOME = local_key(pc::SCAN_HOME);
constexpr int16_t KEY_UP = local_key(pc::SCAN_UP);
constexpr int16_t KEY_PGUP = local_key(pc::SCAN_PGUP);
constexpr int16_t KEY_END = local_key(pc::SCAN_END);
constexpr int16_t KEY_DOWN = local_key(pc::SCAN_DOWN);
constexpr int16_t KEY_PGDN = local_key(pc::SCAN_PGDN);
constexpr int16_t KEY_CTRL_F10 = local_key(pc::SCAN_CTRL_F10);

// What handle_sysop_key answers after it redrew the status line: the wait
// goes on, with the local colour to be set again.
constexpr int16_t KEY_STATUS_REDRAWN = -2;
