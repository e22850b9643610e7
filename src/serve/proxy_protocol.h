// The PROXY protocol a balancer in front sends first on each connection it
// relays: the caller's own address, in version 1 (a text line) or 2
// (binary, with TLVs). Read only on a listener marked `proxy`; anywhere else
// such bytes are the caller's and tell nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serve {

// The largest header taken: v1's is 107 bytes at most; a v2 header is
// allowed this much in all, room for the addresses and a balancer's TLVs.
constexpr size_t PROXY_HEADER_MAX = 1024;

class ProxyReader {
 public:
  enum class State { more, done, bad };

  // How many bytes may be read next without reading past the header's
  // end, so what follows it stays in the socket for whoever reads on.
  size_t wanted() const;
  // Takes bytes read (no more than wanted()); the state after them.
  State feed(const uint8_t* bytes, size_t n);
  State state() const { return state_; }

  // Once done: the caller's address as HOST:PORT ([HOST]:PORT for IPv6), or
  // "" when the header names none (v1 UNKNOWN, v2 LOCAL or not TCP), where
  // the connection's own address stands. Once bad: why.
  const std::string& source() const { return source_; }
  const std::string& why() const { return why_; }
  int version() const { return version_; }

 private:
  State fail(const char* why);
  State read_v1();
  State read_v2();

  std::string bytes_;
  State state_ = State::more;
  int version_ = 0;
  std::string source_, why_;
};

}  // namespace serve
