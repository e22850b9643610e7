// The console in a real terminal: a program draws an ANSI colour file with
// box characters through the local screen on TOMEHALL_CONSOLE=tty inside a
// tmux pane of 80x25; the pane is read back with its colours and compared
// with what the file draws. Then the program ends (normally, by a signal, by
// a crash or an abort) and the terminal must be as it was before.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/text/cp437.h"
#include "support/run_command.h"
#include "support/wait_for.h"

namespace {

// Upper bound for each polled wait, in milliseconds. The polls return as soon as their condition
// holds, so the full 15 seconds pass only when a test fails.
constexpr int WAIT_MS = 15000;

std::string run(const std::string& command) { return testing_command::command_output(command); }

// A file that cannot be opened reads as an empty string, so equal contents alone do not prove that
// a file was there.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// An empty file counts as absent: a shell redirection creates its file before the command has
// written to it, and a waiter must not read it that early.
bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// One cell of the pane as tmux shows it: a code point and ANSI colours
// (foreground 0-15 with bold taken as bright, background 0-7).
struct Cell {
  // The defaults are a blank in light grey on black, so cells for which the capture has no text
  // compare as an untouched screen.
  char32_t ch = U' ';
  int fg = 7, bg = 0;
  bool blink = false;
};
using Screen = std::vector<std::vector<Cell>>;

// Parses capture-pane -e output: text with SGR sequences.
Screen parse_capture(const std::string& text) {
  Screen screen(25, std::vector<Cell>(80));
  // -1 stands for the terminal's default colour and becomes 7 or 0 only when a cell is stored.
  // Bold does not brighten a default foreground.
  int fg = -1, bg = -1;
  bool bold = false, blink = false;
  int row = 0, col = 0;
  for (size_t i = 0; i < text.size() && row < 25;) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++row;
      col = 0;
      ++i;
      continue;
    }
    // Sequences other than SGR are skipped whole. One without a final letter ends the parse and
    // leaves the remaining cells blank.
    if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find_first_of("ABCDEFGHJKSTfmhlr", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<int> ps;
        std::string body = text.substr(i + 2, end - i - 2);
        size_t p = 0;
        // The body runs at least once, so an empty parameter list yields a single 0, the reset.
        // "1;33;44" yields 1, 33 and 44.
        do {
          size_t q = body.find(';', p);
          std::string part = body.substr(p, q == std::string::npos ? std::string::npos : q - p);
          ps.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
          p = q == std::string::npos ? std::string::npos : q + 1;
        } while (p != std::string::npos);
        // Bold and foreground are kept apart here and joined only when a cell is stored, so 1;33
        // and 33;1 give the same colour.
        for (size_t k = 0; k < ps.size(); ++k) {
          int v = ps[k];
          if (v == 0) fg = bg = -1, bold = blink = false;
          else if (v == 1) bold = true;
          else if (v == 22) bold = false;
          else if (v == 5) blink = true;
          else if (v == 25) blink = false;
          else if (v >= 30 && v <= 37) fg = v - 30;
          else if (v == 39) fg = -1;
          else if (v >= 40 && v <= 47) bg = v - 40;
          else if (v == 49) bg = -1;
          else if (v >= 90 && v <= 97) fg = v - 90 + 8;
          else if (v >= 100 && v <= 107) bg = v - 100;
          else if ((v == 38 || v == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            (v == 38 ? fg : bg) = ps[k + 2];
            // Steps over the 5 and the colour index. In 38;5;11 they would otherwise be read as
            // parameters of their own, and the 5 would switch blink on.
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    char32_t cp = c;
    // The lead byte tells how many continuation bytes follow, and the mask keeps its payload bits.
    // For E2 94 8C, extra is 2 and the mask 0x0F: 2, then 0x94, then 0x250C, which is ┌.
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < text.size(); ++k) cp = (cp << 6) | (text[i + k] & 0x3F);
    i += size_t(1 + extra);
    // Text past column 80 is dropped. Each code point is counted as one column, so double-width
    // characters would shift the cells after them.
    if (col < 80) {
      Cell& cell = screen[size_t(row)][size_t(col)];
      cell.ch = cp;
      // Bold lifts only the eight basic colours: bold yellow, 3, becomes 11, while a colour
      // already at 8 or above stays as it is.
      cell.fg = fg < 0 ? 7 : (bold && fg < 8 ? fg + 8 : fg);
      cell.bg = bg < 0 ? 0 : bg;
      cell.blink = blink;
    }
    ++col;
  }
  return screen;
}

// The caller keeps col + n within the 80 columns; the indexing is not checked.
std::u32string row_text(const Screen& s, int row, int col, size_t n) {
  std::u32string out;
  for (size_t k = 0; k < n; ++k) out += s[size_t(row)][size_t(col) + k].ch;
  return out;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) host::append_utf8(out, c);
  return out;
}

// The colour file: a bright yellow on blue box, colour words, blink, control
// glyphs, and a positioned line; written in code page 437.
const char ART[] =
    "\x1b[2J"
    "\x1b[1;33;44m\xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xBF\x1b[0m\r\n"
    "\x1b[1;33;44m\xB3 Tome Hall\xB3\x1b[0m\r\n"
    "\x1b[1;33;44m\xC0\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xD9\x1b[0m\r\n"
    "\x1b[0;31mred \x1b[1;32mbright green \x1b[0;5;36mblinking cyan\x1b[0m\r\n"
    "\x1b[30;47m black on grey \x1b[0m \x01\x02\x03\x0E\x7F\r\n"
    "\x1b[10;20H\x1b[1;37;41mat 10,20\x1b[0m";

// A folder with the colour file and a tmux server of the case's own; the
// case has a name.
template <typename Case>
class ConsolePane : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (run("tmux -V 2>/dev/null").find("tmux") == std::string::npos) GTEST_SKIP() << "tmux is not installed";
    char dir_template[] = "/tmp/tomehall-console-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    socket = "tomehall-console-" + std::to_string(getpid()) + "-" + this->GetParam().name;
    std::ofstream(dir + "/art.ans", std::ios::binary).write(ART, sizeof ART - 1);
  }

  // Runs after a skipped SetUp too, when both strings are still empty; the checks then avoid
  // commands without a target. The server goes first, as its shell may still be using the
  // directory.
  void TearDown() override {
    if (!socket.empty()) run(tmux() + " kill-server 2>/dev/null");
    if (!dir.empty()) run("rm -rf '" + dir + "'");
  }

  std::string tmux() const { return "tmux -L " + socket; }
  std::string capture(bool colours = false) { return run(tmux() + " capture-pane -t door -p" + (colours ? " -e" : "")); }

  template <typename F>
  bool wait_for(F ok) {
    return testing_wait::wait_for(ok, WAIT_MS);
  }

  std::string dir, socket;
};

