// The telnet protocol on a caller's connection (RFC 854), through libtelnet.
//
// The door offers to echo (RFC 857) and to suppress go-ahead (RFC 858), and
// asks for binary transmission both ways (RFC 856), which puts the caller's
// client in character-at-a-time mode with every byte passed through. Usable
// on its own, for relaying a child program's bytes over a telnet connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace host {

class TelnetCodec {
 public:
  static constexpr size_t MAX_QUEUED_ANSWERS = 16 * 1024;

  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The door's opening negotiation, appended to to_peer; with `ask_size`
  // it also asks for the window size (NAWS) and the terminal type.
  void start(std::vector<uint8_t>& to_peer, bool ask_size = false);
  // Bytes from the peer: data bytes are appended to data (commands taken
  // out, and the NUL of CR NUL while the peer is not sending binary);
  // answers to the peer's negotiation are appended to to_peer. Never more
  // data bytes than input bytes. An answer that would take to_peer past
  // MAX_QUEUED_ANSWERS is not given: a peer that flips options and never
  // reads the answers gets no more of them, and its answers cost no memory.
  void decode(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& to_peer);
  // The peer's answers to a server's opening, read from `in` (bytes peeked,
  // not yet taken from the connection) up to the peer's first key: how many
  // bytes were decoded, which the server takes; that key and all after it
  // stay for whoever reads the connection next (a doubled 0xFF whole).
  // *typed is true when a key was reached.
  size_t decode_answers(const uint8_t* in, size_t n, std::vector<uint8_t>& to_peer, bool* typed);
  // Data for the peer with every 0xFF doubled, appended to to_peer.
  void encode(const uint8_t* in, size_t n, std::vector<uint8_t>& to_peer);

  // The peer has agreed to send binary.
  bool peer_binary() const { return peer_binary_; }
  // The window size the peer last told (0 until it has), and its terminal
  // type ("" until it has).
  int window_columns() const { return columns_; }
  int window_rows() const { return rows_; }
  const std::string& terminal_type() const { return type_; }
  // The peer has refused to tell its window size, or its terminal type.
  bool refused_size() const { return refused_size_; }
  bool refused_type() const { return refused_type_; }
  // The peer has told, or refused to tell, both its window size and its
  // terminal type: a server that waits for them need wait no more.
  bool settled() const { return (columns_ > 0 || refused_size_) && (!type_.empty() || refused_type_); }
  // What the peer told a server that negotiated before this codec, taken
  // as if it had told it here; a later telling replaces it.
  void assume_told(int columns, int rows, const std::string& type);

 private:
  static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
  // Follows the peer's commands far enough to find each subnegotiation, and
  // passes it on empty, as one of an option that starts nothing.
  void screen_subnegotiations(const uint8_t* in, size_t n);
  // A whole subnegotiation of the window size or the terminal type.
  void take_subnegotiation();

  // Where the peer's stream stands between two reads.
  enum class Wire : uint8_t { DATA, COMMAND, OPTION, SUB_OPTION, SUB, SUB_COMMAND };

  telnet_t* telnet_;
  std::vector<uint8_t>* data_ = nullptr;
  std::vector<uint8_t>* to_peer_ = nullptr;
  size_t answer_limit_ = SIZE_MAX;  // while decoding, MAX_QUEUED_ANSWERS
  std::vector<uint8_t> screened_;
  Wire wire_ = Wire::DATA;
  uint8_t command_ = 0;  // the command whose option is read next
  bool after_cr_ = false;
  bool peer_binary_ = false;
  bool refused_size_ = false, refused_type_ = false;
  // The option and the first bytes of the subnegotiation being read: only
  // those of the window size and the terminal type are kept, so many.
  static constexpr size_t SUB_KEPT = 64;
  uint8_t sub_option_ = 0;
  uint8_t sub_[SUB_KEPT] = {};
  size_t sub_size_ = 0;
  int columns_ = 0, rows_ = 0;
  std::string type_;
};

}  // namespace host
