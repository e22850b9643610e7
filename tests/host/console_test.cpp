// The sysop's console: choosing it, code page 437, and the ncursesw console
// on a pseudo-terminal (what it writes, the keys it reads, the terminal modes
// it leaves behind).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/text/cp437.h"
#include "support/bios_keys.h"
#include "support/environment_settings.h"

namespace {

// Checks the console from table to terminal: the code page 437 glyphs and their reverse lookup,
// the choice of a console by its setting, and a terminal console run on a pseudo-terminal. For the
// last, the console opens the slave side by name while a thread collects what reaches the master
// in a buffer under a mutex. Tests type on the master, and read the buffer or the slave's modes.
// Output arrives on its own time, so a test empties the buffer, acts, and waits for a known
// sequence before it looks further.
TEST(Cp437, EveryByteHasAVisibleGlyph) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    char32_t g = host::CP437_GLYPHS[b];
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "byte " << b << " is a control";
    // Byte 0 may share its glyph with another byte, so neither uniqueness here nor the round trip
    // below is asked of it.
    if (b != 0) {
      EXPECT_TRUE(seen.insert(g).second || b == 0x20) << "byte " << b;
    }
  }
  EXPECT_EQ(host::CP437_GLYPHS[0x01], U'\u263A');
  EXPECT_EQ(host::CP437_GLYPHS[0x7F], U'\u2302');
  EXPECT_EQ(host::CP437_GLYPHS[0xDA], U'\u250C');
  EXPECT_EQ(host::CP437_GLYPHS[0xB0], U'\u2591');
  EXPECT_EQ(host::CP437_GLYPHS[0xE1], U'\u00DF');
  // The round trip holds only while bytes 1 to 255 have distinct glyphs: 0xDA gives U+250C, which
  // must give 0xDA again.
  for (int b = 1; b < 256; ++b) EXPECT_EQ(host::cp437_from_unicode(host::CP437_GLYPHS[b]), b) << b;
  EXPECT_EQ(host::cp437_from_unicode(U'\u20AC'), -1);
}

TEST(SelectConsole, NamesABadSetting) {
  std::string error;
  EXPECT_FALSE(host::select_console("colour", &error));
  EXPECT_EQ(error, "TOMEHALL_CONSOLE=colour is not a console setting (tty, tty:DEVICE, socket:PATH, none or script:ARG)");
  EXPECT_FALSE(host::select_console("tty:/nonexistent/tty9", &error));
  // rfind from position 0 matches only at the start, so the rest of the message is left open.
  EXPECT_EQ(error.rfind("TOMEHALL_CONSOLE=tty:/nonexistent/tty9: cannot open /nonexistent/tty9", 0), 0u) << error;
  // This device opens but is no terminal, so it reaches a different refusal from the missing one
  // above.
  EXPECT_FALSE(host::select_console("tty:/dev/null", &error));
  EXPECT_EQ(error, "TOMEHALL_CONSOLE=tty:/dev/null: /dev/null is not a terminal");
  EXPECT_TRUE(host::select_console("none", &error));
  // "none" still installs a console object; it has no keys, and its descriptor of -1 is one that
  // poll ignores.
  EXPECT_NE(host::console(), nullptr);
  uint16_t key = 0;
  EXPECT_FALSE(host::console()->read_key(&key));
  EXPECT_EQ(host::console()->key_fd(), -1);
}

