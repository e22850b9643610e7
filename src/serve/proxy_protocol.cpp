// Reading a balancer's PROXY header, v1 or v2, a few bytes at a time.
#include "serve/proxy_protocol.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace serve {
namespace {

// Takes a balancer's header piece by piece until the caller's address is known or the bytes prove
// wrong. The reader's user alternates wanted() and feed(): the first bounds the next read, the
// second appends to bytes_ and settles version_ from the opening bytes. read_v1() or read_v2()
// then parses bytes_ from its beginning on each call, until the header is whole. state_ leaves
// more once, for done or bad, and later feeds change nothing.
constexpr char V1_PREFIX[] = "PROXY ";
constexpr size_t V1_PREFIX_LEN = 6;
constexpr size_t V1_MAX = 107;  // with its CR LF
constexpr size_t V1_MIN = 15;   // "PROXY UNKNOWN\r\n"
constexpr uint8_t V2_SIGNATURE[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr size_t V2_FIXED = 16;
constexpr uint8_t V2_LOCAL = 0x20, V2_PROXY = 0x21;
constexpr uint8_t V2_TCP4 = 0x11, V2_TCP6 = 0x21;

// Compares only as many bytes as both sides have, so "PRO" passes for "PROXY ". No bytes at all
// would pass for either version, which is why feed() returns first when bytes_ is empty.
bool prefix_of(const std::string& bytes, const void* whole, size_t whole_len) {
  size_t n = bytes.size() < whole_len ? bytes.size() : whole_len;
  return std::memcmp(bytes.data(), whole, n) == 0;
}

// Two spaces in a row give an empty word between them, so read_v1()'s count of five refuses
// doubled spaces. There is at least one word even for an empty line, so words[0] may be read.
std::vector<std::string> split_spaces(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  for (;;) {
    size_t space = line.find(' ', at);
    words.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) return words;
    at = space + 1;
  }
}

// A port as v1 writes it: decimal, no leading zero, 0 to 65535.
bool v1_port(const std::string& word, unsigned* port) {
  // At most five digits keeps std::stoul from throwing; 99999 gets through here and fails the
  // range test below.
  if (word.empty() || word.size() > 5 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  if (word.size() > 1 && word[0] == '0') return false;
  *port = unsigned(std::stoul(word));
  return *port <= 65535;
}

std::string address_text(int family, const void* address, unsigned port) {
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(family, address, text, sizeof text)) return "";
  return family == AF_INET6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                            : std::string(text) + ":" + std::to_string(port);
}

}  // namespace

ProxyReader::State ProxyReader::fail(const char* why) {
  why_ = why;
  source_.clear();
  return state_ = State::bad;
}

size_t ProxyReader::wanted() const {
  if (state_ != State::more) return 0;
  // Until the version shows, as much as the shortest header of either.
  if (bytes_.size() < V1_MIN) return V1_MIN - bytes_.size();
  // Reading ahead could take bytes that belong to whoever reads the connection next.
  if (version_ == 1) return 1;  // its end is a CR LF, found as it comes
  if (bytes_.size() < V2_FIXED) return V2_FIXED - bytes_.size();
  // The length is big-endian and counts what follows the fixed 16 bytes: 0x00 0x0C is 12, a header
  // of 28 in all.
  size_t length = size_t(uint8_t(bytes_[14])) << 8 | uint8_t(bytes_[15]);
  return V2_FIXED + length - bytes_.size();
}

ProxyReader::State ProxyReader::feed(const uint8_t* bytes, size_t n) {
  if (state_ != State::more) return state_;
  bytes_.append(reinterpret_cast<const char*>(bytes), n);
  if (bytes_.empty()) return state_;
  if (version_ == 0) {
    if (prefix_of(bytes_, V1_PREFIX, V1_PREFIX_LEN)) {
      // With fewer than six bytes the version stays 0 and the state more.
      if (bytes_.size() >= V1_PREFIX_LEN) version_ = 1;
    } else if (prefix_of(bytes_, V2_SIGNATURE, sizeof V2_SIGNATURE)) {
      if (bytes_.size() >= sizeof V2_SIGNATURE) version_ = 2;
    } else {
      return fail("no PROXY header");
    }
  }
  if (version_ == 1) return read_v1();
  if (version_ == 2) return read_v2();
  return state_;
}

