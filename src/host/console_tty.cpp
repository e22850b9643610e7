// The sysop's terminal as the PC's screen and keyboard, through ncursesw.
//
// The 80x25 cells are drawn as code page 437 glyphs in the sixteen PC
// colours on eight backgrounds, with blink and the hardware cursor; the
// terminal's keys become BIOS keystrokes (scan code and ASCII). The terminal
// is given back as it was on every way out: the end of the program, a signal,
// a crash or an abort.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/console.h"
#include "host/fd_io.h"
#include "host/line.h"
#include "host/signals.h"

namespace host {
namespace {

constexpr int COLUMNS = 80;
constexpr int ROWS = 25;
constexpr int CELLS = COLUMNS * ROWS;
constexpr int TEXT_ROWS = 23;   // the status line keeps lines 24 and 25
constexpr int ESC_DELAY_MS = 25;

// ---- giving the terminal back from a signal -----------------------------------
//
// Only async-signal-safe calls: the sequences that leave our modes are
// prepared when the terminal is taken and written with write(2).

struct LeaveState {
  volatile sig_atomic_t armed = 0;
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  char sequence[512] = {};
  size_t length = 0;
};

LeaveState leave;

void leave_terminal_now() {
  if (!leave.armed) return;
  leave.armed = 0;
  write_fully(leave.out_fd, leave.sequence, leave.length);
  tcsetattr(leave.in_fd, TCSANOW, &leave.saved);
}

// The end signals are the door's to answer (it gives the terminal back on
// its way out); a crash gives it back here, before the signal's own action.
void install_signal_handlers() {
  install_end_signals();
  add_last_act(leave_terminal_now);
}

// ---- terminal capabilities ------------------------------------------------------

const char* capability(const char* name) {
  char* s = tigetstr(name);
  return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

// A capability string without its padding ("$<5>"), which only slow
// terminals of the past needed.
std::string without_padding(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string scroll_region(int top, int bottom) {
  const char* csr = capability("csr");
  return csr ? without_padding(tiparm(csr, top, bottom)) : std::string();
}

std::string cursor_to(int row, int column) {
  const char* cup = capability("cup");
  return cup ? without_padding(tiparm(cup, row, column)) : std::string();
}

// ---- colours ----------------------------------------------------------------------

// PC colour number (blue = 1, red = 4) to the terminal's ANSI order (red = 1, blue = 4).
constexpr short PC_TO_ANSI[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                 COLOR_RED, COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

enum class Palette { none, eight, sixteen };

// ---- keys -------------------------------------------------------------------------

// Scan codes of the US keyboard for the printable ASCII characters 20h-7Eh.
constexpr uint8_t ASCII_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0-9 :;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P-Z [\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p-z {|}~
};

constexpr uint16_t key_word(uint8_t scan, uint8_t ascii) { return uint16_t(scan << 8 | ascii); }

constexpr uint16_t KEY_WORD_ENTER = 0x1C0D;
constexpr uint16_t KEY_WORD_ESCAPE = 0x011B;
constexpr uint16_t KEY_WORD_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_WORD_TAB = 0x0F09;

// A character from the terminal as a keystroke; 0 when it has none.
uint16_t character_key(wint_t c) {
  switch (c) {
    case '\r': return KEY_WORD_ENTER;
    case '\n': return key_word(0x24, 0x0A);  // Ctrl-J
    case 0x1B: return KEY_WORD_ESCAPE;
    case 0x08:
    case 0x7F: return KEY_WORD_BACKSPACE;
    case '\t': return KEY_WORD_TAB;
    case 0x00: return key_word(0x03, 0x00);  // Ctrl-@
    case 0x1C: return key_word(0x2B, 0x1C);  // Ctrl-backslash
    case 0x1D: return key_word(0x1B, 0x1D);  // Ctrl-]
    case 0x1E: return key_word(0x07, 0x1E);  // Ctrl-^
    case 0x1F: return key_word(0x0C, 0x1F);  // Ctrl-_
    default: break;
  }
  if (c >= 0x01 && c <= 0x1A) return key_word(ASCII_SCAN['A' + c - 1 - 0x20], uint8_t(c));  // Ctrl-letter
  if (c >= 0x20 && c <= 0x7E) return key_word(ASCII_SCAN[c - 0x20], uint8_t(c));
  int b = cp437_from_unicode(char32_t(c));
  return b > 0 ? key_word(0, uint8_t(b)) : 0;
}

// Scan codes of F1-F10 with no modifier, Shift, Ctrl and Alt; F11 and F12 follow.
constexpr uint8_t F1_SCAN = 0x3B, SHIFT_F1_SCAN = 0x54, CTRL_F1_SCAN = 0x5E, ALT_F1_SCAN = 0x68;
constexpr uint8_t F11_SCAN[4] = {0x85, 0x87, 0x89, 0x8B};
constexpr uint8_t F1_SCANS[4] = {F1_SCAN, SHIFT_F1_SCAN, CTRL_F1_SCAN, ALT_F1_SCAN};

// ncurses numbers F13-F24 for Shift, F25-F36 for Ctrl, F37-F48 for
// Ctrl-Shift (taken as Ctrl) and F49-F60 for Alt, as xterm's terminfo does.
uint16_t function_key(int n) {
  if (n < 1 || n > 60) return 0;
  int group = (n - 1) / 12;           // 0 plain, 1 shift, 2 ctrl, 3 ctrl-shift, 4 alt
  int key = (n - 1) % 12;             // 0 = F1
  int modifier = group == 3 ? 2 : group == 4 ? 3 : group;
  if (key < 10) return key_word(uint8_t(F1_SCANS[modifier] + key), 0);
  return key_word(uint8_t(F11_SCAN[modifier] + (key - 10)), 0);
}

uint16_t keypad_key(int code) {
  if (code >= KEY_F(1) && code <= KEY_F(60)) return function_key(code - KEY_F0);
  switch (code) {
    case KEY_HOME: case KEY_A1: case KEY_FIND: return key_word(0x47, 0);
    case KEY_UP: return key_word(0x48, 0);
    case KEY_PPAGE: case KEY_A3: return key_word(0x49, 0);
    case KEY_LEFT: return key_word(0x4B, 0);
    case KEY_B2: return key_word(0x4C, 0);
    case KEY_RIGHT: return key_word(0x4D, 0);
    case KEY_END: case KEY_C1: case KEY_SELECT: return key_word(0x4F, 0);
    case KEY_DOWN: return key_word(0x50, 0);
    case KEY_NPAGE: case KEY_C3: return key_word(0x51, 0);
    case KEY_IC: return key_word(0x52, 0);
    case KEY_DC: return key_word(0x53, 0);
    case KEY_BACKSPACE: return KEY_WORD_BACKSPACE;
    case KEY_ENTER: return KEY_WORD_ENTER;
    case KEY_BTAB: return key_word(0x0F, 0);
    default: return 0;
  }
}

// Sequences that terminals send for keys their terminfo entry may not name,
// the modified function keys above all (Ctrl-F10 is "\e[21;5~" on xterm and
// its followers, "\e[21^" on rxvt).
void define_missing_keys() {
  auto add = [](const char* seq, int code) {
    if (key_defined(seq) == 0) define_key(seq, code);
  };
  static const char* const F_TILDE[12] = {nullptr, nullptr, nullptr, nullptr, "15", "17", "18", "19", "20", "21", "23", "24"};
  static const char F_SS3[4] = {'P', 'Q', 'R', 'S'};
  static const int MODIFIER_PARAM[4] = {1, 2, 5, 3};  // none, Shift, Ctrl, Alt (xterm's 1 + bits)
  static const int GROUP_BASE[4] = {0, 12, 24, 48};
  char seq[16];
  for (int m = 0; m < 4; ++m) {
    for (int k = 0; k < 12; ++k) {
      int code = KEY_F(GROUP_BASE[m] + k + 1);
      if (k < 4) {
        if (m == 0) std::snprintf(seq, sizeof seq, "\033O%c", F_SS3[k]);
        else std::snprintf(seq, sizeof seq, "\033[1;%d%c", MODIFIER_PARAM[m], F_SS3[k]);
      } else {
        if (m == 0) std::snprintf(seq, sizeof seq, "\033[%s~", F_TILDE[k]);
        else std::snprintf(seq, sizeof seq, "\033[%s;%d~", F_TILDE[k], MODIFIER_PARAM[m]);
      }
      add(seq, code);
    }
  }
  static const char* const RXVT_F[10] = {"11", "12", "13", "14", "15", "17", "18", "19", "20", "21"};
  for (int k = 0; k < 10; ++k) {
    std::snprintf(seq, sizeof seq, "\033[%s~", RXVT_F[k]);
    add(seq, KEY_F(k + 1));
    std::snprintf(seq, sizeof seq, "\033[%s^", RXVT_F[k]);
    add(seq, KEY_F(24 + k + 1));
  }
  static const struct {
    const char* seq;
    int code;
  } OTHERS[] = {
      {"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT}, {"\033[D", KEY_LEFT},
      {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT}, {"\033OD", KEY_LEFT},
      {"\033[H", KEY_HOME}, {"\033[F", KEY_END},  {"\033OH", KEY_HOME},  {"\033OF", KEY_END},
      {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[7~", KEY_HOME}, {"\033[8~", KEY_END},
      {"\033[2~", KEY_IC},  {"\033[3~", KEY_DC},  {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
  };
  for (const auto& o : OTHERS) add(o.seq, o.code);
}

bool utf8_codeset() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

class TtyConsole;
TtyConsole* active_console = nullptr;

class TtyConsole : public Console {
 public:
  TtyConsole(int in_fd, FILE* in, FILE* out, SCREEN* screen) : in_fd_(in_fd), in_(in), out_(out), screen_(screen) {
    std::memset(latest_, 0, sizeof latest_);
    for (int i = 0; i < CELLS; ++i) {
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
    if (FrameSource source = frame_source()) {
      const uint8_t* cells = nullptr;
      CursorState cursor{};
      source(&cells, &cursor);
      if (cells) {
        std::memcpy(latest_, cells, sizeof latest_);
        latest_cursor_ = cursor;
      }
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
    palette_ = Palette::none;
    if (has_colors() && start_color() == OK) {
      // Pair 0 is light grey on black, the PC's normal text; the others
      // follow, so eight colours fit the 64 pairs of an 8-colour terminal.
      assume_default_colors(COLOR_WHITE, COLOR_BLACK);
      if (COLORS >= 16 && COLOR_PAIRS >= 16 * 8) palette_ = Palette::sixteen;
      else if (COLOR_PAIRS >= 8 * 8) palette_ = Palette::eight;
      int foregrounds = palette_ == Palette::sixteen ? 16 : 8;
      if (palette_ != Palette::none)
        for (int bg = 0; bg < 8; ++bg)
          for (int fg = 0; fg < foregrounds; ++fg)
            if (short pair = pair_number(fg, bg))
              init_pair(pair, short(PC_TO_ANSI[fg & 7] + (fg & 8)), PC_TO_ANSI[bg]);
    }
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

  // Light grey on black is pair 0 and takes the place of black on black.
  short pair_number(int fg, int bg) const {
    int foregrounds = palette_ == Palette::sixteen ? 16 : 8;
    int index = fg + foregrounds * bg;
    constexpr int GREY_ON_BLACK = 7;
    return short(index == GREY_ON_BLACK ? 0 : index == 0 ? GREY_ON_BLACK : index);
  }

  void cell_style(uint8_t attribute, attr_t* attrs, short* pair) const {
    int fg = attribute & 0x0F;
    int bg = (attribute >> 4) & 0x07;
    *attrs = (attribute & 0x80) ? A_BLINK : A_NORMAL;
    switch (palette_) {
      case Palette::sixteen:
        *pair = pair_number(fg, bg);
        break;
      case Palette::eight:
        *pair = pair_number(fg & 7, bg);
        if (fg & 8) *attrs |= A_BOLD;
        break;
      case Palette::none:
        *pair = 0;
        if (fg & 8) *attrs |= A_BOLD;
        if (bg != 0 && (fg & 7) == 0) *attrs |= A_REVERSE;
        break;
    }
  }

  // Draws the cells that differ from the terminal's (all of them when full),
  // then the cursor, in one update.
  void draw(bool full) {
    set_term(screen_);
    if (full) clearok(curscr, TRUE);
    if (LINES < ROWS || COLS < COLUMNS) {
      draw_size_notice();
      return;
    }
    int rows = std::min(ROWS, LINES);
    int columns = std::min(COLUMNS, COLS);
    for (int row = 0; row < rows; ++row) {
      for (int col = 0; col < columns; ++col) {
        int i = (row * COLUMNS + col) * 2;
        if (!full && have_shown_ && shown_[i] == latest_[i] && shown_[i + 1] == latest_[i + 1]) continue;
        attr_t attrs = A_NORMAL;
        short pair = 0;
        cell_style(latest_[i + 1], &attrs, &pair);
        wchar_t glyph[2] = {wchar_t(CP437_GLYPHS[latest_[i]]), L'\0'};
        cchar_t cc;
        setcchar(&cc, glyph, attrs, pair, nullptr);
        mvwadd_wch(stdscr, row, col, &cc);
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

  // A terminal smaller than the PC's screen would cut off the status line:
  // the sysop is told what it needs instead, until it is enlarged.
  void draw_size_notice() {
    werase(stdscr);
    char text[2][96];
    std::snprintf(text[0], sizeof text[0], "The Tome Hall needs a terminal of %dx%d;", COLUMNS, ROWS);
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
  Palette palette_ = Palette::none;
  uint8_t latest_[CELLS * 2];
  uint8_t shown_[CELLS * 2] = {};
  bool have_shown_ = false;
  CursorState latest_cursor_{0, 0, 6, 7, false};
  int shown_shape_ = -1;
  bool suspended_ = false;
  bool closed_ = false;
  bool gone_ = false;
};

}  // namespace

Console* open_tty_console(const char* device, std::string* error) {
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
    if (!stdio_is_caller_line() && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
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

  // ncursesw writes UTF-8 only in a UTF-8 locale; the program's own text is
  // code page 437 and does not depend on it.
  std::setlocale(LC_CTYPE, "");
  if (!utf8_codeset()) std::setlocale(LC_CTYPE, "C.UTF-8");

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
  if (screen == nullptr) {
    std::fclose(in);
    std::fclose(out);
    return fail(std::string(": terminal type ") + term + " is not known");
  }
  return new TtyConsole(in_fd, in, out, screen);
}

}  // namespace host
