// iCE colours on a terminal without CTerm's switch: between the door's
// ESC [?33h and ESC [?33l the PC's blink bit goes out as a bright background,
// whole and however the door's writes are cut, and the switches stay off the
// line; outside them, and for a CTerm terminal, the door's bytes as they are.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/line/line_backends.h"
#include "support/fake_line.h"

namespace {

const std::string ON = "\x1b[?33h", OFF = "\x1b[?33l";

using Mode = host::PcScreenLine::Mode;

// What the asking (or the setting) knows of the terminal, and whether the
// drop file says the caller has ANSI.
struct Facts {
  bool cterm = false;
  int columns = 0;
  bool holds_at_edge = false;
  bool utf8 = false;  // the UTF-8 line below homes the cursor after a clear
  bool ansi = true;
};

// A terminal's bytes with the cursor home after each clear, where the line
// must say it.
std::string homed(std::string bytes, const Facts& facts) {
  if (facts.utf8) return bytes;
  for (size_t at = 0; (at = bytes.find("\x1b[2J", at)) != std::string::npos; at += 4) bytes.insert(at + 4, "\x1b[H");
  return bytes;
}

// What the terminal gets for the door's bytes written in pieces of the sizes
// given, the last one repeated to the end.
std::string through_pieces(const std::string& door, const std::vector<size_t>& pieces, Mode mode, Facts facts) {
  struct Terminal : FakeLine {
    Facts facts;
    host::TerminalInfo terminal() override {
      host::TerminalInfo info;
      info.cterm = facts.cterm;
      info.columns = facts.columns;
      info.holds_at_edge = facts.holds_at_edge;
      info.utf8 = facts.utf8;
      return info;
    }
  };
  auto* inner = new Terminal;
  inner->facts = facts;
  host::PcScreenLine line(std::unique_ptr<host::Line>(inner), mode);
  line.identify_terminal(facts.ansi);
  size_t at = 0;
  for (size_t k = 0; at < door.size(); ++k) {
    size_t n = std::min(pieces[std::min(k, pieces.size() - 1)], door.size() - at);
    EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>(door.data()) + at, n), n);
    at += n;
  }
  return std::string(inner->sent.begin(), inner->sent.end());
}

std::string through_ice(const std::string& door, size_t piece, Mode mode = Mode::terminal_of_today, bool cterm = false,
                        int columns = 0) {
  return through_pieces(door, {piece}, mode, Facts{.cterm = cterm, .columns = columns});
}

// The door's bytes a byte at a time, seven at a time, whole, and cut in two
// at every point: each of these must give `expected`.
void expect_wherever_cut(const std::string& door, const std::string& expected, Mode mode, Facts facts,
                         const std::string& what) {
  std::vector<std::vector<size_t>> ways = {{1}, {7}, {door.size()}};
  for (size_t cut = 1; cut < door.size(); ++cut) ways.push_back({cut, door.size()});
  for (const auto& pieces : ways) {
    SCOPED_TRACE(what + ", written in pieces of " + std::to_string(pieces[0]) + " first");
    EXPECT_EQ(through_pieces(door, pieces, mode, facts), expected);
  }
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
      {.what = "colours without blink go as they came", .door = ON + "\x1b[1;31;44mE\x1b[3;4H" + OFF,
       .terminal = "\x1b[1;31;44mE\x1b[3;4H"},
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
  EXPECT_EQ(through_ice(door, 2, Mode::as_asked, true), door);
  EXPECT_EQ(through_ice(door, 2, Mode::as_asked, false), "\x1b[0;101mA");
  // A setting that always translates does so whatever the terminal said.
  EXPECT_EQ(through_ice(door, 2, Mode::terminal_of_today, true), "\x1b[0;101mA");
}

TEST(PcScreenLine, ALongSequenceGoesOutAsItCame) {
  std::string osc = "\x1b]0;" + std::string(1000, 't') + "\x07";
  EXPECT_EQ(through_ice(ON + osc + "x" + OFF, 7), osc + "x");
}

