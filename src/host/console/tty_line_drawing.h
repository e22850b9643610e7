// Code page 437's boxes, shades and a few symbols in the terminal's own
// line-drawing set, for a terminal whose locale cannot take UTF-8.
#pragma once

#include <cstdint>

namespace host {

// The VT100 line-drawing character (the letter of terminfo's acsc, such as
// 'l' for the upper left corner) that stands for the code page 437 byte; 0
// when there is none. Double lines are drawn as single ones.
char line_drawing_code(uint8_t cp437);

}  // namespace host
