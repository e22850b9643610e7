// Plain text file display and the file-existence test.
#pragma once

#include <cstddef>

#include "hw/cruntime.h"

void display_text_file(const char* name);
bool file_exists(const char* path);

// The colour variant of a name (the name with G appended); false for an empty
// name and when it does not fit in out.
bool colour_variant_name(const char* name, char* out, size_t size);
// Sends an open file byte by byte until byte `end` (the end of its text: a
// SAUCE record after it is not shown) or paging.stop, acting on
// paging.restart and on a Ctrl-K or Ctrl-X waiting after each line feed.
void show_file_bytes(DosFile* f, long end);
// The start of a file display: a new line and the status clock, then the file
// opened, or its colour variant for an ANSI caller when that exists (its name
// made in `variant`, of `size` bytes). nullptr when it does not open.
DosFile* open_display_file(const char* name, char* variant, size_t size);
// Paging from the top of a page, the cursor hidden, the text in bright yellow.
void begin_paged_display();
