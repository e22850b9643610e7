// The terminal's own sequences from its terminfo entry, for what curses
// does not do for us (a scrolling region kept while a program runs below).
// Only after newterm() has set up the terminal.
#pragma once

#include <string>

namespace host {

// The capability's string, or nullptr when the terminal lacks it.
const char* capability(const char* name);
// A capability string without its padding ("$<5>"), which only slow
// terminals of the past needed; empty for nullptr.
std::string without_padding(const char* s);
// Rows top to bottom (from 0) as the scrolling region; empty when unknown.
std::string scroll_region(int top, int bottom);
// The cursor to row and column (from 0); empty when unknown.
std::string cursor_to(int row, int column);

}  // namespace host
