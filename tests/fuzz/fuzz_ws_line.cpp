// A hostile web page against the ws-listen line: its handshake request and
// its frames, as the door's end of the socket takes them.
//
// The first byte says what the rest is. Bit 0: the rest begins with the
// page's own request, up to its empty line; otherwise a proper upgrade
// request goes first. Bit 1: the rest is a list of messages the target frames
// properly (each a length-and-kind byte, then the payload: a whole binary
// frame, one cut in two fragments around a ping, a ping, or a Close);
// otherwise it is the frames' raw bytes. The page's end of the socket ends
// after the input. Checked:
//  - the line always ends: a page that has gone is a lost carrier, however
//    its last bytes were made, and never leaves the door waiting;
//  - the door gets no more bytes than the page sent, and with properly made
//    messages, once the handshake is taken, exactly their payloads, in order,
//    up to a Close (of a page still there, a first part of them);
//  - the answer to a proper request is the switch to the WebSocket.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/line/line_backends.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* UPGRADE_REQUEST =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
constexpr uint8_t FIN = 0x80, CONTINUATION = 0x0, BINARY = 0x2, CLOSE = 0x8, PING = 0x9;
// All of the request is there at once: far past what taking it may need.
constexpr auto HANDSHAKE_DEADLINE = std::chrono::milliseconds(100);
// Far past what a page that has gone may take to be noticed.
constexpr auto END_NOTICED = std::chrono::seconds(2);

// A masked frame, as a page must send it.
void put_frame(std::string& out, uint8_t first, const uint8_t* payload, size_t n, uint8_t key_seed) {
  out += char(first);
  if (n < 126) {
    out += char(0x80 | n);
  } else {
    out += char(0x80 | 126);
    out += char(n >> 8);
    out += char(n & 0xff);
  }
  uint8_t key[4] = {key_seed, uint8_t(key_seed * 7 + 1), uint8_t(key_seed ^ 0x5a), uint8_t(~key_seed)};
  out.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) out += char(payload[i] ^ key[i % 4]);
}

// Frames the messages of `data`; *expected gets the payloads the door must
// receive, *closed whether a Close is among them.
std::string framed_messages(const uint8_t* data, size_t size, std::string* expected, bool* closed) {
  std::string out;
  bool& closed_now = *closed;
  for (size_t at = 0; at < size;) {
    uint8_t head = data[at++];
    size_t n = std::min<size_t>(head >> 2, size - at);
    const uint8_t* payload = data + at;
    at += n;
    uint8_t seed = uint8_t(at);
    switch (head & 3) {
      case 0:
        put_frame(out, FIN | BINARY, payload, n, seed);
        break;
      case 1: {
        size_t half = n / 2;
        put_frame(out, BINARY, payload, half, seed);
        put_frame(out, FIN | PING, payload, half, seed);
        put_frame(out, FIN | CONTINUATION, payload + half, n - half, uint8_t(seed + 1));
        break;
      }
      case 2:
        put_frame(out, FIN | PING, payload, n, seed);
        break;
      case 3: {
        const uint8_t normal[2] = {0x03, 0xe8};
        put_frame(out, FIN | CLOSE, normal, 2, seed);
        closed_now = true;
        break;
      }
    }
    if (!closed_now && (head & 3) < 2) expected->append(reinterpret_cast<const char*>(payload), n);
  }
  return out;
}

bool must_end_of(bool keep_open, bool closed) { return !keep_open || closed; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  const uint8_t* rest = data + 1;
  size_t rest_size = size - 1;
  std::string sent;
  bool own_request = mode & 1, whole_request = true;
  if (own_request) {
    std::string text(reinterpret_cast<const char*>(rest), rest_size);
    size_t end = text.find("\r\n\r\n");
    size_t request = end == std::string::npos ? rest_size : end + 4;
    whole_request = end != std::string::npos;
    sent.assign(text, 0, request);
    rest += request;
    rest_size -= request;
  } else {
    sent = UPGRADE_REQUEST;
  }
  std::string expected;
  // A request cut short is no page's: its connection ends, not to wait out the handshake's deadline.
  bool messages = mode & 2, keep_open = (mode & 4) && whole_request, closed = false;
  if (messages) sent += framed_messages(rest, rest_size, &expected, &closed);
  else sent.append(reinterpret_cast<const char*>(rest), rest_size);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
  int page = ends[1];
  ::fcntl(page, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  std::string answer;
  // The page's side: sends what is left, ends when all is sent, takes what came.
  auto page_turn = [&] {
    while (written < sent.size()) {
      ssize_t n = ::send(page, sent.data() + written, sent.size() - written, MSG_NOSIGNAL);
      if (n <= 0) break;
      written += size_t(n);
      if (written == sent.size() && !keep_open) ::shutdown(page, SHUT_WR);
    }
    if (sent.empty() && !keep_open) ::shutdown(page, SHUT_WR);
    char buf[4096];
    for (ssize_t n; (n = ::recv(page, buf, sizeof buf, 0)) > 0;)
      if (answer.size() < 256) answer.append(buf, size_t(std::min<ssize_t>(n, 256)));
  };
  page_turn();

  std::string why;
  std::unique_ptr<host::Line> line = host::ws_handshake(ends[0], HANDSHAKE_DEADLINE, &why);
  if (!own_request && !line) std::abort();  // a proper request is always taken
  std::string got;
  if (line) {
    // A page that keeps its socket open without a Close may stay; the door
    // reads until the line is quiet then.
    bool must_end = must_end_of(keep_open, closed);
    auto until = Clock::now() + END_NOTICED;
    int quiet = 0;
    while (line->carrier() && (must_end || quiet < 3)) {
      if (Clock::now() > until) std::abort();  // the page has gone or closed; the line still holds the node
      page_turn();
      pollfd p{line->read_fd(), POLLIN, 0};
      ::poll(&p, 1, must_end ? 10 : 0);
      uint8_t buf[512];
      size_t n = line->read(buf, sizeof buf);
      got.append(reinterpret_cast<const char*>(buf), n);
      if (n > 0) line->write(buf, std::min<size_t>(n, 3));  // the door's echo
      quiet = n > 0 || written < sent.size() ? 0 : quiet + 1;
    }
    // The page goes now, so that the door's closing handshake does not wait for it.
    ::shutdown(page, SHUT_WR);
    page_turn();
    line->restore();
    if (!own_request && answer.rfind("HTTP/1.1 101", 0) != 0) std::abort();
  }
  ::close(page);
  if (got.size() > size) std::abort();
  // A page still there may have had part of its messages read when the line went quiet.
  if (messages && line && (must_end_of(keep_open, closed) ? got != expected : expected.rfind(got, 0) != 0))
    std::abort();
  return 0;
}
