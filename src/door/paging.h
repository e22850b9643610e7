// The page state shared by the displays, chat and the page-full prompt.
#pragma once

#include <cstdint>

struct PageState {
  int16_t line_count = 0;       // lines counted on this page
  uint8_t enabled = 0;          // the MORE prompt comes up at a full page
  uint8_t stop = 0;             // the caller said N or Q: the display ends
  uint8_t nonstop = 0;          // the caller said C: no more prompts
  uint8_t restart = 0;          // the caller said R: the display starts over
  uint8_t autoread_active = 0;  // articles follow one another
};

extern PageState paging;
// Back to no display under way (a harness that runs many sessions).
void reset_page_state();
