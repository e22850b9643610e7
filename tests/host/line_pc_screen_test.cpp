// iCE colours on a terminal without CTerm's switch: between the door's
// ESC [?33h and ESC [?33l the PC's blink bit goes out as a bright background,
// whole and however the door's writes are cut, and the switches stay off the
// line; outside them, and for a CTerm terminal, the door's bytes as they are.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/line/line_backends.h"
#include "support/fake_line.h"

namespace {

const std::string ON = "\x1b[?33h", OFF = "\x1b[?33l";

// What the terminal gets for the door's bytes written `piece` bytes at a time.
std::string through_ice(const std::string& door, size_t piece, host::PcScreenLine::Mode mode = host::PcScreenLine::Mode::always,
                        bool cterm = false, int columns = 0) {
  struct Terminal : FakeLine {
    bool cterm = false;
    int columns = 0;
    host::TerminalInfo terminal() override {
      host::TerminalInfo info;
      info.cterm = cterm;
      info.columns = columns;
      return info;
    }
  };
  auto* inner = new Terminal;
  inner->cterm = cterm;
  inner->columns = columns;
  host::PcScreenLine line(std::unique_ptr<host::Line>(inner), mode);
  line.identify_terminal(true);
  for (size_t at = 0; at < door.size(); at += piece) {
    size_t n = std::min(piece, door.size() - at);
    EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>(door.data()) + at, n), n);
  }
  return std::string(inner->sent.begin(), inner->sent.end());
}

TEST(PcScreenLine, BlinkIsABrightBackgroundBetweenTheSwitches) {
  struct Case {
    const char* what;
    std::string door;
    std::string terminal;
  } cases[] = {
      {.what = "blink and a background at once", .door = ON + "\x1b[0;5;41mA" + OFF, .terminal = "\x1b[0;101mA"},
      {.what = "blink, then the background on its own",
       .door = ON + "\x1b[5m\x1b[1;33m\x1b[44mB" + OFF,
       .terminal = "\x1b[0;100m\x1b[0;1;33;100m\x1b[0;1;33;104mB"},
      {.what = "a reset ends the bright background", .door = ON + "\x1b[5;42mC\x1b[0mD" + OFF,
       .terminal = "\x1b[0;102mC\x1b[0mD"},
      {.what = "colours without blink go as they came", .door = ON + "\x1b[1;31;44mE\x1b[2J" + OFF,
       .terminal = "\x1b[1;31;44mE\x1b[2J"},
      {.what = "colours set before the switch count", .door = "\x1b[0;1;33m" + ON + "\x1b[5mX" + OFF,
       .terminal = "\x1b[0;1;33m\x1b[0;1;33;100mX"},
      {.what = "outside the switches blink is blink", .door = "\x1b[5;41mF", .terminal = "\x1b[5;41mF"},
      {.what = "the switched-off blink bit blinks again",
       .door = ON + "\x1b[5;46mG" + OFF + "\x1b[5mH",
       .terminal = "\x1b[0;106mG\x1b[5mH"},
      {.what = "text and other sequences untouched", .door = ON + "\xB0\xDB\x1b[3;4H\x1b[K\r\n" + OFF,
       .terminal = "\xB0\xDB\x1b[3;4H\x1b[K\r\n"},
      {.what = "a false start is text", .door = ON + "\x1b[5;4\x1bx" + OFF, .terminal = "\x1b[5;4\x1bx"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(3), c.door.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", written " + std::to_string(piece) + " at a time");
      EXPECT_EQ(through_ice(c.door, piece), c.terminal);
    }
  }
}

TEST(PcScreenLine, ACtermTerminalGetsTheDoorsBytes) {
  std::string door = ON + "\x1b[0;5;41mA" + OFF;
  EXPECT_EQ(through_ice(door, 2, host::PcScreenLine::Mode::unless_cterm, true), door);
  EXPECT_EQ(through_ice(door, 2, host::PcScreenLine::Mode::unless_cterm, false), "\x1b[0;101mA");
  // A setting that always translates does so whatever the terminal said.
  EXPECT_EQ(through_ice(door, 2, host::PcScreenLine::Mode::always, true), "\x1b[0;101mA");
}

TEST(PcScreenLine, ALongSequenceGoesOutAsItCame) {
  std::string osc = "\x1b]0;" + std::string(1000, 't') + "\x07";
  EXPECT_EQ(through_ice(ON + osc + "x" + OFF, 7), osc + "x");
}

// On a terminal wider than 80 columns the line starts a new line where the
// PC's screen wraps; at 80 columns, nothing changes.
TEST(PcScreenLine, KeepsThePcsWrapAtColumn80OnAWiderTerminal) {
  const std::string x80(80, 'x');
  struct Case {
    const char* what;
    std::string door;
    std::string terminal;  // at 132 columns
  } cases[] = {
      {.what = "a line of 85", .door = x80 + "yyyyy", .terminal = x80 + "\r\nyyyyy"},
      {.what = "80 and a line end: a blank line, as on the PC", .door = x80 + "\r\nz",
       .terminal = x80 + "\r\n\r\nz"},
      {.what = "a carriage return starts the count again", .door = std::string(70, 'a') + "\r" + std::string(75, 'b'),
       .terminal = std::string(70, 'a') + "\r" + std::string(75, 'b')},
      {.what = "colours take no column", .door = std::string(79, 'c') + "\x1b[1;31md" + "e",
       .terminal = std::string(79, 'c') + "\x1b[1;31md\r\ne"},
      {.what = "a cursor move sets the column", .door = "\x1b[5;76Hfffff" + std::string(3, 'g'),
       .terminal = "\x1b[5;76Hfffff\r\nggg"},
      {.what = "a move right past the edge goes to the next line", .door = "\x1b[70C\x1b[20Ch",
       .terminal = "\x1b[70C\r\n\x1b[Ch"},
      {.what = "a tab past the last stop wraps", .door = std::string(75, 't') + "\tu",
       .terminal = std::string(75, 't') + "\t\r\nu"},
      {.what = "a clear homes", .door = std::string(40, 'v') + "\x1b[2J" + x80 + "w",
       .terminal = std::string(40, 'v') + "\x1b[2J" + x80 + "\r\nw"},
      {.what = "code page 437 glyphs are a column each", .door = std::string(80, '\xDB') + "\xB0",
       .terminal = std::string(80, '\xDB') + "\r\n\xB0"},
      {.what = "so are the controls the PC draws as glyphs", .door = std::string(40, '\x01') + std::string(40, '\x7F') + "\x1A",
       .terminal = std::string(40, '\x01') + std::string(40, '\x7F') + "\r\n\x1A"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t(1), size_t(7), c.door.size()}) {
      SCOPED_TRACE(std::string(c.what) + ", written " + std::to_string(piece) + " at a time");
      EXPECT_EQ(through_ice(c.door, piece, host::PcScreenLine::Mode::unless_cterm, false, 132), c.terminal);
      EXPECT_EQ(through_ice(c.door, piece, host::PcScreenLine::Mode::unless_cterm, false, 80), c.door);
      EXPECT_EQ(through_ice(c.door, piece, host::PcScreenLine::Mode::unless_cterm, true, 132), c.terminal)
          << "a wide CTerm terminal too";
    }
  }
  // With iCE colours a CTerm terminal keeps its switch while the line wraps.
  EXPECT_EQ(through_ice(ON + x80 + "q" + OFF, 5, host::PcScreenLine::Mode::unless_cterm, true, 132),
            ON + x80 + "\r\nq" + OFF);
}

}  // namespace
