// A caller's line behind a UART: bytes in and out plus the modem lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/line/line_setting.h"

namespace host {

// Character framing of a serial line, as a UART's line control sets it.
enum class Parity { none, odd, even, mark, space };
struct Framing {
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::none;
  int stop_bits = 1;  // 1 or 2 (1.5 with five data bits)
  bool operator==(const Framing&) const = default;
};

// What the door knows of the caller's terminal: asked at the start on a
// ,detect line, told by telnet (window size, terminal type), or set by the
// line's setting.
struct TerminalInfo {
  bool asked = false;     // the terminal was asked what it is
  bool answered = false;  // and it answered
  bool utf8 = false;      // the line serves it UTF-8
  bool cterm = false;     // it answered as CTerm: iCE colours are its own
  // A glyph in its last column leaves the cursor there, the wrap waiting for
  // the next glyph (a VT100's kin), where the PC's screen moves to the next
  // row at once: the asking found it so.
  bool holds_at_edge = false;
  int columns = 0;        // 0 while not known
  int rows = 0;
  std::string type;       // telnet's terminal type; "" when none
};

// A size a terminal may have: 2 to 255 rows and 20 to 255 columns. Any other
// answer is no size.
bool terminal_size_makes_sense(int columns, int rows);
// "UTF-8 132x50 XTERM", "CP437 80x24 CTerm", "CP437": for the sysop's list.
std::string describe_terminal(const TerminalInfo& info);

class Line {
 public:
  virtual ~Line() = default;
  // Bytes from the caller, without blocking; 0 when none are there now.
  virtual size_t read(uint8_t* buf, size_t max) = 0;
  // Takes what the connection accepts now without blocking; returns the count.
  virtual size_t write(const uint8_t* buf, size_t n) = 0;
  // Data carrier detect: false once the connection has ended, and on every
  // line once the board has asked the door to end (SIGHUP, SIGTERM, SIGINT).
  virtual bool carrier() = 0;
  // Clear to send (a real modem's CTS; otherwise always on).
  virtual bool clear_to_send() { return true; }
  // Data set ready (a real modem's DSR; otherwise always on).
  virtual bool data_set_ready() { return true; }
  // True when carrier, clear-to-send and data-set-ready change only through
  // this line's own reads and writes or a hang-up signal: a UART may then
  // keep them between those instead of asking at every modem status read.
  virtual bool modem_lines_steady() { return false; }
  virtual void set_modem_control(bool dtr, bool rts) { (void)dtr; (void)rts; }
  virtual void set_speed(unsigned bits_per_second) { (void)bits_per_second; }
  // Data bits, parity and stop bits of a real port; other lines have none.
  virtual void set_framing(const Framing& framing) { (void)framing; }
  // Descriptor to wait on for reading; -1 when none.
  virtual int read_fd() = 0;
  // Milliseconds within which the line must be read again though its
  // descriptor shows nothing new: it holds bytes back until then (the start
  // of a key's sequence) or has some ready; -1 when it holds none.
  virtual int wait_limit_ms() { return -1; }
  // Descriptor to wait on for writing; -1 when none.
  virtual int write_fd() { return read_fd(); }
  // Gives the connection back as it was (terminal modes) at program end.
  virtual void restore() {}
  // The line as a transfer program must have it: without a character set
  // translation, so that a file arrives byte for byte.
  virtual Line* untranslated() { return this; }
  // True when the line carries the caller's bytes inside a protocol (telnet)
  // that a transfer program does not speak: the door relays them for it.
  virtual bool framed() { return false; }
  // Asks the caller's terminal what it is, where the setting says to
  // (,detect) and `ansi` (the drop file's word) allows; nothing otherwise.
  // Returns within the asking's deadlines.
  virtual void identify_terminal(bool ansi) { (void)ansi; }
  virtual TerminalInfo terminal() { return {}; }
  // Makes the connection of a line opened when first used (a tcp-listen
  // line waits for its caller here); false with a message when it cannot.
  virtual bool connect(std::string* error) { (void)error; return true; }
};

// Opens the line a setting names; nullptr and a message naming the setting
// when it cannot.
std::unique_ptr<Line> open_line(const LineSetting& setting, std::string* error);
// Parses and opens; for tests and tools that hold a setting's text.
std::unique_ptr<Line> open_line(const std::string& setting, std::string* error);
// A line that is opened by its first connect() or use, not before: a local
// session never touches its port, so it never opens (nor waits for) a line.
// `name` (TOMEHALL_COM1) heads the message of a connection that fails.
std::unique_ptr<Line> open_line_when_used(const LineSetting& setting, const std::string& name);


// ---- Handing the connection to a child program ------------------------------
//
// A transfer program started for a download works the caller's connection by
// itself, as it would drive the UART on a PC. The serial devices register the
// line of each COM port with attach_com_line() and give the UART the line it
// returns: a thin wrapper that passes everything through to `line` and moves
// no bytes while a child program owns the connection. What the caller sends
// while the program runs is the program's, as a program's own receive handler
// would have taken it off a UART: what it leaves unread (the last bytes of a
// protocol) goes with it, and the door reads what comes after.

// Registers `line` as the line of COM `number` (1 to 4) and returns the line
// the UART must read and write from then on.
Line* attach_com_line(int number, Line* line);
// Forgets the line of COM `number` (the port is closed); the wrapper is freed.
void detach_com_line(int number);

}  // namespace host
