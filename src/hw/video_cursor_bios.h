// BIOS video services on page 0 for the status line clock: read and set the
// cursor position (INT 10h functions 3 and 2), and write one character at the
// cursor leaving the cell's attribute as it is (function 0Ah).
#pragma once

#include <cstdint>

void bios_read_cursor_position(uint8_t* row, uint8_t* column);
void bios_set_cursor_position(uint8_t row, uint8_t column);
void bios_write_char_at_cursor(uint8_t ch);
