// The sysop's terminal as the PC's screen and keyboard, through ncursesw.
//
// The 80x25 cells are drawn as code page 437 glyphs with the hardware cursor
// (colours in tty_colours), the terminal's keys become BIOS keystrokes
// (tty_keys), and the terminal is given back as it was on every way out: the
// end of the program, a signal, a crash or an abort (tty_restore).
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/console/tty_colours.h"
#include "host/console/tty_keys.h"
#include "host/console/tty_line_drawing.h"
#include "host/console/tty_restore.h"
#include "host/console/tty_terminfo.h"
#include "host/os/report.h"
#include "host/text/cp437.h"

namespace host {
namespace {

constexpr int ESC_DELAY_MS = 25;

// Descriptions that every Debian system has, tried in turn when the
// terminal's own is not installed.
constexpr const char* FALLBACK_TERMS[] = {"xterm-256color", "ansi"};

bool utf8_codeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// Whether the locale can write the character at all.
bool locale_has(char32_t c) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, wchar_t(c), &state) != size_t(-1);
}

class TtyConsole;
TtyConsole* active_console = nullptr;

class TtyConsole : public Console {
 public:
  TtyConsole(int in_fd, FILE* in, FILE* out, SCREEN* screen, bool utf8)
      : in_fd_(in_fd), in_(in), out_(out), screen_(screen), utf8_(utf8) {
    std::memset(latest_, 0, sizeof latest_);
    for (int i = 0; i < SCREEN_CELLS; ++i) {
      latest_[2 * i] = ' ';
      latest_[2 * i + 1] = 0x07;
    }
    setup_screen();
    active_console = this;
  }

  ~TtyConsole() override {
    restore();
    if (active_console == this) active_console = nullptr;
  }

  void present(const uint8_t* cells, const CursorState& cursor) override {
    std::memcpy(latest_, cells, sizeof latest_);
    latest_cursor_ = cursor;
    if (!drawing()) return;
    draw(false);
  }

  bool read_key(uint16_t* key) override {
    if (!drawing()) return false;
    set_term(screen_);
    for (;;) {
      wint_t c = 0;
      int kind = wget_wch(stdscr, &c);
      if (kind == ERR) {
        // A terminal that hung up reads as always ready: let it go, or
        // every wait would end at once.
        terminal_gone();
        return false;
      }
      uint16_t k = 0;
      if (kind == KEY_CODE_YES) {
        if (c == KEY_RESIZE) {
          draw(true);
          continue;
        }
        k = keypad_key(int(c));
      } else {
        k = character_key(c);
      }
      if (k != 0) {
        *key = k;
        return true;
      }
    }
  }

  int key_fd() override { return drawing() ? in_fd_ : -1; }

  bool terminal_gone() override {
    if (gone_) return true;
    if (closed_) return false;
    pollfd p{in_fd_, POLLIN, 0};
    if (poll(&p, 1, 0) < 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    // Nothing can be written to it or read from it any more; what curses
    // holds is left as it is, and nothing is drawn from now on.
    gone_ = true;
    closed_ = true;
    leave.armed = 0;
    return true;
  }

  void tone(int, int) override {
    if (!drawing()) return;
    set_term(screen_);
    beep();
  }

  // The screen stays as it is; the program below it gets lines 1 to 23 as a
  // scrolling region, with the cursor on line 23, and the terminal in the
  // modes it had before us. endwin() would leave the alternate screen and
  // hide the status line, so curses is left by hand, as endwin does it but
  // for that.
  bool suspend() override {
    if (!drawing()) return false;
    const uint8_t* cells = nullptr;
    CursorState cursor{};
    if (current_frame(&cells, &cursor)) {
      std::memcpy(latest_, cells, sizeof latest_);
      latest_cursor_ = cursor;
    }
    draw(false);
    set_term(screen_);
    def_prog_mode();
    std::string s = without_padding(capability("sgr0")) + scroll_region(0, TEXT_ROWS - 1) +
                    cursor_to(TEXT_ROWS - 1, 0) + without_padding(capability("cnorm")) +
                    without_padding(capability("rmkx"));
    write_out(s);
    reset_shell_mode();
    suspended_ = true;
    prepare_leave();
    return true;
  }

  void resume() override {
    if (!suspended_ || closed_) return;
    set_term(screen_);
    write_out(scroll_region(0, LINES - 1));
    reset_prog_mode();
    write_out(without_padding(capability("smkx")));
    suspended_ = false;
    prepare_leave();
    shown_shape_ = -1;
    draw(true);
  }

  void restore() override {
    if (closed_) return;
    closed_ = true;
    if (leave.armed) {
      set_term(screen_);
      if (suspended_) {
        // curses is already out of the way: only the region and the screen remain.
        leave_terminal_now();
      } else {
        leave.armed = 0;
        endwin();
      }
    }
    delscreen(screen_);
    screen_ = nullptr;
    if (in_) std::fclose(in_);
    if (out_) std::fclose(out_);
    in_ = out_ = nullptr;
  }

 private:
  bool drawing() const { return !closed_ && !suspended_ && leave.armed; }

  void setup_screen() {
    set_term(screen_);
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);
    set_escdelay(ESC_DELAY_MS);
    define_missing_keys();
    palette_ = set_up_palette();
    prepare_leave();
    leave.armed = 1;
    draw(true);
  }

