// A line setting (TOMEHALL_COM1..4) as a type: parsed once at start, handed
// down to the serial devices, opened by the line backends.
#pragma once

#include <string>
#include <vector>

namespace host {

// The connection behind a COM port. A new backend is one more kind, its word
// in line_setting.cpp's table and its case in line_open.cpp.
enum class LineKind {
  stdio,        // the board's connection on standard input and output
  fd,           // an inherited descriptor (a board's socket handle)
  tcp_listen,   // waits for one caller on HOST:PORT
  tcp_connect,  // calls out to HOST:PORT
  ws_listen,    // waits for one caller's web page on HOST:PORT: a WebSocket
  tty,          // a real serial port
};

// What the caller's terminal speaks: code page 437 as the door writes it,
// UTF-8, or whichever the terminal answers to when asked at the start.
enum class Charset { cp437, utf8, detect };

struct LineSetting {
  LineKind kind = LineKind::stdio;
  std::string host, port;  // tcp_listen, tcp_connect, ws_listen
  std::string device;      // tty
  int fd = -1;             // fd
  bool telnet = false;
  bool websocket = false;  // fd,ws: a connection whose web page's handshake the door answers
  Charset charset = Charset::cp437;
  // The window size and terminal type the caller told a server that
  // negotiated telnet before handing the connection over (,size=COLSxROWS
  // and ,term=TYPE); 0 and "" when none was told.
  int told_columns = 0, told_rows = 0;
  std::string told_type;
  // The caller's address as the server that handed the connection over
  // knew it (,peer=HOST:PORT), for the trace; "" when none was told.
  std::string told_peer;
  std::string text;        // as the sysop wrote it, for messages
  bool by_default = false; // no setting: COM1 is the board's connection

  // The board has negotiated telnet on a socket it hands over: the door
  // answers but opens no negotiation of its own. It does where it is the
  // telnet server or the caller itself.
  bool opens_telnet_negotiation() const { return telnet && kind != LineKind::stdio && kind != LineKind::fd; }
  // A real serial port's modem lines change by themselves.
  bool modem_lines_steady() const { return kind != LineKind::tty; }
};

// Parses a setting: stdio, fd:N, tcp-listen:HOST:PORT, tcp-connect:HOST:PORT,
// ws-listen:HOST:PORT or tty:DEVICE, then any of ",telnet" and one of ",utf8", ",cp437",
// ",detect", and with telnet ",size=COLSxROWS" and ",term=TYPE"; fd:N also
// ",ws" (a server's accepted connection of a web page, handshake to come)
// and ",peer=HOST:PORT" (the caller's address, for the trace). False with a message naming the setting when it names no line
// (an fd:N that is not open included).
bool parse_line_setting(const std::string& text, LineSetting* setting, std::string* error);

// The kinds as the sysop writes them ("stdio", "fd:N", "tcp-listen:HOST:PORT"
// ...), and the options that choose a character set (",utf8" ...), from the
// table the parser reads: what the help, the refusal and the sysop's pages name.
std::vector<std::string> line_kind_forms();
std::vector<std::string> line_charset_options();
// The character set an option's word names ("utf8", without the comma);
// false for a word that names none. And the word of a character set.
bool charset_named(const std::string& word, Charset* charset);
const char* charset_word(Charset charset);
// The kinds as one list, "stdio, fd:N, ... or tty:DEVICE", with the help's
// notes in brackets where asked, and one more alternative after them all
// when given ("..., tty:DEVICE or none").
std::string line_kind_list(bool with_notes, const char* last);

// The setting of an inherited descriptor, as a board's drop file hands it.
LineSetting descriptor_line_setting(int fd, bool telnet, Charset charset);

// What a caller told, as a line setting carries it: a window of 20 to 255
// columns by 2 to 255 rows; a terminal type of up to 40 letters, digits and
// "-_.+/"; an address of up to 64 of the characters an address is written in.
bool told_size_fits(int columns, int rows);
bool told_type_plain(const std::string& type);
bool told_peer_plain(const std::string& peer);

// A connection that a server or a launcher hands the door as descriptor
// `fd`, and what it found out of the caller before.
struct HandedLine {
  int fd = 0;
  bool telnet = false;
  bool web_page = false;  // a WebSocket whose handshake the door answers
  Charset charset = Charset::detect;
  int columns = 0, rows = 0;  // told in the telnet negotiation
  std::string type;
  std::string peer;  // the caller's address and port
};
// Its setting, "fd:3,telnet,detect,size=80x25,term=xterm,peer=...": each
// thing told only where it reads as what it claims to be, the window and
// the terminal only on a telnet line.
std::string handed_line_setting(const HandedLine& line);

}  // namespace host
