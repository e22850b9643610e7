// The display width of a caller's text, which the door erases prompts by.
#include <gtest/gtest.h>

#include "door/texts.h"

namespace {

TEST(VisibleWidth, CountsWhatTheScreenShows) {
  struct Case {
    const char* text;
    int16_t width;
  } cases[] = {
      {.text = "", .width = 0},
      {.text = "Press", .width = 5},
      {.text = "\x1b[1;33;40mAny\x1b[0m Key", .width = 7},  // colour sequences take no columns
      {.text = "\x1b[28D\x1b[K", .width = 0},               // nor do cursor and erase sequences
      {.text = "\r\nHi\a", .width = 2},                     // nor control characters
      {.text = "\xDA\xC4\xBF", .width = 3},                 // code page 437 glyphs take one each
      {.text = "ab\x1b[1;3", .width = 2},                   // a sequence cut short ends the text
      {.text = "\x1bx", .width = 1},                        // an escape without [ is no sequence
  };
  for (const Case& c : cases) EXPECT_EQ(visible_width(c.text), c.width) << '"' << c.text << '"';
}

}  // namespace