  // What the signal path writes to give the terminal back from the state we
  // are in now.
  void prepare_leave() {
    std::string s = without_padding(capability("sgr0")) + scroll_region(0, LINES - 1) +
                    without_padding(capability("cnorm"));
    if (!suspended_) s += without_padding(capability("rmkx"));
    s += without_padding(capability("rmcup"));
    size_t n = std::min(s.size(), sizeof leave.sequence);
    leave.armed = 0;
    std::memcpy(leave.sequence, s.data(), n);
    leave.length = n;
    leave.armed = closed_ ? 0 : 1;
  }

  void write_out(const std::string& s) {
    if (s.empty() || out_ == nullptr) return;
    std::fwrite(s.data(), 1, s.size(), out_);
    std::fflush(out_);
  }

  // Draws the cells that differ from the terminal's (all of them when full),
  // then the cursor, in one update.
  void draw(bool full) {
    set_term(screen_);
    if (full) clearok(curscr, TRUE);
    if (LINES < SCREEN_ROWS || COLS < SCREEN_COLUMNS) {
      draw_size_notice();
      return;
    }
    // Bit 7 changed its meaning: every cell that has it looks different.
    if (latest_cursor_.blink != shown_blink_) full = true;
    shown_blink_ = latest_cursor_.blink;
    int rows = std::min(SCREEN_ROWS, LINES);
    int columns = std::min(SCREEN_COLUMNS, COLS);
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < columns; ++col) {
        int i = (row * SCREEN_COLUMNS + col) * 2;
        if (!full && have_shown_ && shown_[i] == latest_[i] && shown_[i + 1] == latest_[i + 1]) continue;
        attr_t attrs = A_NORMAL;
        short pair = 0;
        cell_style(palette_, latest_[i + 1], latest_cursor_.blink, &attrs, &pair);
        put_cell(row, col, latest_[i], attrs, pair);
      }
    }
    std::memcpy(shown_, latest_, sizeof shown_);
    have_shown_ = true;
    const CursorState& c = latest_cursor_;
    int shape = !c.visible ? 0 : (c.end - c.start >= 3 ? 2 : 1);
    if (c.visible && c.row < rows && c.column < columns) wmove(stdscr, c.row, c.column);
    else shape = 0;
    if (shape != shown_shape_) {
      curs_set(shape);
      shown_shape_ = shape;
    }
    wnoutrefresh(stdscr);
    doupdate();
  }

  // One cell's glyph: as its character where the locale can write it; in a
  // locale without UTF-8 the boxes and shades come from the terminal's
  // line-drawing set, and what has no stand-in shows as '?'.
  void put_cell(int row, int col, uint8_t byte, attr_t attrs, short pair) {
    char32_t glyph = CP437_GLYPHS[byte];
    if (!utf8_ && glyph >= 0x80) {
      chtype ch = '?';
      if (char code = line_drawing_code(byte)) ch = NCURSES_ACS(code);
      if (ch != '?' || !locale_has(glyph)) {
        mvwaddch(stdscr, row, col, ch | attrs | COLOR_PAIR(pair));
        return;
      }
    }
    wchar_t text[2] = {wchar_t(glyph), L'\0'};
    cchar_t cc;
    setcchar(&cc, text, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row, col, &cc);
  }

  // A terminal smaller than the PC's screen would cut off the status line:
  // the sysop is told what it needs instead, until it is enlarged.
  void draw_size_notice() {
    werase(stdscr);
    char text[2][96];
    std::snprintf(text[0], sizeof text[0], "The Tome Hall needs a terminal of %dx%d;", SCREEN_COLUMNS, SCREEN_ROWS);
    std::snprintf(text[1], sizeof text[1], "this one is %dx%d. Enlarge it to watch the door.", COLS, LINES);
    for (int row = 0; row < 2 && row < LINES; ++row) mvwaddnstr(stdscr, row, 0, text[row], COLS);
    have_shown_ = false;  // the whole screen again once it fits
    if (shown_shape_ != 0) {
      curs_set(0);
      shown_shape_ = 0;
    }
    wnoutrefresh(stdscr);
    doupdate();
  }

  int in_fd_;
  FILE* in_;
  FILE* out_;
  SCREEN* screen_;
  bool utf8_;
  Palette palette_ = Palette::none;
  bool shown_blink_ = true;
  uint8_t latest_[SCREEN_BYTES];
  uint8_t shown_[SCREEN_BYTES] = {};
  bool have_shown_ = false;
  CursorState latest_cursor_{0, 0, 6, 7, false};
  int shown_shape_ = -1;
  bool suspended_ = false;
  bool closed_ = false;
  bool gone_ = false;
};

}  // namespace

