// The PC's sixteen colours on eight backgrounds with blink, or on sixteen
// (iCE colours), as the colour pairs and attributes of whatever palette the
// sysop's terminal has.
#pragma once

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <cstdint>

namespace host {

// sixteen_on_sixteen: sixteen colours on sixteen backgrounds; sixteen: on eight.
enum class Palette { none, eight, sixteen, sixteen_on_sixteen };

// The palette the terminal affords, with its colour pairs set up: light grey
// on black is pair 0, the PC's normal text. Only after newterm().
Palette set_up_palette();
// The pair of a PC foreground (0-15) on a background (0-7, or 0-15 with
// sixteen backgrounds).
short pair_number(Palette palette, int fg, int bg);
// The attributes and pair that show a PC text attribute: bold for the bright
// colours a palette lacks, reverse where there are no colours at all. With
// `blink` clear, bit 7 is a bright background, shown where the palette has one.
void cell_style(Palette palette, uint8_t attribute, bool blink, attr_t* attrs, short* pair);

}  // namespace host
