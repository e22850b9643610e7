// Cursor and character services of the BIOS video interrupt, page 0.
#include "hw/bios_calls.h"
#include "hw/video_cursor_bios.h"

void bios_read_cursor_position(uint8_t* row, uint8_t* column) { bios_call::read_cursor(row, column); }

void bios_set_cursor_position(uint8_t row, uint8_t column) { bios_call::set_cursor(row, column); }

void bios_write_char_at_cursor(uint8_t ch) { bios_call::put_char(ch); }
