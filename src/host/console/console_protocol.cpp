// Framing of the sysop console socket's messages.
#include "host/console/console_protocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>

namespace host::attach {

// Turns messages into bytes and back. A receiver writes at space(), reports the count with
// commit() and calls next() until it returns incomplete. The body next() hands out points into the
// buffer, so its bytes are dropped only at the following call, by sliding what remains to the
// front. Senders build messages with encode(), and send_hello() can attach a descriptor as
// ancillary data.
void MessageReader::drop_taken() {
  if (taken_ == 0) return;
  std::memmove(buffer_.data(), buffer_.data() + taken_, have_ - taken_);
  have_ -= taken_;
  taken_ = 0;
}

MessageReader::Result MessageReader::next(Message* m) {
  drop_taken();
  if (have_ < HEADER_BYTES) return Result::incomplete;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer_.data());
  size_t length = get_u16(p + 1);
  // Checked before waiting for the body, since a longer one could never fit the buffer and the
  // reader would stay incomplete for good. With max_body_ at 8, a length of 9 is malformed as soon
  // as the three header bytes are in.
  if (length > max_body_) return Result::malformed;
  if (have_ < HEADER_BYTES + length) return Result::incomplete;
  m->kind = p[0];
  m->body = p + HEADER_BYTES;
  m->length = length;
  taken_ = HEADER_BYTES + length;
  return Result::message;
}

std::string encode(uint8_t kind, const void* body, size_t length) {
  std::string s;
  s.reserve(HEADER_BYTES + length);
  s.push_back(char(kind));
  put_u16(&s, unsigned(length));
  s.append(static_cast<const char*>(body), length);
  return s;
}

std::string encode(uint8_t kind, const std::string& body) { return encode(kind, body.data(), body.size()); }

// Sends the hello, with a descriptor passed along when one is given.
bool send_hello(int fd, uint8_t purpose, int passed, uint8_t version) {
  uint8_t body[2] = {version, purpose};
  std::string bytes = encode(MSG_HELLO, body, sizeof body);
  iovec iov{bytes.data(), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passed >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof passed);
  }
  return ::sendmsg(fd, &msg, MSG_NOSIGNAL) == ssize_t(bytes.size());
}

std::string encode_cursor(const CursorState& c) {
  uint8_t body[6] = {uint8_t(c.row),     uint8_t(c.column), uint8_t(c.start),
                     uint8_t(c.end),     uint8_t(c.visible), uint8_t(c.blink)};
  return encode(MSG_CURSOR, body, sizeof body);
}

bool decode_cursor(const Message& m, CursorState* c) {
  if (m.length != 5 && m.length != 6) return false;
  *c = CursorState{m.body[0], m.body[1], m.body[2], m.body[3], m.body[4] != 0, m.length < 6 || m.body[5] != 0};
  return true;
}

}  // namespace host::attach
