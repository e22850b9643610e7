// Caller output through the drivers below it: what the local screen shows and
// what reaches the caller's line in each output mode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "door/caller_port.h"
#include "door/config.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/session.h"
#include "door/textfile.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/serial.h"
#include "pc/machine.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/uart16550.h"
#include "support/console_fixture.h"
#include "support/fake_line.h"
#include "support/screen_dump.h"
#include "support/temp_tree.h"

namespace {

// Drives the door's output calls and checks them from both ends: the emulated local screen, and a
// fake serial line that keeps the bytes the caller received. A test on the Output fixture begins
// as a local ANSI session; remote() turns it into a caller on COM1 and has to run before any
// output the line is meant to see. received() lets the UART drain before it reads the line, and
// take() also empties it, so that the next check sees only newer bytes. The tests of the colour
// table and the field helpers need none of this.
TEST(OutputTable, ColoursResetThenSetTheForegroundAndTheBrightOnesBold) {
  const char* const table[16] = {COLOUR_BLACK, COLOUR_RED, COLOUR_GREEN, COLOUR_BROWN,
                                 COLOUR_BLUE, COLOUR_MAGENTA, COLOUR_CYAN, COLOUR_WHITE,
                                 COLOUR_BRIGHT_BLACK, COLOUR_BRIGHT_RED, COLOUR_BRIGHT_GREEN,
                                 COLOUR_BRIGHT_YELLOW, COLOUR_BRIGHT_BLUE, COLOUR_BRIGHT_MAGENTA,
                                 COLOUR_BRIGHT_CYAN, COLOUR_BRIGHT_WHITE};
  for (int i = 0; i < 16; ++i) {
    // Entry 9 is worked out as ESC[0;1;31m: 9 % 8 adds 1 to 30 for red, and the upper half of the
    // table adds the bold. The leading 0 drops a bold left by an earlier bright colour.
    std::string want = std::string("\x1b[0;") + (i >= 8 ? "1;" : "") + std::to_string(30 + i % 8) + "m";
    EXPECT_EQ(table[i], want) << "entry " << i;
  }
}

TEST(OutputFields, BlankFieldLeavesOneSpaceFewerThanItsSizeAndTouchesNothingBeyond) {
  struct Case {
    int16_t size;
    const char* result;
  };
  // The size includes the terminator: size 4 gives three spaces and a NUL at index 3, so index 4
  // must still hold its fill.
  for (Case c : {Case{4, "   "}, Case{1, ""}, Case{2, " "}}) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    blank_field(buffer, c.size);
    EXPECT_STREQ(buffer, c.result) << "size " << c.size;
    EXPECT_EQ(buffer[c.size], 'x') << "size " << c.size;
  }
}

TEST(OutputFields, TrimTrailingSpacesRemovesSpacesOnly) {
  struct Case {
    const char* text;
    const char* trimmed;
  };
  for (Case c : {Case{"ab  ", "ab"}, Case{"   ", ""}, Case{"a\t ", "a\t"}, Case{"", ""}, Case{" a b", " a b"},
                 Case{"a\r ", "a\r"}}) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s", c.text);
    // The text is trimmed in place, and the returned pointer is the buffer itself.
    EXPECT_EQ(trim_trailing_spaces(buffer), buffer);
    EXPECT_STREQ(buffer, c.trimmed) << "\"" << c.text << "\"";
  }
}

// The console's machine plus a UART on COM1 whose line records what the
// caller received.
class Output : public ConsoleTest {
 protected:
  // Tests that loop over modes call this by hand as well, so each pass starts with the same
  // settings and a zero count.
  void SetUp() override {
    ConsoleTest::SetUp();
    reset_door_records();
    caller.local_mode = 1;
    caller.caller_ansi = 1;
    caller.default_colour = 7;
    // Each counted line, as the reader's page-full check sees it.
    lines_counted = 0;
    set_page_full_check([] { ++lines_counted; });
    caller.minutes_at_start = 60;
    session.start_time = dos_time();
    paging.line_count = 0;
    paging.enabled = 0;
    caller.screen_length = 24;
  }

  // The port is closed while its UART still exists. After a looped test gtest calls this once
  // more, and a local session never opened a port, so each step has to cope with having nothing
  // left to undo.
  void TearDown() override {
    set_page_full_check(nullptr);
    close_serial_port();
    uart.reset();
    serial_port = SerialPort{};
    ConsoleTest::TearDown();
  }