// Where the terminal does not wrap as the PC does (wider, or holding the
// cursor at its last column), the line starts a new line where the PC's
// screen wraps; a terminal that wraps as the PC does gets the door's bytes.
TEST(PcScreenLine, KeepsThePcsWrapAtColumn80) {
  const std::string x80(80, 'x');
  struct Case {
    const char* what;
    std::string door;
    std::string terminal;  // where the line keeps the wrap
    std::string by_itself = "";  // where the terminal wraps by itself, when not the door's bytes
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
      {.what = "a column past the PC's last is its last", .door = "\x1b[3;100Hi\x1b[120Gj",
       .terminal = "\x1b[3;80Hi\r\n\x1b[80Gj\r\n"},
      {.what = "a restored cursor has its saved column", .door = "\x1b[5;70H\x1b[s\x1b[1;1H\x1b[u" + std::string(11, 'k'),
       .terminal = "\x1b[5;70H\x1b[s\x1b[1;1H\x1b[u" + std::string(11, 'k') + "\r\n"},
      {.what = "a backspace steps back", .door = std::string(79, 'l') + "\bmn", .terminal = std::string(79, 'l') + "\bmn\r\n"},
      {.what = "tabs count to their stops", .door = "abc\tdef\t" + std::string(63, 'g') + "hi",
       .terminal = "abc\tdef\t" + std::string(63, 'g') + "h\r\ni"},
      {.what = "a backspace in the first column stays there", .door = "\b" + x80 + "y", .terminal = "\b" + x80 + "\r\ny"},
      {.what = "moves to a column and back", .door = "\x1b[50G\x1b[5D" + std::string(36, 'z') + "!",
       .terminal = "\x1b[50G\x1b[5D" + std::string(36, 'z') + "\r\n!"},
      {.what = "an erase in the line leaves the column", .door = "\x1b[10C\x1b[K" + std::string(70, 'e') + "f",
       .terminal = "\x1b[10C\x1b[K" + std::string(70, 'e') + "\r\nf"},
      {.what = "a tab past the last stop wraps", .door = std::string(75, 't') + "\tu",
       .terminal = std::string(75, 't') + "\t\r\nu"},
      {.what = "a clear homes", .door = std::string(40, 'v') + "\x1b[2J" + x80 + "w",
       .terminal = std::string(40, 'v') + "\x1b[2J" + x80 + "\r\nw"},
      {.what = "so does a form feed", .door = std::string(40, 'v') + "\f" + x80 + "w",
       .terminal = std::string(40, 'v') + "\x1b[2J" + x80 + "\r\nw",
       .by_itself = std::string(40, 'v') + "\x1b[2J" + x80 + "w"},
      {.what = "code page 437 glyphs are a column each", .door = std::string(80, '\xDB') + "\xB0",
       .terminal = std::string(80, '\xDB') + "\r\n\xB0"},
      {.what = "so are the controls the PC draws as glyphs", .door = std::string(40, '\x01') + std::string(40, '\x7F') + "\x1A",
       .terminal = std::string(40, '\x01') + std::string(40, '\x7F') + "\r\n\x1A"},
      {.what = "two full rows", .door = x80 + x80 + "\r\n", .terminal = x80 + "\r\n" + x80 + "\r\n\r\n"},
  };
  struct Terminal {
    const char* what;
    Mode mode;
    Facts facts;
    bool keeps_wrap;
  } terminals[] = {
      {"132 columns", Mode::as_asked, {.columns = 132}, true},
      {"132 columns, CTerm", Mode::as_asked, {.cterm = true, .columns = 132}, true},
      {"80 columns, found to hold at the edge", Mode::as_asked, {.columns = 80, .holds_at_edge = true}, true},
      {"a terminal of today, its width not told", Mode::terminal_of_today, {.utf8 = true}, true},
      {"a terminal of today at 80 columns", Mode::terminal_of_today, {.columns = 80, .utf8 = true}, true},
      {"80 columns in code page 437, found to hold at the edge", Mode::as_asked, {.columns = 80, .holds_at_edge = true},
       true},
      {"80 columns, wrapping as the PC does", Mode::as_asked, {.columns = 80}, false},
      {"80 columns, CTerm, wrapping as the PC does", Mode::as_asked, {.cterm = true, .columns = 80}, false},
      {"a terminal that did not answer", Mode::as_asked, {}, false},
      {"a terminal of today at 40 columns", Mode::terminal_of_today, {.columns = 40, .utf8 = true}, false},
  };
  for (const Terminal& t : terminals) {
    for (const Case& c : cases) {
      std::string by_itself = c.by_itself.empty() ? c.door : c.by_itself;
      expect_wherever_cut(c.door, homed(t.keeps_wrap ? c.terminal : by_itself, t.facts), t.mode, t.facts,
                          std::string(t.what) + ": " + c.what);
    }
  }
  // With iCE colours a CTerm terminal keeps its switch while the line wraps.
  EXPECT_EQ(through_ice(ON + x80 + "q" + OFF, 5, Mode::as_asked, true, 132), ON + x80 + "\r\nq" + OFF);
}

// The PC scrolls in a row of light grey on black whatever the colour; a
// terminal of today in the current background: where the line keeps the
// wrap, a line feed in colour goes in the normal colours, the colour said
// again after it.
TEST(PcScreenLine, ALineFeedInColourGoesInTheNormalColours) {
  const std::string x80(80, 'x');
  struct Case {
    const char* what;
    std::string door;
    std::string terminal;  // where the line keeps the wrap
  } cases[] = {
      {.what = "a line end", .door = "\x1b[44mA\r\nB", .terminal = "\x1b[44mA\r\x1b[0m\n\x1b[0;44mB"},
      {.what = "the line's own at the wrap", .door = "\x1b[1;33;41m" + x80 + "y",
       .terminal = "\x1b[1;33;41m" + x80 + "\r\x1b[0m\n\x1b[0;1;33;41my"},
      {.what = "iCE colours' bright black", .door = ON + "\x1b[5m\n" + OFF, .terminal = "\x1b[0;100m\x1b[0m\n\x1b[0;100m"},
      {.what = "a black background", .door = "\x1b[1;36mC\r\n\x1b[0mD\n", .terminal = "\x1b[1;36mC\r\n\x1b[0mD\n"},
  };
  for (const Case& c : cases) {
    expect_wherever_cut(c.door, c.terminal, Mode::terminal_of_today, {.utf8 = true}, std::string("wrapping: ") + c.what);
    if (c.door.find(ON) == std::string::npos)
      expect_wherever_cut(c.door, c.door, Mode::as_asked, {.columns = 80}, std::string("wrapping as the PC: ") + c.what);
  }
}

