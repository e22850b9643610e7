// Telnet encoding and decoding over libtelnet's state tracker.
#include "host/line/telnet.h"

#include <cstddef>

#include <libtelnet.h>

namespace host {
namespace {

// What the door agrees to; libtelnet refuses every other option (RFC 1143).
const telnet_telopt_t TELOPTS[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252;
constexpr uint8_t OPT_TTYPE = 24, OPT_NAWS = 31, TTYPE_IS = 0;
// A terminal type longer than this, or with other characters than these, is
// not taken.
constexpr size_t TYPE_MAX = 40;
bool type_character(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '+' || c == '/';
}

// The library takes part in no subnegotiation, so every one reaches it empty
// and as one of an option it only reports (85); the door reads the window
// size and the terminal type itself, from the first bytes of theirs. Without this, a caller
// could start a compressed stream (option 86) that was never offered, and the
// library would inflate what follows, a few bytes into megabytes; the
// library's parsers of other options (environment, terminal type) would read
// whatever a caller sends; and a subnegotiation longer than the library keeps
// would spill its bytes into the data.
constexpr uint8_t OPT_INERT = 85;

}  // namespace

TelnetCodec::TelnetCodec() : telnet_(telnet_init(TELOPTS, &TelnetCodec::on_event, 0, this)) {}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::on_event(telnet_t* telnet, telnet_event_t* event, void* self_ptr) {
  auto* self = static_cast<TelnetCodec*>(self_ptr);
  switch (event->type) {
    case TELNET_EV_DATA: {
      if (!self->data_) break;
      for (size_t i = 0; i < event->data.size; ++i) {
        uint8_t b = uint8_t(event->data.buffer[i]);
        // RFC 854: a bare carriage return travels as CR NUL; the NUL is not data.
        bool skip = self->after_cr_ && b == 0 && !self->peer_binary_;
        self->after_cr_ = b == '\r';
        if (!skip) self->data_->push_back(b);
      }
      break;
    }
    case TELNET_EV_SEND:
      if (self->to_peer_ && self->to_peer_->size() + event->data.size <= self->answer_limit_)
        self->to_peer_->insert(self->to_peer_->end(), event->data.buffer, event->data.buffer + event->data.size);
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->peer_binary_ = true;
      // The peer will tell its terminal type: ask for it.
      if (event->neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(telnet);
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->peer_binary_ = false;
      break;
    default:
      // Other commands (go-ahead, are-you-there, subnegotiations) carry no data.
      break;
  }
}

void TelnetCodec::start(std::vector<uint8_t>& to_peer, bool ask_size) {
  if (!telnet_) return;
  to_peer_ = &to_peer;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  if (ask_size) {
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  }
  to_peer_ = nullptr;
}

void TelnetCodec::assume_told(int columns, int rows, const std::string& type) {
  columns_ = columns;
  rows_ = rows;
  bool plain = type.size() <= TYPE_MAX;
  for (char c : type) plain = plain && type_character(uint8_t(c));
  if (plain) type_ = type;
}

void TelnetCodec::take_subnegotiation() {
  if (sub_option_ == OPT_NAWS && sub_size_ == 4) {
    columns_ = sub_[0] << 8 | sub_[1];
    rows_ = sub_[2] << 8 | sub_[3];
  } else if (sub_option_ == OPT_TTYPE && sub_size_ >= 2 && sub_[0] == TTYPE_IS && sub_size_ - 1 <= TYPE_MAX) {
    std::string type(reinterpret_cast<const char*>(sub_ + 1), sub_size_ - 1);
    bool plain = true;
    for (char c : type) plain = plain && type_character(uint8_t(c));
    if (plain) type_ = type;
  }
}

void TelnetCodec::screen_subnegotiations(const uint8_t* in, size_t n) {
  screened_.clear();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (wire_) {
      case Wire::DATA:
        if (b == IAC) wire_ = Wire::COMMAND;
        screened_.push_back(b);
        break;
      case Wire::SUB_COMMAND:
        // IAC IAC is a byte of the subnegotiation; IAC SE ends it, and so
        // does any other command, which is then read as a command of its own.
        if (b == IAC) {
          wire_ = Wire::SUB;
          if (sub_size_ < SUB_KEPT) sub_[sub_size_++] = IAC;
          break;
        }
        screened_.push_back(IAC);
        if (b == SE) {
          screened_.push_back(b);
          wire_ = Wire::DATA;
          take_subnegotiation();
          break;
        }
        [[fallthrough]];
      case Wire::COMMAND:
        wire_ = b == SB ? Wire::SUB_OPTION : b >= WILL && b != IAC ? Wire::OPTION : Wire::DATA;
        command_ = b;
        screened_.push_back(b);
        break;
      case Wire::OPTION:
        wire_ = Wire::DATA;
        // The library reports no refusal of what it asked for; it is seen here.
        if (command_ == WONT && b == OPT_NAWS) refused_size_ = true;
        if (command_ == WONT && b == OPT_TTYPE) refused_type_ = true;
        screened_.push_back(b);
        break;
      case Wire::SUB_OPTION:
        wire_ = Wire::SUB;
        screened_.push_back(OPT_INERT);
        sub_option_ = b;
        sub_size_ = 0;
        break;
      case Wire::SUB:
        // Its bytes stay here: the door keeps the first few, however many come.
        if (b == IAC) wire_ = Wire::SUB_COMMAND;
        else if (sub_size_ < SUB_KEPT) sub_[sub_size_++] = b;
        break;
    }
  }
}

void TelnetCodec::decode(const uint8_t* in, size_t n, std::vector<uint8_t>& data, std::vector<uint8_t>& to_peer) {
  if (!telnet_ || n == 0) return;
  screen_subnegotiations(in, n);
  if (screened_.empty()) return;
  data_ = &data;
  to_peer_ = &to_peer;
  answer_limit_ = MAX_QUEUED_ANSWERS;
  telnet_recv(telnet_, reinterpret_cast<const char*>(screened_.data()), screened_.size());
  answer_limit_ = SIZE_MAX;
  data_ = nullptr;
  to_peer_ = nullptr;
}

size_t TelnetCodec::decode_answers(const uint8_t* in, size_t n, std::vector<uint8_t>& to_peer, bool* typed) {
  std::vector<uint8_t> data;
  size_t taken = 0;
  while (taken < n && data.empty()) decode(in + taken++, 1, data, to_peer);
  *typed = !data.empty();
  if (*typed) {
    --taken;
    // A doubled 0xFF is one key: both bytes are the reader's.
    if (data[0] == 0xFF && taken > 0 && in[taken - 1] == 0xFF) --taken;
  }
  return taken;
}

void TelnetCodec::encode(const uint8_t* in, size_t n, std::vector<uint8_t>& to_peer) {
  if (!telnet_ || n == 0) return;
  to_peer_ = &to_peer;
  telnet_send(telnet_, reinterpret_cast<const char*>(in), n);
  to_peer_ = nullptr;
}

}  // namespace host
