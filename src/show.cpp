// tomehall show FILE: an article or ANSI art on the sysop's own terminal as a
// caller sees it. The file, its colour variant and the colour-art marker are
// taken by the door's own calls inside the machine; the bytes the door would
// send are then drawn here: code page 437 as UTF-8, the PC's colours, a clear
// of the screen homing the cursor as the PC's ANSI driver does, a pause after
// each page. Into a pipe (a pager, a file) the same drawing goes out as one
// stream of text and colours, without pauses; --raw writes the door's bytes.
#include "show.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/article.h"
#include "door/sauce.h"
#include "door/textfile.h"
#include "host/console/console_setting.h"
#include "host/console/frame.h"
#include "host/text/cp437.h"
#include "hw/screen.h"
#include "host/os/fd_io.h"
#include "host/os/report.h"
#include "host/os/signals.h"
#include "hw/cruntime.h"
#include "pc/boot.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/devices/video.h"

namespace {

constexpr uint8_t CTRL_Z = 0x1A;
constexpr uint8_t ESC = 0x1B;
constexpr uint8_t CTRL_K = 0x0B;
constexpr uint8_t CTRL_X = 0x18;
constexpr long SHOW_SIZE_LIMIT = 16L << 20;  // far past any article
constexpr uint8_t NORMAL_ATTRIBUTE = 0x07;

struct ShowOptions {
  bool plain = false;
  bool raw = false;  // the bytes the door sends, not their drawing
  int rows = 0;      // 0: the terminal's
  const char* path = nullptr;
};

// What the door sends of a file: the colour variant for an ANSI caller, the
// marker of colour art left out, Ctrl-Z dropped; to a caller without ANSI,
// only what the local screen shows of it.
struct ShownFile {
  std::string bytes;
  bool colour_art = false;
  std::string chosen;
  std::string header;  // the SAUCE record's fields as lines of UTF-8; "" when none
  bool ice = false;    // drawn for iCE colours: the blink bit is a bright background
};

void say(const std::string& text) {
  std::string line = "tomehall: show: " + text + "\n";
  host::write_fully(STDERR_FILENO, line.data(), line.size());
}

// The fields of the file's SAUCE record, one a line, for the sysop.
std::string sauce_header(DosFile* f, const SauceRecord& sauce) {
  if (!sauce.found) return "";
  std::string header;
  auto field = [&header](const char* name, const std::string& value) {
    if (value.empty()) return;
    char label[16];
    std::snprintf(label, sizeof label, "%-10s", name);
    header += label + value + "\r\n";
  };
  auto visible = [](const char* text) { return host::visible_text(text, 64); };
  field("Title:", visible(sauce.title));
  field("Author:", visible(sauce.author));
  field("Group:", visible(sauce.group));
  std::string date = visible(sauce.date);
  if (date.size() == 8) date = date.substr(0, 4) + "-" + date.substr(4, 2) + "-" + date.substr(6, 2);
  field("Date:", date);
  std::string size = sauce_type_name(sauce);
  if (sauce_width(sauce) > 0)
    size = std::to_string(sauce_width(sauce)) + "x" + std::to_string(sauce_lines(sauce)) + " " + size;
  field("Size:", size);
  field("iCE:", sauce_ice_colours(sauce) ? "yes: blink is a bright background" : "no");
  field("Font:", visible(sauce.font));
  for (int i = 0; i < sauce.comment_lines; ++i) {
    char comment[SAUCE_COMMENT_SIZE + 1];
    if (read_sauce_comment(f, sauce, i, comment)) field(i == 0 ? "Comments:" : "", visible(comment));
  }
  return header + "\r\n";
}

// What a caller without ANSI gets of the bytes: those the door's own
// interpreter does not take for itself (escape sequences, tabs, form feeds).
std::string plain_caller_bytes(const std::string& bytes) {
  init_local_screen(0, 0, NORMAL_ATTRIBUTE);
  std::string sent;
  for (char c : bytes)
    if (local_put_char(uint8_t(c)) == 0) sent.push_back(c);
  return sent;
}

// 0, or 2 after saying why.
int read_shown_file(const ShowOptions& options, ShownFile* shown) {
  const char* path = options.path;
  char variant[DOS_PATH_MAX];
  const char* chosen = path;
  if (!options.plain && colour_variant_name(path, variant, sizeof variant) && file_exists(variant)) chosen = variant;
  DosFile* f = dos_fopen(chosen, "rb", SHARE_DENY_NONE);
  if (f == nullptr) {
    say(std::string(chosen) + ": " + dos_error_text(dos_errno));
    return 2;
  }
  shown->chosen = chosen;
  SauceRecord sauce;
  read_sauce(f, &sauce);
  if (!options.plain) shown->header = sauce_header(f, sauce);
  shown->ice = sauce_ice_colours(sauce);
  dos_fseek(f, 0, SEEK_SET);
  shown->colour_art = read_colour_art_marker(f);
  long at = shown->colour_art ? ART_MARKER_LENGTH : 0;
  dos_fseek(f, at, SEEK_SET);
  for (int c; at < sauce.text_size && (c = dos_fgetc(f)) != DOS_EOF && long(shown->bytes.size()) < SHOW_SIZE_LIMIT; ++at)
    if (c != CTRL_Z) shown->bytes.push_back(char(c));
  dos_fclose(f);
  if (options.plain) shown->bytes = plain_caller_bytes(shown->bytes);
  return 0;
}

// ---- Drawing on the sysop's terminal ----------------------------------------

// The PC's sixteen colours, as the CGA drew them.
constexpr uint32_t PC_PALETTE[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// ANSI colour numbers (red 1, blue 4) as the PC's (blue 1, red 4).
constexpr uint8_t ANSI_TO_PC[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// An SGR parameter as the PC's ANSI driver takes it: attribute = (attribute
// & keep) | set, a colour range adding its mapped colour at colour_shift.
struct SgrRule {
  uint8_t first, last;
  uint8_t keep, set;
  int8_t colour_shift;  // -1: no colour
};
constexpr SgrRule SGR_RULES[] = {
    {.first = 0, .last = 0, .keep = 0x00, .set = 0x07, .colour_shift = -1},
    {.first = 1, .last = 4, .keep = 0xFF, .set = 0x08, .colour_shift = -1},
    {.first = 5, .last = 5, .keep = 0xFF, .set = 0x80, .colour_shift = -1},
    {.first = 6, .last = 6, .keep = 0x00, .set = 0x00, .colour_shift = -1},
    {.first = 7, .last = 7, .keep = 0x00, .set = 0x70, .colour_shift = -1},
    {.first = 8, .last = 10, .keep = 0x00, .set = 0x00, .colour_shift = -1},
    {.first = 30, .last = 37, .keep = 0xF8, .set = 0x00, .colour_shift = 0},
    {.first = 40, .last = 47, .keep = 0x8F, .set = 0x00, .colour_shift = 4},
};

// Draws the door's bytes for a UTF-8 terminal. `linear`: for a pager or a
// file, which read one stream of text and colours: a clear of the screen
// starts a new line, and so does the PC's wrap after the 80th column; a move
// of the cursor to the right becomes spaces, and other moves of the cursor,
// which a stream cannot follow, are left out.
class Renderer {
 public:
  Renderer(bool colours, int page_lines, bool linear = false)
      : colours_(colours), linear_(linear), page_lines_(page_lines) {}

  // Draws one byte; false once the sysop has asked to stop.
  bool put(uint8_t b) {
    if (state_ == State::escape) return escape(b);
    if (state_ == State::sequence) return sequence(b);
    switch (b) {
      case ESC:
        state_ = State::escape;
        raw_.assign(1, char(b));
        return true;
      case '\r':
        out_ += '\r';
        column_ = 0;
        return true;
      case '\n':
        out_ += '\n';
        column_ = 0;
        return next_line();
      case '\b':
        out_ += '\b';
        if (column_ > 0) --column_;
        return true;
      case '\t':
        // The PC's tab is spaces in the current colours, to the next stop.
        do {
          out_ += ' ';
          if (++column_ >= pc::SCREEN_COLUMNS) return wrap();
        } while (column_ % 8 != 0);
        return true;
      case '\f':
        clear();  // the PC's driver clears the screen for a form feed
        return true;
      case 0x00:
      case 0x07:
        return true;  // the PC draws nothing for a NUL; the bell is the caller's
      default:
        break;
    }
    glyph(b);
    return ++column_ < pc::SCREEN_COLUMNS || wrap();
  }

  // What is drawn so far, handed over and forgotten.
  std::string take() {
    std::string drawn;
    drawn.swap(out_);
    return drawn;
  }

  void finish() {
    if (colours_) out_ += "\x1b[0m";
    if (column_ != 0) out_ += "\r\n";
  }

  // Set by the pager: asked at the end of each full page whether to go on.
  bool (*on_page_full)(Renderer&) = nullptr;
  void restore_colours() { emit_attribute(); }
  // iCE colours: bit 7 of the attribute is a bright background, not blink.
  bool bright_backgrounds = false;

 private:
  enum class State { text, escape, sequence };

  void glyph(uint8_t b) {
    char32_t c = host::CP437_GLYPHS[b];
    if (b >= 0x20 && b < 0x7F) c = b;
    host::append_utf8(out_, c);
  }

  // The PC's driver clears the whole screen whatever the clear's parameter,
  // and homes the cursor; a new screen starts, in a stream a new line.
  void clear() {
    if (!linear_) out_ += "\x1b[2J\x1b[H";
    else if (column_ != 0) out_ += "\r\n";
    line_ = 0;
    column_ = 0;
  }

  // Past the last column the PC's screen goes on at the next row: in a
  // stream, which has no width, a new line.
  bool wrap() {
    column_ = 0;
    if (linear_) out_ += "\r\n";
    return next_line();
  }

  bool next_line() {
    if (page_lines_ <= 0 || ++line_ < page_lines_) return true;
    line_ = 0;
    return on_page_full == nullptr || on_page_full(*this);
  }

  bool escape(uint8_t b) {
    raw_ += char(b);
    if (b == '[') {
      state_ = State::sequence;
      params_.assign(1, 0);
      return true;
    }
    state_ = State::text;
    if (colours_ && !linear_) out_ += raw_;
    return true;
  }

  bool sequence(uint8_t b) {
    raw_ += char(b);
    if (b >= '0' && b <= '9') {
      int& p = params_.back();
      if (p < 1000) p = p * 10 + (b - '0');
      return true;
    }
    if (b == ';') {
      if (params_.size() < 16) params_.push_back(0);
      return true;
    }
    if (b < 0x40 && raw_.size() < 64) return true;  // other parameter bytes
    state_ = State::text;
    if (b == 'm') {
      select_graphic_rendition();
    } else if (b == 'J') {
      clear();
    } else if (linear_) {
      if (b == 'C' && colours_) forward(params_[0]);
    } else if (colours_) {
      out_ += raw_;
    }
    return true;
  }

  // The cursor moved right over cells of the cleared screen, to the last
  // column at most, as the PC's driver moves it.
  void forward(int count) {
    int n = std::min(std::max(count, 1), pc::SCREEN_COLUMNS - 1 - column_);
    if (n <= 0) return;
    emit_attribute(uint8_t(attribute_ & 0x0F));
    out_.append(size_t(n), ' ');
    emit_attribute();
    column_ += n;
  }

  void select_graphic_rendition() {
    for (int p : params_) {
      for (const SgrRule& rule : SGR_RULES) {
        if (p < rule.first || p > rule.last) continue;
        uint8_t a = uint8_t((attribute_ & rule.keep) | rule.set);
        if (rule.colour_shift >= 0) a = uint8_t(a | ANSI_TO_PC[p - rule.first] << rule.colour_shift);
        attribute_ = a;
        break;
      }
    }
    emit_attribute();
  }

  void emit_attribute() { emit_attribute(attribute_); }
  void emit_attribute(uint8_t attribute) {
    if (!colours_) return;
    uint32_t fg = PC_PALETTE[attribute & 0x0F];
    uint32_t bg = PC_PALETTE[(attribute >> 4) & (bright_backgrounds ? 0x0F : 0x07)];
    bool blink = !bright_backgrounds && (attribute & 0x80) != 0;
    char sgr[64];
    std::snprintf(sgr, sizeof sgr, "\x1b[0;38;2;%u;%u;%u;48;2;%u;%u;%u%sm", fg >> 16, (fg >> 8) & 0xFF, fg & 0xFF,
                  bg >> 16, (bg >> 8) & 0xFF, bg & 0xFF, blink ? ";5" : "");
    out_ += sgr;
  }

  bool colours_;
  bool linear_;
  int page_lines_;
  int line_ = 0;
  int column_ = 0;
  uint8_t attribute_ = NORMAL_ATTRIBUTE;
  State state_ = State::text;
  std::string raw_;
  std::vector<int> params_;
  std::string out_;
};

// The sysop's keys for the pauses, from the controlling terminal.
struct Keys {
  int fd = -1;
  termios saved{};
  bool raw = false;
};
Keys keys;

void give_keys_back() {
  if (keys.raw) tcsetattr(keys.fd, TCSANOW, &keys.saved);
}

void flush(Renderer& r) {
  std::string drawn = r.take();
  host::write_fully(STDOUT_FILENO, drawn.data(), drawn.size());
}

// A key from the sysop, or 0 when the terminal or the process is ending.
uint8_t wait_key() {
  for (;;) {
    pollfd fds[2] = {{.fd = keys.fd, .events = POLLIN, .revents = 0},
                     {.fd = host::end_signal_fd(), .events = POLLIN, .revents = 0}};
    if (::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1) < 0) continue;
    if (host::end_requested()) return 0;
    uint8_t b = 0;
    ssize_t n = ::read(keys.fd, &b, 1);
    if (n == 1) return b;
    if (n == 0) return 0;
  }
}

bool pause_page(Renderer& r) {
  flush(r);
  const char prompt[] = "\x1b[0;7m-- More: any key, Q stops --\x1b[0m";
  host::write_fully(STDOUT_FILENO, prompt, sizeof prompt - 1);
  uint8_t key = wait_key();
  const char erase[] = "\r\x1b[K";
  host::write_fully(STDOUT_FILENO, erase, sizeof erase - 1);
  r.restore_colours();
  return key != 0 && key != 'q' && key != 'Q' && key != CTRL_K && key != CTRL_X;
}

int terminal_rows() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 1) return size.ws_row;
  return pc::SCREEN_ROWS;
}

