// Asking the caller's terminal (,detect): what a UTF-8, a code page 437 and
// a silent terminal answer, what is used and what is left on the screen,
// and the answers kept out of the keys, late and split ones included.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/line/line.h"
#include "host/line/line_backends.h"
#include "host/line/terminal_answers.h"
#include "support/fake_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A terminal behind the line: it keeps a cursor on a screen of its size,
// moves it one column a character (a UTF-8 character, or each byte on an
// 8-bit terminal) and holds it at the last column, or takes it to the next
// row as the PC does, answers ESC[6n unless silent, and remembers what each
// cell shows.
struct FakeTerminal : FakeLine {
  bool utf8 = true, silent = false;
  bool wraps_like_pc = false;  // a glyph in the last column takes the cursor to the next row
  int rows = 25, columns = 80;
  int row = 1, column = 1;
  std::map<std::pair<int, int>, uint8_t> cells;
  std::string sequence;  // an escape sequence being read
  std::string keys_before_answer;  // typed before each answer goes out
  std::string attributes;          // its answer to ESC[c; "" for none

  size_t write(const uint8_t* buf, size_t n) override {
    size_t k = FakeLine::write(buf, n);
    for (size_t i = 0; i < k; ++i) take(buf[i]);
    return k;
  }
  void take(uint8_t b) {
    if (!sequence.empty() || b == 0x1B) {
      sequence += char(b);
      if (sequence.size() > 1 && (std::isalpha(b) || sequence.size() > 16)) act();
      return;
    }
    if (utf8 && (b & 0xC0) == 0x80) return;  // a continuation: no column of its own
    cells[{row, column}] = b;
    if (wraps_like_pc && column == columns) {
      column = 1;
      row = std::min(row + 1, rows);
    } else {
      column = std::min(column + 1, columns);
    }
  }
  void act() {
    std::string s = sequence;
    sequence.clear();
    if (s == "\x1b[6n") {
      if (silent) return;
      std::string answer = keys_before_answer + "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "R";
      give(Bytes(answer.begin(), answer.end()));
    } else if (s == "\x1b[c") {
      give(Bytes(attributes.begin(), attributes.end()));
    } else if (s.back() == 'H') {
      int r = 1, c = 1;
      std::sscanf(s.c_str(), "\x1b[%d;%dH", &r, &c);
      row = std::clamp(r, 1, rows);
      column = std::clamp(c, 1, columns);
    }
  }
  // Cells that show anything but a blank.
  int marks() const {
    int n = 0;
    for (const auto& [at, b] : cells) n += b != ' ';
    return n;
  }
};

// A ,detect line over the terminal, as open_line makes it.
std::unique_ptr<host::Line> detect_line(FakeTerminal* terminal) { return host::ask_terminal_line(std::unique_ptr<host::Line>(terminal)); }

