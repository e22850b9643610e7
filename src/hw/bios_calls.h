// The BIOS services as the drivers call them: one typed call for each act,
// all on page 0, through the vector table so that a hook sees them.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace bios_call {

// A register word of two bytes: high in AH/BH/CH/DH, low in AL/BL/CL/DL.
inline uint16_t hi_lo(uint8_t high, uint8_t low) { return uint16_t(high << 8 | low); }

// INT 10h with AX, BX, CX and DX as given; the registers it answers with.
pc::Regs video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);

void set_cursor(uint8_t row, uint8_t column);                          // function 02h
void read_cursor(uint8_t* row, uint8_t* column);                       // function 03h
void set_cursor_shape(uint8_t start_line, uint8_t end_line);           // function 01h
// Scrolls the window up by `lines`, filling with `attribute`.
void scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
// Clears the window to `attribute` (function 06h of no lines).
void clear_window(uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
void put_char(uint8_t ch);                                             // function 0Ah once: attribute kept
void put_char_attribute(uint8_t ch, uint8_t attribute, uint16_t count);  // function 09h
void teletype(uint8_t ch);                                             // function 0Eh
// Function 10h, AL=03h: attribute bit 7 blinks (true) or is a bright background.
void set_blink(bool blink);
// Function 08h: the character (low byte) and attribute (high byte) at the cursor.
uint16_t read_char_attribute();

// INT 16h function 01h: true when a key waits, with its scan and ASCII
// codes, left in the buffer.
bool key_waiting(uint8_t* scan, uint8_t* ascii);
// INT 16h function 00h: waits for a key; scan code high, ASCII low.
uint16_t read_key();

}  // namespace bios_call