// On the sysop's terminal, a page at a time; elsewhere as one stream.
int draw(const ShowOptions& options, const ShownFile& shown, bool on_terminal) {
  int rows = options.rows > 0 ? options.rows : terminal_rows();
  // Colour art goes out without pauses, as the door sends it.
  bool paged = on_terminal && !shown.colour_art;
  if (paged) keys.fd = isatty(STDIN_FILENO) ? STDIN_FILENO : ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (keys.fd < 0) paged = false;
  if (paged && tcgetattr(keys.fd, &keys.saved) == 0) {
    termios raw = keys.saved;
    raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    keys.raw = tcsetattr(keys.fd, TCSANOW, &raw) == 0;
    host::add_last_act(give_keys_back);
  }
  Renderer r(!options.plain, paged ? rows - 1 : 0, !on_terminal);
  r.bright_backgrounds = shown.ice;
  r.on_page_full = pause_page;
  // The door clears the screen before colour art; the record's fields come
  // first thing on it.
  if (shown.colour_art)
    for (const char* p = "\x1b[2J"; *p; ++p) r.put(uint8_t(*p));
  flush(r);
  host::write_fully(STDOUT_FILENO, shown.header.data(), shown.header.size());
  for (char c : shown.bytes) {
    if (!r.put(uint8_t(c))) break;
    if (host::end_requested()) break;
  }
  r.finish();
  flush(r);
  give_keys_back();
  return 0;
}

}  // namespace