std::string read_all(host::Line& line) {
  std::string got;
  uint8_t buf[64];
  for (size_t n; (n = line.read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
  return got;
}

TEST(AskTerminal, FindsTheCharacterSetAndSizeAndLeavesNothingOnTheScreen) {
  struct Case {
    const char* name;
    bool utf8;
    int rows, columns, row, column;
    bool wraps_like_pc = false;
  } cases[] = {
      {"UTF-8 at 80x25", true, 25, 80, 3, 7},
      {"UTF-8 at 132x50", true, 50, 132, 1, 1},
      {"code page 437 at 80x24", false, 24, 80, 10, 40},
      {"code page 437 at 80x25, wrapping as the PC does", false, 25, 80, 25, 1, true},
      {"UTF-8 at 80x25, wrapping as the PC does", true, 25, 80, 2, 70, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* terminal = new FakeTerminal;
    terminal->utf8 = c.utf8;
    terminal->rows = c.rows, terminal->columns = c.columns, terminal->row = c.row, terminal->column = c.column;
    terminal->wraps_like_pc = c.wraps_like_pc;
    // As open_line makes a ,detect line: the PC's screen above the asking.
    auto line = std::make_unique<host::PcScreenLine>(detect_line(terminal), host::PcScreenLine::Mode::as_asked);
    line->identify_terminal(true);
    host::TerminalInfo info = line->terminal();
    EXPECT_TRUE(info.asked && info.answered);
    EXPECT_EQ(info.utf8, c.utf8);
    EXPECT_EQ(info.columns, c.columns);
    EXPECT_EQ(info.rows, c.rows);
    EXPECT_EQ(info.holds_at_edge, !c.wraps_like_pc);
    EXPECT_EQ(terminal->marks(), 0);
    EXPECT_EQ(std::make_pair(terminal->row, terminal->column), std::make_pair(c.row, c.column));
    // What it found is used: a UTF-8 terminal gets UTF-8 from now on.
    terminal->sent.clear();
    const uint8_t box = 0xC9;
    ASSERT_EQ(line->write(&box, 1), 1u);
    EXPECT_EQ(terminal->sent, c.utf8 ? Bytes({0xE2, 0x95, 0x94}) : Bytes({0xC9}));
    // A full row and its line end leave an empty row, as on the PC: the line
    // says so to a terminal that holds the cursor at the edge, and leaves it
    // to one that wraps as the PC does.
    terminal->sent.clear();
    std::string row = "\r" + std::string(80, '=') + "\r\n";
    ASSERT_EQ(line->write(reinterpret_cast<const uint8_t*>(row.data()), row.size()), row.size());
    std::string wrapped = "\r" + std::string(80, '=') + "\r\n\r\n";
    EXPECT_EQ(std::string(terminal->sent.begin(), terminal->sent.end()), c.wraps_like_pc ? row : wrapped);
  }
}

TEST(AskTerminal, AskingIsOnlyForAnAnsiCallerAndOnlyOnce) {
  auto* terminal = new FakeTerminal;
  std::unique_ptr<host::Line> line = detect_line(terminal);
  line->identify_terminal(false);
  line->identify_terminal(true);
  EXPECT_TRUE(terminal->sent.empty());
  EXPECT_FALSE(line->terminal().asked);
  EXPECT_FALSE(line->terminal().utf8) << "a caller not asked is served code page 437";
}

// Keys typed during the asking come afterwards, in order, and no answer is
// ever a key: not one that comes late, split, nor one more than was asked.
TEST(AskTerminal, KeysComeAfterInOrderAndAnswersNeverBecomeKeys) {
  auto* terminal = new FakeTerminal;
  terminal->keys_before_answer = "k";
  terminal->give({'a', 'b'});
  std::unique_ptr<host::Line> line = detect_line(terminal);
  line->identify_terminal(true);
  EXPECT_TRUE(line->terminal().utf8);
  EXPECT_EQ(read_all(*line), "abkkkk");
  terminal->give(Bytes{0x1B, '[', '2', '4'});
  EXPECT_EQ(read_all(*line), "");
  terminal->give(Bytes{';', '8', '0', 'R', 'x', 0x1B});
  EXPECT_EQ(read_all(*line), "x\x1b") << "an Escape key is not held back";
  terminal->give(Bytes{0x1B, '[', 'A', 0x1B, '[', '2', '~'});
  EXPECT_EQ(read_all(*line), "\x1b[A\x1b[2~") << "other sequences pass";
}

TEST(AskTerminal, ASilentTerminalIsServedCodePage437AndItsLateAnswerIsTakenOut) {
  auto* terminal = new FakeTerminal;
  terminal->silent = true;
  std::unique_ptr<host::Line> line = detect_line(terminal);
  line->identify_terminal(true);
  host::TerminalInfo info = line->terminal();
  EXPECT_TRUE(info.asked);
  EXPECT_FALSE(info.answered);
  EXPECT_FALSE(info.utf8);
  EXPECT_EQ(info.rows, 0);
  EXPECT_EQ(std::string(terminal->sent.begin(), terminal->sent.end()), "\x1b[c\x1b[6n") << "the first questions, nothing more";
  terminal->give(Bytes{'1', 0x1B, '[', '1', ';', '1', 'R', '2'});
  EXPECT_EQ(read_all(*line), "12");
}

TEST(AskTerminal, KnowsACtermTerminalByItsDeviceAttributes) {
  struct Case {
    const char* name;
    std::string attributes;
    bool utf8;
    bool cterm;
    std::string described;
  } cases[] = {
      {.name = "CTerm", .attributes = "\x1b[=67;84;101;114;109;49;46;50;54c", .utf8 = false, .cterm = true,
       .described = "CP437 80x25 CTerm"},
      {.name = "a VT100's kin", .attributes = "\x1b[?1;2c", .utf8 = true, .cterm = false, .described = "UTF-8 80x25"},
      {.name = "no answer to this one", .attributes = "", .utf8 = true, .cterm = false, .described = "UTF-8 80x25"},
      {.name = "another name with =", .attributes = "\x1b[=67;84;101;114c", .utf8 = false, .cterm = false,
       .described = "CP437 80x25"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* terminal = new FakeTerminal;
    terminal->utf8 = c.utf8;
    terminal->attributes = c.attributes;
    terminal->give({'k'});
    std::unique_ptr<host::Line> line = detect_line(terminal);
    line->identify_terminal(true);
    host::TerminalInfo info = line->terminal();
    EXPECT_TRUE(info.answered);
    EXPECT_EQ(info.cterm, c.cterm);
    EXPECT_EQ(info.utf8, c.utf8);
    EXPECT_EQ(host::describe_terminal(info), c.described);
    EXPECT_EQ(read_all(*line), "k") << "the answer is no key";
    EXPECT_EQ(terminal->marks(), 0);
  }
}

// The filter alone: split anywhere while asking, it finds the same keys and
// reports; malformed and oversized forms are keys.
TEST(AnswerFilter, SplitsKeysAndReportsWhereverTheBytesAreCut) {
  const std::string in = "a\x1b[12;80Rb\x1b[99999;1R\x1b[3;R\x1b[1;2Rc";
  const std::string keys = "ab\x1b[99999;1R\x1b[3;Rc";
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    SCOPED_TRACE(cut);
    host::AnswerFilter filter;
    std::vector<uint8_t> got;
    std::vector<host::CursorReport> reports;
    filter.set_asking(true, got);
    auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    filter.feed(bytes, cut, got, reports);
    filter.feed(bytes + cut, in.size() - cut, got, reports);
    filter.set_asking(false, got);
    EXPECT_EQ(std::string(got.begin(), got.end()), keys);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].row, 12);
    EXPECT_EQ(reports[0].column, 80);
    EXPECT_EQ(reports[1].row, 1);
    EXPECT_EQ(reports[1].column, 2);
  }
}

// Device attributes, split anywhere, in time or late, are no keys; a
// malformed or oversized answer is.
TEST(AnswerFilter, TakesDeviceAttributesOutWhereverTheBytesAreCut) {
  const std::string cterm = "\x1b[=67;84;101;114;109;49;46;50;54c";
  const std::string oversized = "\x1b[?" + std::string(70, '1') + "c";
  const std::string in = "a" + cterm + "b\x1b[?1;2xc" + oversized + "d";
  const std::string keys = "ab\x1b[?1;2xc" + oversized + "d";
  for (bool asking : {true, false}) {
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      // Afterwards, ESC and ESC [ at the end of what came are keys a caller typed.
      if (!asking && (cut == 2 || cut == 3)) continue;
      SCOPED_TRACE(std::to_string(cut) + (asking ? " while asking" : " afterwards"));
      host::AnswerFilter filter;
      std::vector<uint8_t> got;
      std::vector<host::CursorReport> reports;
      filter.set_asking(asking, got);
      auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
      filter.feed(bytes, cut, got, reports);
      filter.feed(bytes + cut, in.size() - cut, got, reports);
      filter.set_asking(false, got);
      EXPECT_EQ(std::string(got.begin(), got.end()), keys);
      EXPECT_EQ(filter.device_attributes(), "=67;84;101;114;109;49;46;50;54");
      EXPECT_TRUE(reports.empty());
    }
  }
}

}  // namespace