// A pseudo-terminal whose master side is read all the time (the console
// blocks when nobody reads what it draws).
class Pty {
 public:
  // If openpty fails, no thread starts and master_ stays -1, which ok() reports.
  Pty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master_, &slave_, name_, nullptr, &ws) != 0) return;
    reader_ = std::thread([this] {
      char buf[4096];
      while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stop_ even when the terminal is quiet.
        if (poll(&p, 1, 20) <= 0) continue;
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, size_t(n));
      }
    });
  }
  ~Pty() {
    stop_ = true;
    // The thread must end before the descriptors close, or it could poll a closed or reused one.
    if (reader_.joinable()) reader_.join();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return master_ >= 0; }
  const char* name() const { return name_; }
  void type(const std::string& s) { ASSERT_EQ(write(master_, s.data(), s.size()), ssize_t(s.size())); }
  // Waits (bounded) until the terminal has received text; returns it all.
  bool wait_output(const std::string& text) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      {
        // The lock ends before the sleep, so the reader can append meanwhile.
        std::lock_guard<std::mutex> lock(mutex_);
        // A match stays in the buffer, so older output can satisfy a later wait unless take_output
        // ran first.
        if (output_.find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string take_output() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    out.swap(output_);
    return out;
  }
  // Both sides of a pseudo-terminal share one set of modes, so changes the console makes through
  // its own descriptor show here.
  termios modes() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }

 private:
  int master_ = -1, slave_ = -1;
  char name_[128] = {};
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string output_;
};

class TtyConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    saved_term = std::getenv("TERM") ? std::getenv("TERM") : "";
    // The terminal type must be fixed before the console opens, since the sequences the tests
    // expect depend on it.
    setenv("TERM", "xterm-256color", 1);
    std::string error;
    console = host::open_tty_console(pty.name(), false, &error);
    ASSERT_NE(console, nullptr) << error;
    // 2000 cells are 80 by 25, two bytes each: the character, then its attribute, 0x07 being light
    // grey on black.
    for (int i = 0; i < 2000; ++i) {
      cells[2 * i] = ' ';
      cells[2 * i + 1] = 0x07;
    }
  }
  void TearDown() override {
    delete console;
    setenv("TERM", saved_term.c_str(), 1);
  }
  // Reads a key, waiting (bounded) for the bytes typed on the master side.
  uint16_t key() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    uint16_t k = 0;
    while (std::chrono::steady_clock::now() < until) {
      // The key is tried before each poll and again after at most 50 ms, so a lone Esc is found
      // although no further byte follows it. A timeout returns 0.
      if (console->read_key(&k)) return k;
      pollfd p{console->key_fd(), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return 0;
  }

  Pty pty;
  std::string saved_term;
  host::Console* console = nullptr;
  uint8_t cells[4000];
};

TEST_F(TtyConsoleTest, KeysBecomeBiosKeystrokes) {
  using namespace bios_keys;
  // The high byte is the scan code and the low byte the character: 0x2C5A is scan code 0x2C with
  // 'Z' (0x5A). The UTF-8 é becomes its code page 437 byte, 0x82.
  struct {
    const char* bytes;
    uint16_t key;
  } cases[] = {
      {.bytes = "\033OP", .key = KEY_F1},
      {.bytes = "\033[15~", .key = KEY_F5},
      {.bytes = "\033[19~", .key = KEY_F8},
      {.bytes = "\033[21~", .key = KEY_F10},
      {.bytes = "\033[21;5~", .key = KEY_CTRL_F10},
      {.bytes = "\033[1;5P", .key = KEY_CTRL_F1},
      {.bytes = "\033[H", .key = KEY_HOME},
      {.bytes = "\033[F", .key = KEY_END},
      {.bytes = "\033[5~", .key = KEY_PGUP},
      {.bytes = "\033[6~", .key = KEY_PGDN},
      {.bytes = "\033[A", .key = KEY_UP},
      {.bytes = "\033[B", .key = KEY_DOWN},
      {.bytes = "\r", .key = KEY_ENTER},
      {.bytes = "\x7f", .key = KEY_BACKSPACE},
      {.bytes = "\t", .key = KEY_TAB},
      {.bytes = "a", .key = KEY_A},
      {.bytes = "Z", .key = 0x2C5A},
      {.bytes = "5", .key = 0x0635},
      {.bytes = " ", .key = KEY_SPACE},
      {.bytes = "\x03", .key = KEY_CTRL_C},
      {.bytes = "\x18", .key = KEY_CTRL_X},
      {.bytes = "\xc3\xa9", .key = key_char('\x82')},
  };
  for (const auto& c : cases) {
    // Each key is read before the next is typed, so bytes left over from one case would upset the
    // following one.
    pty.type(c.bytes);
    EXPECT_EQ(key(), c.key) << "bytes " << testing::PrintToString(std::string(c.bytes));
  }
  pty.type("\033");  // Esc alone, after the escape delay
  EXPECT_EQ(key(), bios_keys::KEY_ESC);
}