  void remote(bool ansi) {
    // The UART below is given the address of this member, so the line is emptied in place.
    line = FakeLine{};
    pic.install();
    uart = std::make_unique<pc::Uart16550>(0x3F8, 4, &line);
    uart->install();
    caller.local_mode = 0;
    // The caller's settings go in before open_serial_port, which takes no arguments.
    caller.port_number = 0;
    caller.dte_rate = 38400;
    caller.caller_ansi = ansi ? 1 : 0;
    open_serial_port();
    ASSERT_TRUE(serial_port.is_open);
    // The base setup knew nothing of the new mode, so the screen is initialised again with the
    // settings just made.
    init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
  }

  // What the caller has received, once the UART has handed everything on.
  std::string received() {
    // Output that never drains shows up after five seconds as a failed comparison instead of a
    // hang. Without a UART there is nothing to wait for.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (uart && uart->tx_gathered() > 0 && std::chrono::steady_clock::now() < end) pc::idle(1);
    return std::string(line.sent.begin(), line.sent.end());
  }

  // The same, and forgets it.
  std::string take() {
    // Waiting before the clear keeps bytes still held in the UART from turning up in the next
    // check.
    std::string got = received();
    line.sent.clear();
    return got;
  }

  // Declared ahead of the UART that points to it, so it is destroyed after it.
  FakeLine line;
  pc::Pic8259 pic;
  std::unique_ptr<pc::Uart16550> uart;
  // The hook set in SetUp captures nothing and can only reach a static counter. It outlives each
  // fixture object, hence the reset there.
  static inline int lines_counted = 0;
};

TEST_F(Output, AnAnsiCallerGetsTheWholeStringAPlainOneOnlyWhatTheScreenShows) {
  const std::string text = std::string(COLOUR_BRIGHT_RED) + "Hi\r\n";
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "plain");
    // gtest has already run SetUp once, so the first pass sets up on top of that.
    SetUp();
    remote(ansi);
    out_string(text.c_str());
    EXPECT_EQ(received(), ansi ? text : "Hi\r\n");
    EXPECT_EQ(screen_text(0), "Hi");
    // Only an ANSI session colours the local screen.
    EXPECT_EQ(attribute_at(0, 0), ansi ? 0x0C : 0x07) << screen_dump();
    TearDown();
  }
}

TEST_F(Output, APlainCallerGetsNoTabOrFormFeedButClearScreenStillSendsOne) {
  remote(false);
  out_string("a\tb");
  out_char('\t');
  // The literal is split because d is a hex digit and would otherwise join the escape.
  out_string("c\x0c" "d");
  EXPECT_EQ(take(), "abcd");
  clear_screen();
  EXPECT_EQ(received(), "\x0c");
}

TEST_F(Output, ClearScreenClearsTheTextAreaAndKeepsTheStatusLine) {
  remote(true);
  // Goes to the local screen only. Row 24 of the sequence is index 23 below, and the cursor is
  // sent home so that the text lands on the top row.
  local_put_string("\x1b[24;1HSTATUS\x1b[1;1H");
  out_string("text");
  EXPECT_EQ(take(), "text");
  clear_screen();
  EXPECT_EQ(received(), "\x1b[2J");
  EXPECT_EQ(screen_text(0), "");
  EXPECT_EQ(screen_text(23), "STATUS");
  EXPECT_EQ(local_cursor.row, 0);
  EXPECT_EQ(local_cursor.column, 0);
}

TEST_F(Output, PrintTextSendsTheTextThenTheNewlineThenTheBell) {
  remote(false);
  print_text("Hi", 1, 1);
  print_text("There", 1, 0);
  print_text("!", 0, 1);
  print_text("?", 2, 2);  // only exactly 1 counts
  // The second argument rings the bell and the third ends the line; with both set the newline goes
  // first.
  EXPECT_EQ(received(), "Hi\r\n\x07There\x07!\r\n?");
  EXPECT_EQ(screen_text(0), "Hi");
  EXPECT_EQ(screen_text(1), "There!");
}