namespace {

// What ends a sequence is the terminal's rule: a key's sequence ends at its
// final byte, a string at its ST or at an ESC that begins what follows.
TEST(AnswerFilter, SequencesEndAsATerminalEndsThem) {
  struct Case {
    const char* what;
    std::string in, keys;
    std::vector<std::pair<int, int>> reports;
  } cases[] = {
      {.what = "a key's sequence", .in = "\x1b[1;5A\x1b[2;3R", .keys = "\x1b[1;5A", .reports = {{2, 3}}},
      {.what = "a private report is a key", .in = "\x1b[?1;2R", .keys = "\x1b[?1;2R", .reports = {}},
      {.what = "a string and its ST", .in = "\x1b]11;rgb:0/0/0\x1b\\\x1b[4;5R",
       .keys = "\x1b]11;rgb:0/0/0\x1b\\", .reports = {{4, 5}}},
      {.what = "a string cut by a report", .in = "\x1b]x\x1b[5;6Ry", .keys = "\x1b]xy", .reports = {{5, 6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t cut = 0; cut <= c.in.size(); ++cut) {
      SCOPED_TRACE(cut);
      host::AnswerFilter filter;
      std::vector<uint8_t> got;
      std::vector<host::CursorReport> reports;
      filter.set_asking(true, got);
      auto* bytes = reinterpret_cast<const uint8_t*>(c.in.data());
      filter.feed(bytes, cut, got, reports);
      filter.feed(bytes + cut, c.in.size() - cut, got, reports);
      filter.set_asking(false, got);
      EXPECT_EQ(std::string(got.begin(), got.end()), c.keys);
      std::vector<std::pair<int, int>> found;
      for (const host::CursorReport& r : reports) found.emplace_back(r.row, r.column);
      EXPECT_EQ(found, c.reports);
    }
  }
}

}  // namespace