// What the connection does not take now goes out before the next write,
// and the column counts each byte once.
TEST(PcScreenLine, WhatTheConnectionDoesNotTakeWaits) {
  auto* inner = new FakeLine;
  host::PcScreenLine line(std::unique_ptr<host::Line>(inner), Mode::terminal_of_today);
  line.identify_terminal(true);
  const std::string x40(40, 'x');
  inner->accept = 10;
  EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>(x40.data()), x40.size()), x40.size());
  EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>(x40.data()), x40.size()), 0u) << "nothing more meanwhile";
  inner->accept = std::numeric_limits<size_t>::max();
  std::string rest = x40 + "y";
  EXPECT_EQ(line.write(reinterpret_cast<const uint8_t*>(rest.data()), rest.size()), rest.size());
  EXPECT_EQ(std::string(inner->sent.begin(), inner->sent.end()), std::string(80, 'x') + "\r\ny");
}

// The PC clears the whole screen, whatever the clear's parameter or a form
// feed, in light grey on black, and keeps its colour for what follows; it
// erases from the cursor to the line's end whatever the erase's parameter.
TEST(PcScreenLine, ClearsAsThePcDoes) {
  struct Case {
    const char* what;
    std::string door;
    std::string terminal;
  } cases[] = {
      {.what = "a clear in colour is black, the colour kept after", .door = "\x1b[44mA\x1b[2JB",
       .terminal = "\x1b[44mA\x1b[0m\x1b[2J\x1b[0;44mB"},
      {.what = "a clear with a black background goes as it is", .door = "\x1b[1;31mA\x1b[2JB",
       .terminal = "\x1b[1;31mA\x1b[2JB"},
      {.what = "a clear of part of the screen clears it all", .door = "A\x1b[JB\x1b[1JC\x1b[0JD\x1b[3J",
       .terminal = "A\x1b[2JB\x1b[2JC\x1b[2JD\x1b[2J"},
      {.what = "a form feed clears", .door = "A\fB", .terminal = "A\x1b[2JB"},
      {.what = "a form feed in colour", .door = "\x1b[1;33;41mA\fB",
       .terminal = "\x1b[1;33;41mA\x1b[0m\x1b[2J\x1b[0;1;33;41mB"},
      {.what = "a reset before the clear leaves it as it is", .door = "\x1b[44mA\x1b[0m\x1b[2J",
       .terminal = "\x1b[44mA\x1b[0m\x1b[2J"},
      {.what = "iCE colours' bright black is a colour", .door = ON + "\x1b[5;40m\x1b[2JE" + OFF,
       .terminal = "\x1b[0;100m\x1b[0m\x1b[2J\x1b[0;100mE"},
      {.what = "an erase in the line erases to its end", .door = "\x1b[44m\x1b[1K\x1b[2K\x1b[0K\x1b[K",
       .terminal = "\x1b[44m\x1b[K\x1b[K\x1b[0K\x1b[K"},
      {.what = "sequences of other forms go as they are", .door = "\x1b[44m\x1b[?2J\x1b[?1K\x1b[2 J",
       .terminal = "\x1b[44m\x1b[?2J\x1b[?1K\x1b[2 J"},
  };
  struct Terminal {
    const char* what;
    Mode mode;
    Facts facts;
  } terminals[] = {
      {"a terminal of today", Mode::terminal_of_today, {.utf8 = true}},
      {"a terminal that wraps as the PC does", Mode::as_asked, {.columns = 80}},
      {"a terminal in code page 437 that holds at the edge", Mode::as_asked, {.columns = 80, .holds_at_edge = true}},
      {"a CTerm terminal", Mode::as_asked, {.cterm = true, .columns = 80}},
  };
  // A caller without ANSI gets the door's form feed, which is its clear.
  for (Facts facts : {Facts{.ansi = false}, Facts{.columns = 80, .ansi = false}})
    expect_wherever_cut("\x1b[44mA\fB", "\x1b[44mA\fB", Mode::terminal_of_today, facts, "a caller without ANSI");
  for (const Terminal& t : terminals) {
    for (const Case& c : cases) {
      std::string expected = c.terminal;
      // CTerm keeps its own switch, and with it the blink bit as it is.
      if (t.facts.cterm && c.door.find(ON) != std::string::npos)
        expected = ON + "\x1b[5;40m\x1b[0m\x1b[2J\x1b[0;5mE" + OFF;
      expect_wherever_cut(c.door, homed(expected, t.facts), t.mode, t.facts, std::string(t.what) + ": " + c.what);
    }
  }
}

}  // namespace
