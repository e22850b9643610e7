/*
 * Reads the emulated machine's text screen back from its video memory and the cursor from its CRTC
 * registers. The readers and the writer address cells through the segment that pc::video_segment()
 * gives at the time of the call, so nothing is kept here between calls. The dump builds on the two
 * single-cell readers.
 */
#include "support/screen_dump.h"

#include <cstdio>

#include "host/console/frame.h"
#include "host/text/cp437.h"
#include "pc/machine.h"
#include "pc/devices/video.h"

namespace {

// A cell is two bytes, the character and then its attribute: with 80 columns, row 1, column 2 is
// at (80 + 2) * 2 = 164.
uint16_t cell_offset(int row, int column) { return uint16_t((row * pc::SCREEN_COLUMNS + column) * 2); }

}  // namespace

uint8_t char_at(int row, int column) { return pc::peek_byte(pc::video_segment(), cell_offset(row, column)); }

uint8_t attribute_at(int row, int column) {
  return pc::peek_byte(pc::video_segment(), uint16_t(cell_offset(row, column) + 1));
}

std::string screen_text(int row) {
  std::string text;
  for (int col = 0; col < pc::SCREEN_COLUMNS; ++col) text += char(char_at(row, col));
  size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::string screen_dump() {
  char line[64];
  // The position counts cells, not bytes: high 0x01 and low 0x45 make 325, which is row 4, column
  // 5.
  int position = (pc::crtc_register(pc::CRTC_CURSOR_HIGH) << 8) | pc::crtc_register(pc::CRTC_CURSOR_LOW);
  uint8_t start = pc::crtc_register(pc::CRTC_CURSOR_START);
  std::snprintf(line, sizeof line, "cursor %d,%d shape %d-%d%s\n", position / pc::SCREEN_COLUMNS,
                position % pc::SCREEN_COLUMNS, start & 0x1F, pc::crtc_register(pc::CRTC_CURSOR_END) & 0x1F,
                (start & pc::CURSOR_START_OFF) ? " off" : "");
  std::string out = line;
  for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
    // A space in another attribute is not blank, so coloured empty rows are dumped too.
    bool blank = true;
    for (int col = 0; col < pc::SCREEN_COLUMNS && blank; ++col)
      blank = char_at(row, col) == ' ' && attribute_at(row, col) == pc::BLANK_ATTRIBUTE;
    if (blank) continue;
    std::snprintf(line, sizeof line, "%02d|", row);
    out += line;
    for (int col = 0; col < pc::SCREEN_COLUMNS; ++col) host::append_utf8(out, host::CP437_GLYPHS[char_at(row, col)]);
    out += "|";
    for (int col = 0; col < pc::SCREEN_COLUMNS;) {
      int run = 1;
      while (col + run < pc::SCREEN_COLUMNS && attribute_at(row, col + run) == attribute_at(row, col)) ++run;
      std::snprintf(line, sizeof line, " %02Xx%d", attribute_at(row, col), run);
      out += line;
      col += run;
    }
    out += "\n";
  }
  return out;
}

void fill_screen(uint8_t ch, uint8_t attribute) {
  // The word is stored low byte first, which puts the character at the even offset.
  for (int i = 0; i < pc::SCREEN_CELLS; ++i)
    pc::poke_word(pc::video_segment(), uint16_t(i * 2), uint16_t(attribute << 8 | ch));
}