TEST_F(Output, OutCharSendsAPlainCallerOnlyDisplayedBytesAndAnAnsiCallerEveryOne) {
  // ESC Y has no bracket, yet both its bytes are kept from a plain caller and from the screen. The
  // bell shows nothing but still goes out.
  const std::string bytes = "\x1b[1mX\x1bYZ\x07";
  for (bool ansi : {true, false}) {
    for (bool run : {false, true}) {
      SCOPED_TRACE(std::string(ansi ? "ANSI" : "plain") + (run ? ", as a run" : ""));
      SetUp();
      remote(ansi);
      if (run) {
        out_chars(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      } else {
        for (char c : bytes) out_char(uint8_t(c));
      }
      EXPECT_EQ(received(), ansi ? bytes : "XZ\x07");
      EXPECT_EQ(screen_text(0), "XZ");
      TearDown();
    }
  }
}

TEST_F(Output, OnlyOutCharsLineFeedsAndOutNewlinesCountTowardsThePage) {
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    SetUp();
    if (!local) remote(true);
    out_string("a\r\nb\r\n");
    EXPECT_EQ(lines_counted, 0);
    out_char('\r');
    out_char('\n');
    EXPECT_EQ(lines_counted, 1);
    out_newlines(2);
    EXPECT_EQ(lines_counted, 3);
    // Five bytes with two line feeds take the count from 3 to 5; the carriage return adds nothing.
    out_chars(reinterpret_cast<const uint8_t*>("c\r\n\nd"), 5);
    EXPECT_EQ(lines_counted, 5);
    if (!local) {
      // out_newlines sends CR LF pairs, while the bare line feed in the run goes out without a
      // carriage return added.
      EXPECT_EQ(received(), "a\r\nb\r\n\r\n\r\n\r\nc\r\n\nd");
    }
    TearDown();
  }
}

// A displayed file goes out a run at a time; a Ctrl-Z anywhere in a run is
// never shown, far into a long run too, and every line feed is counted.
TEST_F(Output, AShownFileLeavesOutEveryCtrlZ) {
  testing_tree::TempTree tree;
  testing_tree::CwdGuard cwd(tree.root());
  remote(true);
  // The Ctrl-Z sits at offset 40 of a 71-byte run.
  const std::string long_run = std::string(40, 'x') + "\x1a" + std::string(30, 'y');
  tree.write("TEXT", "ab\x1a" "c\r\n" + long_run + "\r\n\x1a\x1a" "d\r\n" + std::string(70, 'z') + "\x1a");
  DosFile* f = dos_fopen("TEXT", "rb", SHARE_DENY_NONE);
  ASSERT_NE(f, nullptr);
  // The file holds 155 bytes, fewer than the 1000 asked for, so this also covers reaching its end.
  show_file_bytes(f, 1000);
  dos_fclose(f);
  EXPECT_EQ(take(), "abc\r\n" + std::string(40, 'x') + std::string(30, 'y') + "\r\nd\r\n" + std::string(70, 'z'));
  EXPECT_EQ(lines_counted, 3);
}

TEST_F(Output, ErasingZeroOrFewerCharactersSendsNothing) {
  remote(true);
  out_string("abc");
  erase_chars(0);
  erase_chars(-3);
  EXPECT_EQ(received(), "abc");
  // Each character costs backspace, space, backspace, so two of them send six bytes and leave only
  // the a.
  erase_chars(2);
  EXPECT_EQ(received(), "abc\x08 \x08\x08 \x08");
  EXPECT_EQ(screen_text(0), "a");
}

TEST_F(Output, OutAnsiDoesNothingAtAllForAPlainCaller) {
  remote(false);
  // Unlike out_string, which would still send the x, out_ansi drops the whole string.
  out_ansi("\x1b[5;5Hx");
  EXPECT_EQ(received(), "");
  EXPECT_EQ(screen_text(4), "");
  EXPECT_EQ(local_cursor.row, 0);
}

TEST_F(Output, ALocalSessionSendsNothingAndItsBellIsSilent) {
  // The fixture's session is local, with "GR" in the drop file.
  print_text("Hi", 1, 1);
  out_ansi(COLOUR_BRIGHT_GREEN);
  out_string("G");
  clear_screen();
  out_string("after");
  EXPECT_TRUE(console.tones.empty());
  EXPECT_EQ(screen_text(0), "after");
  // The bright green set by out_ansi outlasts the clear, so the text written afterwards still has
  // it.
  EXPECT_EQ(attribute_at(0, 0), 0x0A);
  caller.caller_ansi = 0;
  init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
  uint8_t before = local_attribute;
  out_ansi("\x1b[2Jx");
  EXPECT_EQ(local_attribute, before);
  EXPECT_EQ(screen_text(0), "after") << "out_ansi without GR changes nothing";
}

}  // namespace
