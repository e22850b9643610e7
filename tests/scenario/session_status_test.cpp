// The sysop's status line on lines 24 and 25 of the local screen: its three
// pages, its clock, and the text area scrolling above it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::DoorSys;
using harness::Screen;
using harness::Session;
using harness::write_board;

constexpr int LINE_24 = 23, LINE_25 = 24;  // rows, from 0

// A row of 80 columns with each text placed at its column (from 1).
std::string row(std::initializer_list<std::pair<int, std::string>> fields) {
  std::string r(80, ' ');
  // Each text replaces as many characters as it has, so the row stays 80 wide as long as the text
  // ends by column 80. A time at column 75 fills indexes 74 to 78.
  for (const auto& [column, text] : fields) r.replace(size_t(column - 1), text.size(), text);
  return r;
}

// Node in 1-2, connection in 4-10, name in 12-46, start time in 68-72, now in 75-79.
const std::string USER_24 = row({{1, " 1"}, {4, "(38400)"}, {12, "Ada Lovelace"}, {68, "12:00"}, {75, "12:00"}});
const std::string USER_25 = row({{1, " 07/03/92  TO =   12    Level =  50    U =    3    D =    7        [End]=Keys"}});
const std::string KEYS_24 = row({{1, "            [F5] = Dos Shell        [F8] = Twit            [F10] = Chat"}});
// Bytes 18 and 19 hex are the up and down arrows in code page 437.
const std::string KEYS_25 = row({{1, "          [Home] = User Info      [CF10] = Answer Page      [\x18\x19] = Time"}});
const std::string DETAILS_24 = row({{2, "London, UK"}, {34, "Home : 555-0101"}, {57, "Bus : 555-0102"}});
const std::string DETAILS_25 = row({{1, " Pwrd : ******           Subscription : 12/31/99       Page : 24"}});

bool shows(const Screen& s, const std::string& line_24, const std::string& line_25) {
  return s.row_text(LINE_24) == line_24 && s.row_text(LINE_25) == line_25;
}

// Both rows black on white, but for the blinking colon of the clock.
void expect_bars(const Screen& s, bool clock) {
  for (int row : {LINE_24, LINE_25}) {
    for (int c = 0; c < Screen::COLUMNS; ++c) {
      // The time starts at index 74, which puts its colon at 76. 0x70 is black on white, and 0xF0
      // is the same with the blink bit set.
      uint8_t want = clock && row == LINE_24 && c == 76 ? 0xF0 : 0x70;
      // A failed ASSERT leaves only this helper, so one bad cell is reported instead of up to 160,
      // and the calling test carries on.
      ASSERT_EQ(s.attr(row, c), want) << "row " << row + 1 << " column " << c + 1 << "\n" << s.dump();
    }
  }
}

TEST(StatusLine, TheCallerSummaryIsDrawnAtTheStartWithABlinkingColon) {
  Board board;
  write_board(board);
  // quiet:1 keeps the door waiting while the screen is examined; the space sent further down lets
  // it finish.
  Session door(board, harness::driver_options({"say:ready\r\n", "quiet:1"}));
  ASSERT_TRUE(door.expect("ready"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, USER_24, USER_25); }, "the caller summary"));
  Screen s = door.screen();
  expect_bars(s, true);
  // The text area above: the caller's output, and the cursor after it.
  EXPECT_EQ(s.line(0), "ready");
  EXPECT_EQ(s.cursor_row, 1);
  EXPECT_EQ(s.cursor_column, 0);
  door.send(" ");
  EXPECT_EQ(door.wait_exit(), 0);
  // The caller never sees the status line.
  EXPECT_EQ(door.received_text().find("Ada Lovelace"), std::string::npos);
}

