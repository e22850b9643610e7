// A program's output in the window above the status line: what would clear
// or reach below the window's rows is made the window's, the rest passes.
#include <gtest/gtest.h>

#include <string>

#include "host/console/window_filter.h"

namespace {

std::string filtered(const std::string& in, int rows = 3) {
  host::WindowFilter f(rows);
  return f.filter(reinterpret_cast<const uint8_t*>(in.data()), in.size());
}

// The three rows of a window of three, each erased.
const std::string ROWS = "\x1b[1;1H\x1b[2K\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2K";

TEST(WindowFilter, WholeScreenClearsBecomeTheWindowsRows) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      // clear as xterm's and as tmux's or the Linux console's descriptions have it
      {.name = "home, erase page", .in = "\x1b[H\x1b[2J", .out = "\x1b[H" + ROWS + "\x1b[1;1H"},
      {.name = "home, erase below", .in = "\x1b[H\x1b[J", .out = "\x1b[H\x1b[K\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2K\x1b[1;1H"},
      {.name = "erase below from row 2",
       .in = "\x1b[2;5H\x1b[0J",
       .out = "\x1b[2;5H\x1b[K\x1b[3;1H\x1b[2K\x1b[2;5H"},
      {.name = "erase page where the cursor is not known",
       .in = "ab\x1b[2J",
       .out = "ab\x1b" "7" + ROWS + "\x1b" "8"},
      {.name = "erase below where the cursor is not known", .in = "ab\n\x1b[J",
       .out = "ab\n\x1b[K\x1b" "7\x1b[B\x1b[3M\x1b" "8"},
      {.name = "reset", .in = "\x1b" "c", .out = "\x1b[!p\x1b[1;3r" + ROWS + "\x1b[1;1H"},
      {.name = "alternate screen",
       .in = "\x1b[?1049h\x1b[H",
       .out = "\x1b" "7\x1b" "7" + ROWS + "\x1b" "8\x1b[H"},
      {.name = "back from the alternate screen",
       .in = "\x1b[?1049l",
       .out = "\x1b" "8\x1b" "7" + ROWS + "\x1b" "8"},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.name;
}

TEST(WindowFilter, AScrollingRegionStaysInTheWindow) {
  EXPECT_EQ(filtered("\x1b[r"), "\x1b[1;3r");
  EXPECT_EQ(filtered("\x1b[1;25r"), "\x1b[1;3r");
  EXPECT_EQ(filtered("\x1b[2;3r"), "\x1b[2;3r");
  EXPECT_EQ(filtered("\x1b[!p"), "\x1b[!p\x1b" "7\x1b[1;3r\x1b" "8");
}

TEST(WindowFilter, EverythingElsePassesAsItCameAlsoSplit) {
  const std::string in = "ls\r\n\x1b[0;1;34mdir\x1b[0m \x1b[1J\x1b[3J\x1b[5A\x1b[2K\x1b(0q\x1b(B\x1b]0;title\x07\x1b[?25l";
  EXPECT_EQ(filtered(in), in);
  // A clear split inside its sequence is still a clear.
  host::WindowFilter f(3);
  std::string out;
  for (char c : std::string("\x1b[H\x1b[2J")) out += f.filter(reinterpret_cast<const uint8_t*>(&c), 1);
  EXPECT_EQ(out, "\x1b[H" + ROWS + "\x1b[1;1H");
  // A sequence that never ends is let go unchanged.
  std::string endless = "\x1b[" + std::string(40, '1');
  EXPECT_EQ(filtered(endless), endless);
}

}  // namespace

namespace {

// A sequence ends where a terminal ends it: one cut short by an ESC leaves
// the clear after it a clear, and a string's bytes are never read as one.
TEST(WindowFilter, SequencesEndWhereATerminalEndsThem) {
  const std::string rows = "\x1b[1;1H\x1b[2K\x1b[2;1H\x1b[2K\x1b[3;1H\x1b[2K";
  EXPECT_EQ(filtered("\x1b[1\x1b[2J"), "\x1b[1\x1b" "7" + rows + "\x1b" "8");
  EXPECT_EQ(filtered("\x1b]0;t\x1b[2J"), "\x1b]0;t\x1b" "7" + rows + "\x1b" "8");
  EXPECT_EQ(filtered("\x1b]0;[2J\x1b\\"), "\x1b]0;[2J\x1b\\");
  EXPECT_EQ(filtered("\x1bP+q436f\x1b\\\x1b[5A"), "\x1bP+q436f\x1b\\\x1b[5A");
}

}  // namespace
