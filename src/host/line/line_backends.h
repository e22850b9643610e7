// The host's line backends behind open_line(). Used by open_line and tests.
#pragma once

#include <termios.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/line/line.h"
#include "host/line/screen_clear.h"
#include "host/line/telnet.h"
#include "host/text/pc_attribute.h"
#include "host/text/sequence_reader.h"

namespace host {

// A connection on one or two descriptors: a socket, a pipe pair, a terminal.
// It takes the descriptors over at its first read or write (non-blocking, a
// terminal in raw mode, 8 bits clean) and gives them back as they were.
class FdLine : public Line {
 public:
  FdLine(int in_fd, int out_fd, bool owns);
  ~FdLine() override;
  FdLine(const FdLine&) = delete;
  FdLine& operator=(const FdLine&) = delete;

  size_t read(uint8_t* buf, size_t max) override;
  size_t write(const uint8_t* buf, size_t n) override;
  bool carrier() override;
  // The carrier drops only in a read or write, or on SIGHUP.
  bool modem_lines_steady() override { return true; }
  int read_fd() override { return in_; }
  int write_fd() override { return out_; }
  void restore() override;

 protected:
  void take_over();
  // Adjusts the raw terminal modes of a descriptor before they are set.
  virtual void configure_terminal(termios& tio) { (void)tio; }
  // Adjusts the saved modes before they are put back.
  virtual void configure_restore(termios& tio) { (void)tio; }

 private:
  struct Saved {
    int fd = -1;
    int flags = -1;      // file status flags before O_NONBLOCK, -1 untouched
    bool terminal = false;
    termios tio{};
  };
  void take_fd(int fd, Saved& saved, bool set_terminal);

  int in_, out_;
  bool owns_;
  bool in_socket_, out_socket_;
  bool taken_ = false;
  bool lost_ = false;
  Saved saved_in_, saved_out_;
};

// A real serial port: termios speed from the divisor, DTR and RTS out, DCD,
// CTS and DSR in. Not closed with HUPCL, so DTR stays on for the board.
class TtyLine : public FdLine {
 public:
  explicit TtyLine(int fd);
  bool carrier() override;
  bool clear_to_send() override;
  bool data_set_ready() override;
  // A modem's lines change by themselves.
  bool modem_lines_steady() override { return false; }
  void set_modem_control(bool dtr, bool rts) override;
  void set_speed(unsigned bits_per_second) override;
  void set_framing(const Framing& framing) override;

 protected:
  void configure_terminal(termios& tio) override;
  void configure_restore(termios& tio) override;

 private:
  int modem_lines();
  int fd_;
  int64_t modem_read_us_ = -1;
  int modem_bits_ = 0;
};

// A line that works on the bytes of the line below it and passes the modem
// lines, the descriptors and the port settings through unchanged.
class FilterLine : public Line {
 public:
  explicit FilterLine(std::unique_ptr<Line> inner) : inner_(std::move(inner)) {}
  // Takes `inner` over.
  explicit FilterLine(Line* inner) : inner_(inner) {}
  bool carrier() override { return inner_->carrier(); }
  bool clear_to_send() override { return inner_->clear_to_send(); }
  bool data_set_ready() override { return inner_->data_set_ready(); }
  bool modem_lines_steady() override { return inner_->modem_lines_steady(); }
  void set_modem_control(bool dtr, bool rts) override { inner_->set_modem_control(dtr, rts); }
  void set_speed(unsigned bits_per_second) override { inner_->set_speed(bits_per_second); }
  void set_framing(const Framing& framing) override { inner_->set_framing(framing); }
  int read_fd() override { return inner_->read_fd(); }
  int write_fd() override { return inner_->write_fd(); }
  void restore() override { inner_->restore(); }
  Line* untranslated() override { return inner_->untranslated(); }
  bool framed() override { return inner_->framed(); }
  void identify_terminal(bool ansi) override { inner_->identify_terminal(ansi); }
  TerminalInfo terminal() override { return inner_->terminal(); }

 protected:
  std::unique_ptr<Line> inner_;
};

// The telnet protocol as a line of its own on top of another. `negotiate`:
// the door opens the negotiation (it is the telnet server); else it only
// answers, on a connection a board has negotiated already. `ask_size`: it
// also asks for the window size and the terminal type.
class TelnetLine : public FilterLine {
 public:
  explicit TelnetLine(std::unique_ptr<Line> inner, bool negotiate = true, bool ask_size = false);
  explicit TelnetLine(Line* inner) : TelnetLine(std::unique_ptr<Line>(inner)) {}
  size_t read(uint8_t* buf, size_t max) override;
  size_t write(const uint8_t* buf, size_t n) override;
  Line* inner() const { return inner_.get(); }
  // A transfer program gets the line below: the door relays for it.
  Line* untranslated() override { return this; }
  bool framed() override { return true; }
  TerminalInfo terminal() override;
  // What the caller told a server that negotiated before the door.
  void assume_told(int columns, int rows, const std::string& type) { codec_.assume_told(columns, rows, type); }

 private:
  bool flush_pending();

  TelnetCodec codec_;
  std::vector<uint8_t> pending_;  // encoded bytes the connection has not taken yet
  std::vector<uint8_t> raw_, data_, encoded_;
};

// Code page 437 as UTF-8 on top of another line: the door's bytes 0x80 to
// 0xFF go out as their characters, controls and ASCII as they are; what the
// caller types comes in as the code page 437 byte of each character, and a
// character the code page lacks as nothing. A clear of the screen (ESC[2J)
// is followed by the cursor home (ESC[H), as the PC's ANSI driver did it
// and a UTF-8 terminal does not. Made to follow the asking below it, it
// translates only once the terminal has answered as UTF-8.
class Utf8Line : public FilterLine {
 public:
  enum class Mode { always, when_found };
  explicit Utf8Line(std::unique_ptr<Line> inner, Mode mode = Mode::always);
  explicit Utf8Line(Line* inner) : Utf8Line(std::unique_ptr<Line>(inner)) {}
  size_t read(uint8_t* buf, size_t max) override;
  size_t write(const uint8_t* buf, size_t n) override;
  void identify_terminal(bool ansi) override;
  TerminalInfo terminal() override;

