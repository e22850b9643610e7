// Code page 437, the PC's character set, as Unicode: for the line that
// speaks UTF-8, the session recording and the consoles alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Every byte has a visible glyph, the control range (smileys, card suits,
// arrows) and 7Fh included.
extern const char32_t CP437_GLYPHS[256];
// Whether the PC's screen draws the byte as its glyph: all but the controls
// its ANSI driver acts on (NUL, bell, backspace, tab, line feed, form feed,
// carriage return, escape); 7Fh is a glyph too.
bool pc_draws_glyph(uint8_t b);
// The code page 437 byte of a Unicode character; -1 when it has none.
int cp437_from_unicode(char32_t c);
// A character of the code page's set (all within the BMP) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Text from elsewhere (a caller's name, a socket's answer) made safe for a
// terminal, as UTF-8: a control character is shown as ^ and its letter (ESC
// as ^[, DEL as ^?), a byte from 80h up as its code page 437 glyph. Longer
// than max_columns, it is cut and ends with "...".
std::string visible_text(const std::string& text, size_t max_columns);

}  // namespace host
