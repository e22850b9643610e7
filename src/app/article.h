// Article display with colour variants and the colour-art gate.
#pragma once

#include "hw/cruntime.h"

void display_article(const char* path);

// Reads a file's first line (80 bytes at most): true when it carries the
// colour-art marker "[ANSIART]". A colour-art display starts after the
// marker's ART_MARKER_LENGTH bytes, on a cleared screen, without pauses.
bool read_colour_art_marker(DosFile* f);
constexpr int ART_MARKER_LENGTH = 9;