 private:
  bool flush_pending();

  bool translating_;
  bool follows_;
  ScreenClearMatcher clears_;  // as the last write left it
  std::vector<uint8_t> encoded_;
  uint8_t pending_[8] = {};  // the rest of a character the connection took in part
  size_t pending_at_ = 0, pending_size_ = 0;
  char32_t code_ = 0;        // the character being decoded
  char32_t min_ = 0;         // the smallest that its length may carry
  int need_ = 0;             // continuation bytes still to come
};

// What the PC's screen did by itself that a terminal of today does not:
// - iCE colours, for a terminal that lacks CTerm's switch of the blink bit:
//   between the door's ESC [?33h and ESC [?33l, a colour that sets or clears
//   the PC's blink bit goes out as the whole attribute with bit 7 as a bright
//   background (SGR 100-107), and the two switches are kept off the line.
//   Made to follow the asking below it (as_asked), it steps aside for a
//   terminal that answered as CTerm.
// - The wrap at column 80, for a terminal wider than the PC's screen, or one
//   of 80 columns (or of a width not told) that holds the cursor at its last
//   column where the PC moves to the next row: the line keeps the terminal's
//   column as the PC's driver keeps its own and starts a new line where the
//   PC would, so art drawn for 80 columns keeps its shape. A terminal that
//   wraps as the PC does is left to it.
// - Clears as the PC's: a clear of the screen, whatever its parameter, and a
//   form feed to an ANSI caller clear it all in light grey on black and home
//   the cursor (a terminal clears in the current background, may leave the
//   cursor where it was, and takes a form feed as a line feed); an erase in
//   the line, whatever its parameter, erases to the line's end; where the
//   line keeps the wrap, a line feed in a coloured background goes in the
//   PC's normal colours, as the PC scrolls in a row.
class PcScreenLine : public FilterLine {
 public:
  // terminal_of_today: a UTF-8 terminal or the web page, a VT100's kin.
  // as_asked: whatever the asking below found.
  enum class Mode { terminal_of_today, as_asked };
  PcScreenLine(std::unique_ptr<Line> inner, Mode mode);
  size_t read(uint8_t* buf, size_t max) override { return inner_->read(buf, max); }
  size_t write(const uint8_t* buf, size_t n) override;
  void identify_terminal(bool ansi) override;

 private:
  bool flush_pending();
  void sequence_done();
  bool keeps_wrap();

  void text(const uint8_t* p, size_t n);
  void clear_screen();
  void line_feed();
  void new_line();
  const std::string& colours_again();
  bool erased_as_the_pc();
  void moved_by_sequence();
  size_t as_they_are(const uint8_t* buf, size_t n);
  void step_by_byte(const uint8_t* buf, size_t n, size_t* at);

  Mode mode_;
  bool ansi_ = false;  // the drop file says the caller has ANSI: a form feed is a clear
  bool homes_ = false;  // a clear is followed by the cursor home here, not by the UTF-8 line
  bool translating_ = true;
  bool wrapping_ = false;  // the line keeps the PC's wrap
  unsigned writes_ = 0;
  int column_ = 0, saved_column_ = 0;  // the terminal's, 0-based
  bool ice_ = false;                          // between ESC [?33h and ESC [?33l
  uint8_t attribute_ = PC_NORMAL_ATTRIBUTE;   // as the PC's driver has it
  SequenceReader reader_;
  std::string held_;      // the sequence being read, until it is known
  bool passing_ = false;  // a sequence too long to hold goes out as it comes
  std::string out_, pending_;
  size_t pending_at_ = 0;
  std::string colours_again_;   // made for colours_again_for_
  int colours_again_for_ = -1;  // the attribute, 100h with iCE colours
};

// Ignores SIGPIPE: writes to a connection that has gone report EPIPE.
void install_line_signals();

// A listening TCP socket on HOST:PORT (port 0 picks one); -1 and a message
// when it cannot be made. *port_out gets the bound port.
int tcp_listen_socket(const std::string& host, const std::string& port, int* port_out, std::string* error);
// The sooner of two poll timeouts, -1 being none.
int sooner_timeout(int a_ms, int b_ms);
// Waits for one caller on a listening socket and closes it.
std::unique_ptr<Line> accept_caller(int listen_fd, std::string* error);
// Waits on a listening socket for one web page's WebSocket (the caller's
// bytes in binary frames) and closes the socket.
std::unique_ptr<Line> accept_ws_caller(int listen_fd, std::string* error);
// The WebSocket handshake on one connection, within `deadline`: the page's
// line, or nullptr and why (the connection is closed then).
std::unique_ptr<Line> ws_handshake(int fd, std::chrono::milliseconds deadline, std::string* why);
std::unique_ptr<Line> tcp_connect_line(const std::string& host, const std::string& port, std::string* error);
std::unique_ptr<Line> tty_line(const std::string& device, std::string* error);
// The line of a ,detect setting: asks the caller's terminal what it is when
// the door identifies it, and translates to UTF-8 when it answers so.
std::unique_ptr<Line> ask_terminal_line(std::unique_ptr<Line> inner);

}  // namespace host
