// A caller's line behind a UART: bytes in and out plus the modem lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Character framing of a serial line, as a UART's line control sets it.
enum class Parity { none, odd, even, mark, space };
struct Framing {
  int data_bits = 8;  // 5 to 8
  Parity parity = Parity::none;
  int stop_bits = 1;  // 1 or 2 (1.5 with five data bits)
  bool operator==(const Framing&) const = default;
};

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
  // Descriptor to wait on for writing; -1 when none.
  virtual int write_fd() { return read_fd(); }
  // Gives the connection back as it was (terminal modes) at program end.
  virtual void restore() {}
  // The line as a transfer program must have it: without a character set
  // translation, so that a file arrives byte for byte.
  virtual Line* untranslated() { return this; }
  // Makes the connection of a line opened when first used (a tcp-listen
  // line waits for its caller here); false with a message when it cannot.
  virtual bool connect(std::string* error) { (void)error; return true; }
};

// Opens the line a setting names (stdio, fd:N, tcp-listen:H:P, tcp-connect:H:P,
// tty:DEV, each optionally followed by ",telnet" and ",utf8"). nullptr and a message
// naming the setting when it cannot.
Line* open_line(const std::string& setting, std::string* error);
// True when a setting names a line (nothing is opened); else a message.
bool check_line_setting(const std::string& setting, std::string* error);
// A line that is opened by its first connect() or use, not before: a local
// session never touches its port, so it never opens (nor waits for) a line.
// `name` (TOMEHALL_COM1) heads the message of a connection that fails.
// nullptr and a message when the setting names no line.
Line* open_line_when_used(const std::string& setting, const std::string& name, std::string* error);

// The setting that chooses the line of COM `number` (1 to 4): the value of
// TOMEHALL_COM<number>; without one, COM1 is "stdio" unless another port names
// stdio, and COM2 to COM4 have no line (""). "none" also means no line.
std::string com_line_setting(int number);
// True when a COM port's line is the board's connection on stdin/stdout.
bool stdio_is_caller_line();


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
// the UART must read and write from then on. `telnet` tells whether `line`
// speaks the telnet protocol (its descriptors then carry encoded bytes).
Line* attach_com_line(int number, Line* line, bool telnet);
// Forgets the line of COM `number` (the port is closed); the wrapper is freed.
void detach_com_line(int number);

}  // namespace host
