// The sysop console socket: the messages between a running door and the
// terminal attached to it (tomehall --attach), and the reader both ends use.
//
// Every message is a kind byte, the length of its body as a 16-bit
// little-endian number, and the body. The door sends the screen as runs of
// cells with the cursor; the attached terminal sends BIOS keystrokes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/console/frame.h"

struct sockaddr_un;

namespace host {
// The address of the socket at path; false, with the reason, when the path
// does not fit one.
bool socket_address(const char* path, sockaddr_un* address, std::string* error);
}  // namespace host

namespace host::attach {

constexpr uint8_t PROTOCOL_VERSION = 1;
constexpr size_t HEADER_BYTES = 3;

// The screen goes over as the frame every console shows.
using host::SCREEN_BYTES;
using host::SCREEN_CELLS;
using host::SCREEN_COLUMNS;
using host::SCREEN_ROWS;

// The key that ends an attachment: Ctrl-], as telnet clients use it. The
// door has no use for it.
constexpr uint16_t DETACH_KEY = 0x1B1D;

enum Kind : uint8_t {
  // The terminal to the door.
  MSG_HELLO = 'H',      // version, purpose; when attaching, the terminal's descriptor rides along
  MSG_KEY = 'K',        // a keystroke: scan code << 8 | ASCII, 16 bits
  MSG_SUSPENDED = 'Z',  // the terminal is ready for a program (answers MSG_SUSPEND)

  // The door to the terminal.
  MSG_WELCOME = 'W',    // version, then who is on the node (text); the screen follows
  MSG_REFUSED = 'R',    // why the door does not take this terminal (text); the door hangs up
  MSG_NODE = 'N',       // version, who is on the node (text), then NUL and the caller's terminal
                        // (text) once the line has found it; answers a query
  MSG_CELLS = 'C',      // first cell (16 bits), then character and attribute pairs
  MSG_CURSOR = 'U',     // row, column, first and last scan line, visible, blink (0: bit 7 is a
                        // bright background); a door before iCE colours sends no blink byte
  MSG_TONE = 'T',       // frequency in Hz and duration in ms, 16 bits each
  MSG_SUSPEND = 'S',    // a program takes the terminal: leave the screen as it is
  MSG_RESUME = 'M',     // the program has ended: the screen is the door's again
};

enum Purpose : uint8_t {
  PURPOSE_ATTACH = 1,   // draw the screen and send keys
  PURPOSE_QUERY = 2,    // ask who is on the node, then hang up
};

// The longest body each side accepts. The door's peer has only short
// messages to send; the door's own messages carry at most a whole screen.
constexpr size_t DOOR_MAX_BODY = 8;
constexpr size_t TERMINAL_MAX_BODY = 2 + SCREEN_BYTES;
constexpr size_t TEXT_MAX = 200;  // a title, a terminal or a refusal

struct Message {
  uint8_t kind = 0;
  const uint8_t* body = nullptr;
  size_t length = 0;
};

// Gathers bytes from the socket into whole messages, in a buffer of fixed
// size: a peer can make it hold no more than one message of the longest
// body it allows.
class MessageReader {
 public:
  explicit MessageReader(size_t max_body) : max_body_(max_body), buffer_(HEADER_BYTES + max_body, '\0') {}

  // Where the next bytes go, and how many fit (the message handed out last
  // is gone by then).
  uint8_t* space() {
    drop_taken();
    return reinterpret_cast<uint8_t*>(buffer_.data()) + have_;
  }
  size_t room() {
    drop_taken();
    return buffer_.size() - have_;
  }
  void commit(size_t n) { have_ += n; }

  enum class Result { message, incomplete, malformed };
  // The next whole message; its body stays valid until the next call.
  Result next(Message* m);

  void clear() { have_ = taken_ = 0; }

 private:
  void drop_taken();

  size_t max_body_;
  std::string buffer_;
  size_t have_ = 0;
  size_t taken_ = 0;  // bytes of the message handed out last, dropped on the next call
};

// A message as bytes, ready to send.
std::string encode(uint8_t kind, const void* body, size_t length);
std::string encode(uint8_t kind, const std::string& body);
// Sends the hello that opens a connection to the door, passing the descriptor
// `passed` along when it is not -1; false when the socket did not take it whole.
bool send_hello(int fd, uint8_t purpose, int passed, uint8_t version = PROTOCOL_VERSION);
inline void put_u16(std::string* s, unsigned v) {
  s->push_back(char(v & 0xFF));
  s->push_back(char((v >> 8) & 0xFF));
}
inline unsigned get_u16(const uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }

// The cursor message and its reading; false for a body of another form.
std::string encode_cursor(const CursorState& c);
bool decode_cursor(const Message& m, CursorState* c);

}  // namespace host::attach