struct Ending {
  // Becomes part of the gtest case name and of the tmux socket name, so keep to letters, digits
  // and underscores.
  const char* name;
  const char* term;
  const char* how;  // "key:X" typed at the console, or "signal:NAME" sent to it
};

// The same colours are expected whatever the terminal type: a bright foreground may arrive as bold
// plus a basic colour or as a bright colour code, and parse_capture gives the same number for
// both.
const Ending ENDINGS[] = {
    {"quit_key_16_colours", "tmux-256color", "key:q"},
    {"sigterm_8_colours", "screen", "signal:TERM"},
    {"sigterm", "tmux-256color", "signal:TERM"},
    {"sigint", "tmux-256color", "signal:INT"},
    {"sighup", "tmux-256color", "signal:HUP"},
    {"crash", "tmux-256color", "key:s"},
    {"abort", "tmux-256color", "key:a"},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Ending.
// Failures then show the case name instead of raw bytes.
void PrintTo(const Ending& e, std::ostream* os) { *os << e.name; }

class ConsoleTtyTest : public ConsolePane<Ending> {
 protected:
  void SetUp() override {
    ConsolePane::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string shell = "env -i PATH=/usr/bin:/bin HOME=" + dir + " TERM=" + GetParam().term +
                        " LANG=C.UTF-8 PS1='$ ' sh";
    run(tmux() + " -f /dev/null new-session -d -x 80 -y 25 -s door \"" + shell + "\" 2>&1");
  }

  std::string format(const char* f) { return run(tmux() + " display -p -t door '" + f + "'"); }
  void send_line(const std::string& text) {
    run(tmux() + " send-keys -t door -l \"" + text + "\"");
    run(tmux() + " send-keys -t door Enter");
  }
};

TEST_P(ConsoleTtyTest, DrawsTheFileAndGivesTheTerminalBack) {
  const Ending& e = GetParam();
  ASSERT_TRUE(wait_for([&] { return capture(false).find('$') != std::string::npos; })) << capture(false);
  // Both stty snapshots are taken by the same shell, just before the program and after it, so they
  // can be compared as text.
  send_line("stty -g > " + dir + "/before; TOMEHALL_CONSOLE=tty " + CONSOLE_DRAW_BINARY + " " + dir + "/art.ans " +
            dir + "/pid");
  ASSERT_TRUE(wait_for([&] { return exists(dir + "/pid"); })) << capture(false);
  // This is the last text in ART, so once it shows, the whole file has been drawn.
  ASSERT_TRUE(wait_for([&] { return capture(false).find("at 10,20") != std::string::npos; })) << capture(false);
  EXPECT_EQ(format("#{alternate_on}"), "1\n");

  Screen s = parse_capture(capture(true));
  EXPECT_EQ(utf8(row_text(s, 0, 0, 12)), "┌──────────┐");
  EXPECT_EQ(utf8(row_text(s, 1, 0, 12)), "│ Tome Hall│");
  EXPECT_EQ(utf8(row_text(s, 2, 0, 12)), "└──────────┘");
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 12; ++col) {
      // 1;33;44 is bold yellow on blue: 3 + 8 gives 11, and the background is 4.
      EXPECT_EQ(s[row][col].fg, 11) << row << "," << col;  // bright yellow
      EXPECT_EQ(s[row][col].bg, 4) << row << "," << col;   // blue
    }
  }
  EXPECT_EQ(utf8(row_text(s, 3, 0, 30)), "red bright green blinking cyan");
  EXPECT_EQ(s[3][0].fg, 1);
  // "red " fills columns 0 to 3 and "bright green " columns 4 to 16, so the cyan starts at 17.
  EXPECT_EQ(s[3][4].fg, 10);
  EXPECT_EQ(s[3][17].fg, 6);
  EXPECT_TRUE(s[3][17].blink);
  EXPECT_FALSE(s[3][4].blink);
  // Bytes 01, 02, 03, 0E and 7F must appear as their code page 437 glyphs, not act as controls.
  // They start at column 16, after the reset, hence the black background checked there.
  EXPECT_EQ(utf8(row_text(s, 4, 0, 21)), " black on grey  ☺☻♥♫⌂");
  EXPECT_EQ(s[4][1].fg, 0);
  EXPECT_EQ(s[4][1].bg, 7);
  EXPECT_EQ(s[4][16].bg, 0);
  // The file's position 10;20 counts from one, so it is row 9, column 19 here. Eight characters
  // later the cursor stands at column 27.
  EXPECT_EQ(utf8(row_text(s, 9, 19, 8)), "at 10,20");
  EXPECT_EQ(s[9][19].fg, 15);
  EXPECT_EQ(s[9][19].bg, 1);  // red
  EXPECT_EQ(format("#{cursor_y},#{cursor_x}"), "9,27\n");

  std::string how = e.how;
  std::string pid = read_file(dir + "/pid");
  pid = pid.substr(0, pid.find('\n'));
  if (how.rfind("key:", 0) == 0)
    run(tmux() + " send-keys -t door -l " + how.substr(4));
  else
    run("kill -" + how.substr(7) + " " + pid);
  // Signal 0 delivers nothing and only asks whether the process exists. It fails once the program
  // has ended and the pane's shell has reaped it.
  ASSERT_TRUE(wait_for([&] { return kill(std::stoi(pid), 0) != 0; })) << "the program is still running";
  // A shell abandons its command line when a program dies of SIGINT, so what
  // follows is a line of its own.
  send_line("stty -g > " + dir + "/after; echo console-test-done");
  ASSERT_TRUE(wait_for([&] { return capture(false).find("console-test-done\n") != std::string::npos; }))
      << capture(false);
  // The program must have left the alternate screen and made the cursor visible again, however it
  // ended.
  EXPECT_EQ(format("#{alternate_on}"), "0\n");
  EXPECT_EQ(format("#{cursor_flag}"), "1\n");
  ASSERT_TRUE(exists(dir + "/after"));
  EXPECT_EQ(read_file(dir + "/after"), read_file(dir + "/before")) << "terminal modes differ";
}

