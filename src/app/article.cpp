// Article display: the colour variant for ANSI callers and the colour-art
// gate of files marked "[ANSIART]".
#include "app/article.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/masked_input.h"
#include "app/texts.h"
#include "door/config.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/sauce.h"
#include "door/textfile.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"

// ART_MARKER_LENGTH in the header counts these nine characters; change both together.
constexpr const char* ART_MARKER = "[ANSIART]";

bool read_colour_art_marker(DosFile* f) {
  char first_line[81];
  // Room for 80 characters and the terminator. The read moves the file position, so
  // display_article seeks back to the start before it shows anything; an empty file gives false.
  return dos_fgets(first_line, sizeof first_line, f) != nullptr && std::strstr(first_line, ART_MARKER) != nullptr;
}

// Asks a caller without ANSI what to do with colour art: false to quit.
static bool colour_art_accepted() {
  print_text(COLOUR_ART_NOTICE, 0, 1);
  print_text(COLOUR_ART_QUESTION, 0, 0);
  char answer[2];
  blank_field(answer, 2);
  masked_input(answer, "X", nullptr);
  if (answer[0] == 'S') {
    caller.caller_ansi = 1;  // for the rest of the session
    // The output mode is worked out from both flags, so it has to be computed again once
    // caller_ansi changes.
    compute_output_mode(caller.local_mode, caller.caller_ansi);
    return true;
  }
  // 'C' shows the art but leaves caller_ansi off; any other answer, a blank included, refuses it.
  return answer[0] == 'C';
}

void display_article(const char* path) {
  int16_t saved_length = caller.screen_length;
  if (caller.local_mode) caller.screen_length = TEXT_ROWS;
  --caller.screen_length;

  char variant[DOS_PATH_MAX];
  DosFile* f = open_display_file(path, variant, sizeof variant);
  if (f == nullptr) {
    caller.screen_length = saved_length;
    return;
  }
  // The C runtime's own read buffer, let go with the file: at its close, or
  // by the runtime's exit when the door ends inside the display.
  dos_setvbuf(f, nullptr, 4096);

  SauceRecord sauce;
  read_sauce(f, &sauce);
  begin_paged_display();

  bool colour_art = read_colour_art_marker(f);
  bool shown = true;
  if (!colour_art) {
    dos_fseek(f, 0, SEEK_SET);
  } else {
    if (!caller.caller_ansi && !colour_art_accepted()) shown = false;
    if (shown) {
      paging.nonstop = 1;
      dos_fseek(f, 0, SEEK_SET);
      for (int i = 0; i < ART_MARKER_LENGTH; ++i) dos_fgetc(f);
      clear_screen();
    }
  }

  // Art drawn for iCE colours has its sixteen backgrounds on both screens
  // while it is on them; other text blinks where it says so.
  bool ice = sauce_ice_colours(sauce);
  if (shown && ice != ice_colours_on()) ice_colours(ice);
  if (shown) show_file_bytes(f, sauce.text_size);

  paging.enabled = 0;
  if (colour_art && shown) print_text("\x1b[23H", 0, 0);
  show_cursor();
  dos_fclose(f);
  paging.restart = 0;
  caller.screen_length = saved_length;
  if (shown) out_newlines(1);
}