TEST(StatusLine, TheConnectionColumnShowsLocalOrTheRate) {
  struct Case {
    int port;
    unsigned baud;
    std::string shown;
  };
  // The field is always seven wide. Rates are padded to four digits inside the brackets, so 300
  // gets a space before it, and a four-digit rate gets one after the bracket to cover what a
  // longer text would fill.
  for (const Case& c : {Case{0, 0, "(Local)"}, Case{1, 9600, "(9600) "}, Case{1, 14400, "(14400)"},
                        Case{1, 300, "( 300) "}}) {
    SCOPED_TRACE(c.shown);
    Board board;
    DoorSys drop;
    drop.port = c.port;
    drop.baud = c.baud;
    write_board(board, drop);
    Session door(board, harness::driver_options({"quiet:1"}, c.port));
    ASSERT_TRUE(door.wait_screen([&](const Screen& s) { return s.row_text(LINE_24).substr(3, 7) == c.shown; },
                                 "the connection " + c.shown));
    // The key comes from the sysop's keyboard because the local case has no caller on a line; it
    // ends the wait in the remote cases too.
    door.type_local(" ");
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

TEST(StatusLine, TheKeyHelpAndTheDetailsPagesWithThePasswordMasked) {
  Board board;
  write_board(board);
  // The driver's page numbers are 2 for the key help and 4 for the details; 0, used in the clock
  // test, is the caller summary.
  Session door(board, harness::driver_options({"status:2", "say:keys\r\n", "quiet:1", "status:4",
                                               "say:details\r\n", "quiet:1"}));
  ASSERT_TRUE(door.expect("keys"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, KEYS_24, KEYS_25); }, "the key help"));
  // No clock on this page, so the cell where the summary's colon blinks must be plain 0x70 as
  // well.
  expect_bars(door.screen(), false);
  door.send(" ");
  ASSERT_TRUE(door.expect("details"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, DETAILS_24, DETAILS_25); }, "the details"));
  expect_bars(door.screen(), false);
  // shows() compares only the two bottom rows. This search covers the whole screen, and -1 means
  // that no row holds the word.
  EXPECT_EQ(door.screen().find_row("ENGINE"), -1);
  door.send(" ");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(StatusLine, TheSysopSwitchesPagesWithEndPgDnAndHome) {
  Board board;
  write_board(board);
  // The page keys are reported like other keys, each as KEY=-2, so three of them use up keys:3 and
  // the door then ends without any input from the caller.
  Session door(board, harness::driver_options({"keys:3"}));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, USER_24, USER_25); }, "the caller summary"));
  door.press(harness::KEY_END);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, KEYS_24, KEYS_25); }, "the key help"));
  door.press(harness::KEY_PGDN);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, DETAILS_24, DETAILS_25); }, "the details"));
  door.press(harness::KEY_HOME);
  ASSERT_TRUE(door.expect("KEY=-2\r\n"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, USER_24, USER_25); }, "the summary again"));
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(StatusLine, TheTextAreaScrollsAboveTheStatusLine) {
  Board board;
  write_board(board);
  // The last text has no newline, so it stays on the bottom row of the text area; with one, the
  // area would scroll once more and every row checked below would be off by one.
  Session door(board, harness::driver_options({"lines:40", "say:end", "quiet:1"}));
  ASSERT_TRUE(door.expect("end"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return s.line(22) == "end"; }, "the last line on line 23"));
  Screen s = door.screen();
  // 41 lines written into 23: the first 18 have scrolled away.
  EXPECT_EQ(s.line(0), "Line 19");
  EXPECT_EQ(s.line(21), "Line 40");
  EXPECT_TRUE(shows(s, USER_24, USER_25)) << s.dump();
  expect_bars(s, true);
  door.send(" ");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(StatusLine, TheClockMovesOnceAMinuteOnTheSummaryOnlyAndLeavesTheCursor) {
  Board board;
  write_board(board);
  harness::SessionOptions options = harness::driver_options(
      {"say:abc", "quiet:1", "status:2", "say:d", "quiet:1", "status:0", "quiet:1"});
  // Starting at half past the minute sets the time of day apart from the door's own count: 12:01
  // comes after 30 seconds, but the display moves only when 60 have passed since the first poll.
  options.start_local = "1992-07-04 12:00:30";
  Session door(board, options);
  ASSERT_TRUE(door.expect("abc"));
  auto clock_is = [](const std::string& hhmm) {
    // The text is captured by value because the returned check outlives this call and its
    // parameter.
    return [hhmm](const Screen& s) { return s.row_text(LINE_24).substr(74, 5) == hhmm; };
  };
  // 12:01:20, but less than a minute since the first poll: the clock stands.
  ASSERT_TRUE(door.advance_clock_to(50.5));
  EXPECT_EQ(door.screen().row_text(LINE_24).substr(74, 5), "12:00");
  ASSERT_TRUE(door.advance_clock_to(61.5));
  ASSERT_TRUE(door.wait_screen(clock_is("12:01"), "the clock at 12:01"));
  Screen s = door.screen();
  EXPECT_EQ(s.attr(LINE_24, 76), 0xF0) << "the colon keeps blinking";
  EXPECT_EQ(s.attr(LINE_24, 75), 0x70);
  EXPECT_EQ(s.cursor_row, 0);
  // The cursor is still right after abc, so the clock's write in row 24 has to put it back;
  // otherwise the next text would land in the status line.
  EXPECT_EQ(s.cursor_column, 3);
  EXPECT_EQ(s.row_text(LINE_24).substr(67, 5), "12:00") << "the start time stays";
  // On the key help the clock does not write.
  door.send(" ");
  ASSERT_TRUE(door.expect("d"));
  // 190 seconds after the start it is 12:03:40, and more than two minutes have gone by on the key
  // help. Comparing its rows in full shows that no time was written into them.
  ASSERT_TRUE(door.advance_clock_to(190.5));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return shows(s, KEYS_24, KEYS_25); }, "the key help"));
  door.send(" ");
  // The summary again, drawn with the time of now.
  ASSERT_TRUE(door.wait_screen(clock_is("12:03"), "the summary at 12:03"));
  door.send(" ");
  EXPECT_EQ(door.wait_exit(), 0);
}

// Boards write short drop files; the local text is yellow then, before and
// after the status line is redrawn, and line 41 gives it when present.
TEST(StatusLine, ShortDropFileLeavesTheLocalTextYellow) {
  struct Case {
    int lines;
    int colour;
    uint8_t attribute;
  };
  for (const Case& c : {Case{.lines = 35, .colour = 7, .attribute = 0x0E},
                        Case{.lines = 40, .colour = 7, .attribute = 0x0E},
                        Case{.lines = 52, .colour = 0x1F, .attribute = 0x1F}}) {
    SCOPED_TRACE(c.lines);
    Board board;
    DoorSys drop;
    drop.lines = c.lines;
    drop.default_colour = c.colour;
    write_board(board, drop);
    // status:2 redraws the status line between the two texts, so a colour lost in the redraw would
    // show in the second one.
    Session door(board, harness::driver_options({"say:before", "status:2", "say:after", "quiet:1"}));
    ASSERT_TRUE(door.wait_screen([](const Screen& s) { return s.line(0) == "beforeafter"; }, "both texts"));
    Screen s = door.screen();
    // Eleven cells: six of "before", written ahead of the redraw, and five of "after", written
    // behind it.
    for (int column = 0; column < 11; ++column)
      EXPECT_EQ(s.attr(0, column), c.attribute) << "column " << column + 1 << "\n" << s.dump();
    door.send(" ");
    EXPECT_EQ(door.wait_exit(), 0);
  }
}

}  // namespace