INSTANTIATE_TEST_SUITE_P(Endings, ConsoleTtyTest, ::testing::ValuesIn(ENDINGS),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// A terminal type this system has no description for is drawn as one it
// has, with one word on standard error; a locale without UTF-8 gets the
// boxes from the terminal's line-drawing set, and no byte of UTF-8.
struct TerminalKind {
  const char* name;
  const char* term;
  const char* lang;
  const char* warning;  // all that standard error holds
  bool line_drawing;    // the boxes come as the line-drawing set
};

// The warning is compared whole, so the first case needs a machine whose terminfo has no
// xterm-kitty entry.
const TerminalKind KINDS[] = {
    {.name = "unknown_type",
     .term = "xterm-kitty",
     .lang = "C.UTF-8",
     .warning = "tomehall: the terminal type xterm-kitty is not known here; the console draws as xterm-256color\n",
     .line_drawing = false},
    {.name = "locale_without_utf8", .term = "xterm-256color", .lang = "C", .warning = "", .line_drawing = true},
};

void PrintTo(const TerminalKind& k, std::ostream* os) { *os << k.name; }

class ConsoleTerminalKind : public ConsolePane<TerminalKind> {};

TEST_P(ConsoleTerminalKind, ServesOnWithTheBoxesDrawn) {
  const TerminalKind& k = GetParam();
  // The program alone in the pane, so that what the pane receives is its own.
  std::string command = "env -i PATH=/usr/bin:/bin TERM=" + std::string(k.term) + " LANG=" + k.lang +
                        " TOMEHALL_CONSOLE=tty " + CONSOLE_DRAW_BINARY + " " + dir + "/art.ans " + dir +
                        "/pid 2>" + dir + "/errors; sleep 60";
  // The half second lets pipe-pane attach before the program writes its first byte, and the
  // closing sleep keeps the pane open for capture if the program ends. The command is wrapped in
  // single quotes and must contain none.
  run(tmux() + " -f /dev/null new-session -d -x 80 -y 25 -s door 'sleep 0.5; " + command + "' 2>&1");
  // Records the bytes as the program sent them. capture-pane would show the same boxes whether
  // they came as UTF-8 or as line drawing.
  run(tmux() + " pipe-pane -t door -o 'cat >" + dir + "/received'");
  ASSERT_TRUE(wait_for([&] { return exists(dir + "/pid"); })) << capture();
  ASSERT_TRUE(wait_for([&] { return capture().find("at 10,20") != std::string::npos; })) << capture();
  EXPECT_NE(capture().find("Tome Hall"), std::string::npos) << capture();
  EXPECT_EQ(read_file(dir + "/errors"), k.warning);

  std::string received = read_file(dir + "/received");
  // A byte with its high bit set cannot be ASCII, so this covers the other glyphs in ART as well
  // as the boxes.
  bool any_utf8 = std::any_of(received.begin(), received.end(), [](char c) { return (c & 0x80) != 0; });
  EXPECT_EQ(any_utf8, !k.line_drawing);
  EXPECT_EQ(received.find("\x1b(0") != std::string::npos, k.line_drawing);  // xterm's smacs
  if (!k.line_drawing) {
    EXPECT_NE(received.find("┌"), std::string::npos);
  }
  run(tmux() + " send-keys -t door -l q");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConsoleTerminalKind, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<TerminalKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
