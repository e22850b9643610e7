#include "host/console/tty_colours.h"

namespace host {
namespace {

// PC colour number (blue = 1, red = 4) to the terminal's ANSI order (red = 1, blue = 4).
constexpr short PC_TO_ANSI[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                 COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

}  // namespace

Palette set_up_palette() {
  Palette palette = Palette::none;
  if (has_colors() && start_color() == OK) {
    // Pair 0 is light grey on black, the PC's normal text; the others
    // follow, so eight colours fit the 64 pairs of an 8-colour terminal.
    assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    if (COLORS >= 16 && COLOR_PAIRS >= 16 * 16) palette = Palette::sixteen_on_sixteen;
    else if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) palette = Palette::sixteen;
    else if (COLOR_PAIRS >= 8 * 8) palette = Palette::eight;
    int foregrounds = palette == Palette::eight ? 8 : 16;
    int backgrounds = palette == Palette::sixteen_on_sixteen ? 16 : 8;
    if (palette != Palette::none)
      for (int bg = 0; bg < backgrounds; ++bg)
        for (int fg = 0; fg < foregrounds; ++fg)
          if (short pair = pair_number(palette, fg, bg))
            init_pair(pair, short(PC_TO_ANSI[fg & 7] + (fg & 8)), short(PC_TO_ANSI[bg & 7] + (bg & 8)));
  }
  return palette;
}

// Light grey on black is pair 0 and takes the place of black on black.
short pair_number(Palette palette, int fg, int bg) {
  int foregrounds = palette == Palette::eight ? 8 : 16;
  int index = fg + foregrounds * bg;
  constexpr int GREY_ON_BLACK = 7;
  return short(index == GREY_ON_BLACK ? 0 : index == 0 ? GREY_ON_BLACK : index);
}

void cell_style(Palette palette, uint8_t attribute, bool blink, attr_t* attrs, short* pair) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  *attrs = blink && (attribute & 0x80) ? A_BLINK : A_NORMAL;
  switch (palette) {
    case Palette::sixteen_on_sixteen:
      if (!blink) bg = (attribute >> 4) & 0x0F;
      *pair = pair_number(palette, fg, bg);
      break;
    case Palette::sixteen:
      *pair = pair_number(palette, fg, bg);
      break;
    case Palette::eight:
      *pair = pair_number(palette, fg & 7, bg);
      if (fg & 8) *attrs |= A_BOLD;
      break;
    case Palette::none:
      *pair = 0;
      if (fg & 8) *attrs |= A_BOLD;
      if (bg != 0 && (fg & 7) == 0) *attrs |= A_REVERSE;
      break;
  }
}

}  // namespace host
