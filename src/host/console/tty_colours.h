// The PC's sixteen colours on eight backgrounds, with blink, as the colour
// pairs and attributes of whatever palette the sysop's terminal has.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstdint>

namespace host {

enum class Palette { none, eight, sixteen };

// The palette the terminal affords, with its colour pairs set up: light grey
// on black is pair 0, the PC's normal text. Only after newterm().
Palette set_up_palette();
// The pair of a PC foreground (0-15) on a background (0-7).
short pair_number(Palette palette, int fg, int bg);
// The attributes and pair that show a PC text attribute: bold for the bright
// colours a palette lacks, reverse where there are no colours at all.
void cell_style(Palette palette, uint8_t attribute, attr_t* attrs, short* pair);

}  // namespace host
