// The local keyboard through the BIOS, and the break keys made harmless.
#pragma once

#include <cstdint>

void hook_break_keys();
void unhook_break_keys();

// The BIOS keystroke test (INT 16h function 1). Returns 1 when a key waits
// and fills scan/ascii without taking it.
int bios_key_waiting(uint8_t* scan, uint8_t* ascii);
// Waits for a keystroke: its ASCII code, or 0x100 + scan code.
int16_t read_local_key();
