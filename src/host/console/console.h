// The sysop's console behind the machine's video memory and keyboard.
#pragma once

#include <cstdint>
#include <string>

#include "host/console/frame.h"

namespace host {

struct CursorState {
  int row, column;       // 0-based
  int start, end;        // scan lines of the cursor shape
  bool visible;
  // The adapter's use of attribute bit 7: blinking, or (false) a bright
  // background, the sixteen backgrounds of iCE colours.
  bool blink = true;
};

class Console {
 public:
  virtual ~Console() = default;
  // Draws the 80x25 text screen (character, attribute byte pairs) with its
  // cursor. Called at a bounded rate and whenever the door waits.
  virtual void present(const uint8_t* cells, const CursorState& cursor) = 0;
  // False when the screen is drawn nowhere: the machine then spares itself
  // the comparing of cells.
  virtual bool shows_screen() const { return true; }
  // The next keystroke as a BIOS word (scan code << 8 | ASCII); false when none.
  virtual bool read_key(uint16_t* key) = 0;
  // Readable when keys may be waiting; -1 when the console has no keys.
  virtual int key_fd() { return -1; }
  // How long the door may sleep at most before asking again, for what
  // key_fd does not tell (a newcomer's hello, output still to hand over);
  // -1 for as long as it likes.
  virtual int wait_limit_ms() { return -1; }
  // The speaker sounded at frequency for duration_ms.
  virtual void tone(int frequency_hz, int duration_ms) { (void)frequency_hz; (void)duration_ms; }
  // Hands the terminal to a child program and takes it back.
  virtual bool suspend() { return false; }
  virtual void resume() {}
  // While suspended: the terminal the program gets, when it is not the
  // door's own; -1 otherwise.
  virtual int terminal_fd() { return -1; }
  // Gives the terminal back as it was (program end, signal, crash).
  virtual void restore() {}
  // True when the console's terminal has gone away (closed, hung up); the
  // console has then let it go and draws and reads nothing more.
  virtual bool terminal_gone() { return false; }
  // While the door waits for its caller, before there is a session to act on
  // keys: answers whoever asks after the node and lets a sysop attach; keys
  // are dropped. Returns the descriptor that tells of more to answer, -1
  // when none; wait_limit_ms() bounds the wait as at any other.
  virtual int serve_while_waiting() { return -1; }
};

// The scripted console of the session tests (TOMEHALL_CONSOLE=script:ARG).
Console* open_script_console(const char* arg, std::string* error);

// The console setting (TOMEHALL_CONSOLE) as a type, parsed once at start.
struct ConsoleSetting {
  enum class Kind {
    automatic,  // unset: tty when the process has a terminal that is not the caller's line, else none
    none,
    tty,        // the sysop's own terminal, or another one (device)
    socket,     // served to attaching terminals on a Unix socket (path)
    script,     // the scripted console of the tests (argument)
  };
  Kind kind = Kind::automatic;
  std::string argument;          // tty's device ("" for the own terminal), socket's path, script's argument
  bool caller_on_stdio = false;  // standard input and output carry the caller, not the sysop
  std::string text;              // as written, for messages
};

// Parses "tty", "tty:DEVICE", "socket:PATH", "none", "script:ARG", or nothing
// (nullptr or ""). False, with a one-line message naming the setting, for
// anything else.
bool parse_console_setting(const char* text, bool caller_on_stdio, ConsoleSetting* setting, std::string* error);

// The console that TOMEHALL_CONSOLE chose (never null after install_video).
Console* console();
void set_console(Console* c);
// The setting the current console was chosen by.
const ConsoleSetting& console_setting();

// Opens the console a setting names and makes it the current one. False,
// with a one-line message naming the setting, when it cannot.
bool select_console(const ConsoleSetting& setting, std::string* error);
// Parses, then as above: for tests and tools that hold a setting's text.
bool select_console(const char* setting, std::string* error);

// The consoles behind the settings.
Console* open_none_console();
// nullptr: the own terminal: standard input and output when they are one and
// do not carry the caller, else the controlling terminal.
Console* open_tty_console(const char* device, bool caller_on_stdio, std::string* error);
// The console served on a Unix domain socket at path, for `tomehall --attach`.
Console* open_socket_console(const char* path, std::string* error);

// Who is on this node ("Node 1: Ada Caller"), as the door announced it; the
// socket console tells it to a terminal that attaches or asks.
void set_session_title(const std::string& title);
const std::string& session_title();
// The caller's terminal as the line found it ("UTF-8 80x25 XTERM"); "" until
// the line has been asked.
void set_caller_terminal(const std::string& terminal);
const std::string& caller_terminal();
// What the door's line waits for ("waiting for a caller on 127.0.0.1:2323"),
// told in the terminal's place while it waits; "" once the caller is there.
void set_line_waiting(const std::string& what);
const std::string& line_waiting();

// Attaches this process's terminal to the door whose console socket is at
// path, until the sysop detaches or the door ends. Returns the exit code.
int attach_console(const char* path);
// Lists the console sockets in dir with who is on each node.
int list_consoles(const char* dir);
// Runs `--attach SOCKET` or `--list DIRECTORY` when the command line is one
// of them and returns the exit code; -1 for any other command line.
int console_command(int argc, char** argv);

// The screen as the machine holds it now, for a console that must draw it
// outside the presentation rate (before it hands the terminal to a program).
using FrameSource = void (*)(const uint8_t** cells, CursorState* cursor);
void set_frame_source(FrameSource source);
FrameSource frame_source();
// Asks the frame source for the screen now: true with cells and cursor filled
// when it has one; false (cells null) when there is none.
bool current_frame(const uint8_t** cells, CursorState* cursor);

// Code page 437 as Unicode: every byte has a visible glyph, the control range
// (smileys, card suits, arrows) and 7Fh included.
extern const char32_t CP437_GLYPHS[256];
// Whether the PC's screen draws the byte as its glyph: all but the controls
// its ANSI driver acts on (NUL, bell, backspace, tab, line feed, form feed,
// carriage return, escape); 7Fh is a glyph too.
bool pc_draws_glyph(uint8_t b);
// The code page 437 byte of a Unicode character; -1 when it has none.
int cp437_from_unicode(char32_t c);
// A character of the code page's set (all within the BMP) as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Text from elsewhere (a caller's name, a socket's answer) made safe for a
// terminal, as UTF-8: a control character is shown as ^ and its letter (ESC
// as ^[, DEL as ^?), a byte from 80h up as its code page 437 glyph. Longer
// than max_columns, it is cut and ends with "...".
std::string visible_text(const std::string& text, size_t max_columns);

}  // namespace host