int show_command(int argc, char** argv) {
  ShowOptions options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--plain") == 0) {
      options.plain = true;
    } else if (std::strcmp(argv[i], "--raw") == 0) {
      options.raw = true;
    } else if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      char* end = nullptr;
      long rows = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || rows < 2 || rows > 1000) {
        say(std::string("--rows ") + argv[i] + ": not a number of rows from 2 to 1000");
        return 2;
      }
      options.rows = int(rows);
    } else if (options.path == nullptr && argv[i][0] != '-') {
      options.path = argv[i];
    } else {
      options.path = nullptr;
      break;
    }
  }
  if (options.path == nullptr) {
    std::fprintf(stderr, "Usage: tomehall show [--plain] [--raw] [--rows N] FILE\n");
    return 2;
  }
  // The machine only reads the file: no screen, no line.
  host::Settings settings;
  std::string unused;
  host::parse_console_setting("none", false, &settings.console, &unused);
  pc::dos::set_refusal_teller(host::report_refused_file);
  if (!pc::boot(settings, &unused)) {
    host::report("%s", unused.c_str());
    pc::run_shutdown_hooks();
    return 2;
  }
  ShownFile shown;
  int code = read_shown_file(options, &shown);
  pc::run_shutdown_hooks();
  if (code != 0) return code;
  if (options.raw) {
    host::write_fully(STDOUT_FILENO, shown.bytes.data(), shown.bytes.size());
    return 0;
  }
  return draw(options, shown, isatty(STDOUT_FILENO) == 1);
}
