// A web page's end of a WebSocket, byte by byte, so a test can play a page
// that behaves and one that does not: a handshake sent whole, in part or not
// at all, frames masked or not, a Close that keeps TCP open.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/wait_for.h"

namespace testing_ws {

constexpr const char* UPGRADE_REQUEST =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

enum Opcode : uint8_t { TEXT = 0x1, BINARY = 0x2, CLOSE = 0x8, PING = 0x9 };

// One frame as a page sends it: final, masked (as RFC 6455 asks of a client)
// unless `masked` is false.
inline std::string frame(uint8_t opcode, const std::string& payload, bool masked = true, bool final = true) {
  std::string f;
  f += char((final ? 0x80 : 0) | opcode);
  uint8_t mask_bit = masked ? 0x80 : 0;
  size_t n = payload.size();
  if (n < 126) {
    f += char(mask_bit | n);
  } else if (n < 65536) {
    f += char(mask_bit | 126);
    f += char(n >> 8);
    f += char(n & 0xff);
  } else {
    f += char(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += char((uint64_t(n) >> shift) & 0xff);
  }
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  if (masked) f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) f += char(uint8_t(payload[i]) ^ (masked ? key[i % 4] : 0));
  return f;
}

// A Close frame's payload: the code, big-endian, then the reason.
inline std::string close_payload(uint16_t code, const std::string& reason = "") {
  return std::string{char(code >> 8), char(code & 0xff)} + reason;
}

struct Page {
  int fd = -1;
  std::string received;  // what came from the door, handshake answer and frames

  // Connects to 127.0.0.1:port; false when it cannot.
  bool connect_to(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  Page() = default;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  Page(Page&& other) noexcept : fd(other.fd), received(std::move(other.received)) { other.fd = -1; }
  ~Page() {
    if (fd >= 0) ::close(fd);
  }

  void send(const std::string& bytes) const {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += size_t(n);
    }
  }
  // Reads what comes until `what` is among it, the door closes, or timeout_ms.
  bool wait_for(const std::string& what, int timeout_ms) {
    return testing_wait::read_until(fd, received, what, timeout_ms);
  }
  // The handshake, sent whole, and its answer.
  bool open(int port, int timeout_ms = 2000) {
    if (!connect_to(port)) return false;
    send(UPGRADE_REQUEST);
    return wait_for("\r\n\r\n", timeout_ms) && received.rfind("HTTP/1.1 101", 0) == 0;
  }
};

}  // namespace testing_ws