ProxyReader::State ProxyReader::read_v1() {
  size_t end = bytes_.find("\r\n");
  if (end == std::string::npos) {
    if (bytes_.size() >= V1_MAX) return fail("a v1 header longer than 107 bytes");
    return state_;
  }
  if (end + 2 != bytes_.size()) return fail("bytes after a v1 header's end");  // never read so
  std::string line = bytes_.substr(V1_PREFIX_LEN, end - V1_PREFIX_LEN);
  for (char c : line)
    if (c < ' ' || c > '~') return fail("a v1 header with a byte that is not printable");
  std::vector<std::string> words = split_spaces(line);
  // The rest of an UNKNOWN line is ignored and source_ stays empty.
  if (words[0] == "UNKNOWN") {
    version_ = 1;
    return state_ = State::done;
  }
  int family = words[0] == "TCP4" ? AF_INET : words[0] == "TCP6" ? AF_INET6 : 0;
  if (family == 0) return fail("a v1 header whose protocol is none of TCP4, TCP6, UNKNOWN");
  if (words.size() != 5) return fail("a v1 header that is not PROTOCOL SOURCE DESTINATION PORT PORT");
  uint8_t source[16], destination[16];
  unsigned source_port = 0, destination_port = 0;
  // The destination is parsed only to check the header; the source alone is kept.
  if (::inet_pton(family, words[1].c_str(), source) != 1 || ::inet_pton(family, words[2].c_str(), destination) != 1)
    return fail("a v1 header with an address that is not of its protocol");
  if (!v1_port(words[3], &source_port) || !v1_port(words[4], &destination_port))
    return fail("a v1 header with a port that is not one");
  source_ = address_text(family, source, source_port);
  return state_ = State::done;
}

ProxyReader::State ProxyReader::read_v2() {
  if (bytes_.size() < V2_FIXED) return state_;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes_.data());
  uint8_t command = b[12], family = b[13];
  size_t length = size_t(b[14]) << 8 | b[15];
  if (command != V2_LOCAL && command != V2_PROXY) return fail("a v2 header of another version or command");
  // The high half is the address family, the low half the transport. 0x31 passes here, then ends
  // below as done with no address.
  if (family >> 4 > 3 || (family & 0x0F) > 2) return fail("a v2 header of an unknown address family");
  if (V2_FIXED + length > PROXY_HEADER_MAX) return fail("a v2 header longer than this server takes");
  if (bytes_.size() < V2_FIXED + length) return state_;
  // A health check of the balancer's own, or a family with no TCP address:
  // the connection's own address stands.
  if (command == V2_LOCAL || (family != V2_TCP4 && family != V2_TCP6)) return state_ = State::done;
  // Two addresses and two 2-byte ports: 4+4+2+2 is 12, 16+16+2+2 is 36.
  size_t block = family == V2_TCP4 ? 12 : 36, address = family == V2_TCP4 ? 4 : 16;
  if (length < block) return fail("a v2 header too short for its addresses");
  const uint8_t* ports = b + V2_FIXED + 2 * address;
  // What follows the addresses is TLVs, each whole.
  for (size_t at = V2_FIXED + block; at < V2_FIXED + length;) {
    // A TLV starts with a type byte and two length bytes; this test must come before b[at + 1] and
    // b[at + 2] are read.
    if (at + 3 > V2_FIXED + length) return fail("a v2 header whose TLV is cut short");
    at += 3 + (size_t(b[at + 1]) << 8 | b[at + 2]);
    if (at > V2_FIXED + length) return fail("a v2 header whose TLV is cut short");
  }
  // The source comes first among both addresses and ports; port bytes 0x1F 0x90 give 8080.
  source_ = address_text(family == V2_TCP4 ? AF_INET : AF_INET6, b + V2_FIXED, unsigned(ports[0]) << 8 | ports[1]);
  return state_ = State::done;
}

}  // namespace serve
