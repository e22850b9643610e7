// Reading the machine's 80x25 text screen back in tests.
//
//   EXPECT_EQ(screen_text(4), "Hello");          // row 4, trailing blanks dropped
//   EXPECT_EQ(attribute_at(4, 0), 0x1E);
//   ADD_FAILURE() << screen_dump();              // every row with its attributes
//
// Characters are code page 437 bytes as the door wrote them (screen_text) or
// their Unicode glyphs (screen_dump). The screen is the one the adapter shows
// (B800h, or B000h on a monochrome adapter).
#pragma once

#include <cstdint>
#include <string>

// The characters of a row (0-24), code page 437, without trailing blanks.
std::string screen_text(int row);
uint8_t char_at(int row, int column);
uint8_t attribute_at(int row, int column);

// The screen as readable text: the hardware cursor, then every row that is
// not blank as "NN|glyphs|" followed by its attribute runs ("07x75 1Ex5").
std::string screen_dump();

// Fills the whole screen with one character and attribute (so clears and
// scrolls show).
void fill_screen(uint8_t ch, uint8_t attribute);