Console* open_tty_console(const char* device, bool caller_on_stdio, std::string* error) {
  auto fail = [&](const std::string& why) -> Console* {
    if (error) *error = why;
    return nullptr;
  };
  if (active_console != nullptr) active_console->restore();

  int in_fd = -1, out_fd = -1;
  if (device != nullptr) {
    int fd = open(device, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(std::string(": cannot open ") + device + ": " + std::strerror(errno));
    if (!isatty(fd)) {
      close(fd);
      return fail(std::string(": ") + device + " is not a terminal");
    }
    in_fd = fd;
    out_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  } else {
    // The sysop's own terminal: standard input and output when they are one
    // and do not carry a caller, else the controlling terminal. (Asked for
    // by name, it is drawn on even when a COM port is said to be on stdio: a
    // local session has no caller there.)
    if (!caller_on_stdio && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
      in_fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
      out_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
      int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) return fail(std::string(": no terminal (/dev/tty: ") + std::strerror(errno) + ")");
      in_fd = fd;
      out_fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
  }
  if (in_fd < 0 || out_fd < 0) {
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    return fail(std::string(": ") + std::strerror(errno));
  }

  // The terminal's character set is the locale's: UTF-8, or else the
  // locale's own with the terminal's line-drawing set for the boxes. The
  // program's own text is code page 437 and does not depend on it.
  std::setlocale(LC_CTYPE, "");
  bool utf8 = utf8_codeset();

  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) term = "xterm-256color";

  tcgetattr(in_fd, &leave.saved);
  leave.in_fd = in_fd;
  leave.out_fd = out_fd;
  // Ours before curses starts, so that it does not put its own in their place.
  install_signal_handlers();

  FILE* in = fdopen(in_fd, "r");
  FILE* out = fdopen(out_fd, "w");
  if (in == nullptr || out == nullptr) {
    if (in) std::fclose(in); else close(in_fd);
    if (out) std::fclose(out); else close(out_fd);
    return fail(std::string(": ") + std::strerror(errno));
  }
  SCREEN* screen = newterm(term, out, in);
  // A terminal whose description this system lacks (a newer terminal's own
  // type) is drawn as one that is always there, with a word to the sysop.
  for (const char* fallback : FALLBACK_TERMS) {
    if (screen != nullptr || std::strcmp(term, fallback) == 0) continue;
    screen = newterm(fallback, out, in);
    if (screen != nullptr)
      host::report("the terminal type %s is not known here; the console draws as %s", term, fallback);
  }
  if (screen == nullptr) {
    std::fclose(in);
    std::fclose(out);
    return fail(std::string(": terminal type ") + term + " is not known");
  }
  return new TtyConsole(in_fd, in, out, screen, utf8);
}

}  // namespace host