TEST_F(TtyConsoleTest, DrawsGlyphsNeverControls) {
  const uint8_t row[] = {0x01, 0x07, 0x0A, 0x0D, 0x1B, 0x7F, 0xDA, 0xC4, 0xBF, 0x9B};
  for (size_t i = 0; i < sizeof row; ++i) {
    cells[2 * i] = row[i];
    cells[2 * i + 1] = 0x1E;
  }
  cells[2 * 40] = 'X';
  cells[2 * 40 + 1] = 0x8C;  // blinking bright red on black
  pty.take_output();
  console->present(cells, host::CursorState{3, 4, 6, 7, true});
  ASSERT_TRUE(pty.wait_output("X"));
  std::string out = pty.take_output();
  // The glyphs are sought as one unbroken run, which works because their cells are adjacent and
  // share an attribute.
  EXPECT_NE(out.find("\u263A\u2022\u25D9\u266A\u2190\u2302\u250C\u2500\u2510\u00A2"), std::string::npos) << out;
  for (char c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    // Escape, carriage return and line feed are not tested for, since the terminal's own sequences
    // use them.
    EXPECT_FALSE(u == 0x07 || u == 0x0E || u == 0x0F || u == 0x00) << "control " << int(u) << " in the output";
  }
  bool blink = out.find("\033[5m") != std::string::npos || out.find(";5m") != std::string::npos;
  EXPECT_TRUE(blink) << testing::PrintToString(out);
}

TEST_F(TtyConsoleTest, SuspendHandsTheTerminalOverWithTheStatusLineKept) {
  termios drawing = pty.modes();
  EXPECT_EQ(drawing.c_lflag & ICANON, 0u);
  console->present(cells, host::CursorState{0, 0, 6, 7, true});
  pty.take_output();
  ASSERT_TRUE(console->suspend());
  // Scrolling is limited to rows 1 to 23, which keeps the program's output off rows 24 and 25.
  ASSERT_TRUE(pty.wait_output("\033[1;23r"));
  std::string out = pty.take_output();
  EXPECT_NE(out.find("\033[23;1H"), std::string::npos) << out;  // the cursor on line 23
  EXPECT_EQ(out.find("\033[?1049l"), std::string::npos) << "left the alternate screen";
  EXPECT_NE(pty.modes().c_lflag & ICANON, 0u);
  uint16_t k = 0;
  // While suspended the console takes no keys; they belong to whoever has the terminal.
  EXPECT_FALSE(console->read_key(&k));

  console->resume();
  // Resuming widens the scrolling region to all 25 rows and turns line mode off again.
  ASSERT_TRUE(pty.wait_output("\033[1;25r"));
  EXPECT_EQ(pty.modes().c_lflag & ICANON, 0u);

  console->restore();
  ASSERT_TRUE(pty.wait_output("\033[?1049l"));
  EXPECT_NE(pty.modes().c_lflag & ICANON, 0u);
  EXPECT_NE(pty.modes().c_lflag & ECHO, 0u);
}

TEST_F(TtyConsoleTest, RestoreWhileSuspendedGivesTheTerminalBack) {
  ASSERT_TRUE(console->suspend());
  pty.take_output();
  console->restore();
  ASSERT_TRUE(pty.wait_output("\033[?1049l"));
  // Suspending already turned line mode on; restoring without a resume must leave it on as well as
  // leave the alternate screen.
  EXPECT_NE(pty.modes().c_lflag & ICANON, 0u);
}

}  // namespace
