// Feeds a balancer's PROXY header reader, split anywhere within what it
// asks for. The first byte chooses: even, the rest is any bytes, and the
// reading must end the same however it is split, never take more than a
// header's room, and end a header done where its own length or CR LF says;
// odd, the rest is the makings of a valid header (v1 or v2, TCP4 or TCP6,
// TLVs after), followed by the caller's own bytes, and the reading must take
// the header to its last byte and no further, and give the address it names.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serve/proxy_protocol.h"

namespace {

void check(bool holds) {
  if (!holds) abort();
}

struct Result {
  serve::ProxyReader::State state;
  size_t taken;
  std::string source;
};

// Reads as the server does: no more than wanted() each time, here in
// pieces the split chooses (0: all it asks each time).
Result read_split(const std::string& bytes, uint32_t split) {
  bool whole = split == 0;
  serve::ProxyReader reader;
  size_t at = 0;
  while (reader.state() == serve::ProxyReader::State::more && at < bytes.size()) {
    size_t wanted = reader.wanted();
    check(wanted > 0 && wanted <= serve::PROXY_HEADER_MAX);
    split = split * 1103515245u + 12345u;
    size_t n = whole ? wanted : 1 + (split >> 16) % wanted;
    if (n > bytes.size() - at) n = bytes.size() - at;
    reader.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
    at += n;
  }
  if (reader.state() != serve::ProxyReader::State::more) check(reader.wanted() == 0);
  if (reader.state() == serve::ProxyReader::State::bad) check(!reader.why().empty() && reader.source().empty());
  return {reader.state(), at, reader.source()};
}

// HOST:PORT of the reader's form.
std::string address_text(int family, const uint8_t* address, unsigned port) {
  char text[INET6_ADDRSTRLEN];
  if (!::inet_ntop(family, address, text, sizeof text)) abort();
  return family == AF_INET6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                            : std::string(text) + ":" + std::to_string(port);
}

// Takes bytes of the makings, 0 once they run out.
struct Makings {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
};

const char V2_SIGNATURE[] = "\r\n\r\n\0\r\nQUIT\n";

void check_valid(const uint8_t* data, size_t size) {
  Makings m{data, size};
  uint8_t choice = m.byte();
  bool v2 = choice & 1, six = choice & 2;
  int family = six ? AF_INET6 : AF_INET;
  size_t length = six ? 16 : 4;
  uint8_t source[16], destination[16];
  for (size_t i = 0; i < length; ++i) source[i] = m.byte();
  for (size_t i = 0; i < length; ++i) destination[i] = m.byte();
  unsigned source_port = unsigned(m.byte()) << 8 | m.byte();
  unsigned destination_port = unsigned(m.byte()) << 8 | m.byte();
  std::string header;
  if (v2) {
    std::string block(reinterpret_cast<const char*>(source), length);
    block.append(reinterpret_cast<const char*>(destination), length);
    block += char(source_port >> 8);
    block += char(source_port);
    block += char(destination_port >> 8);
    block += char(destination_port);
    // TLVs, each whole, within the header's room.
    for (int tlvs = m.byte() % 4; tlvs > 0; --tlvs) {
      size_t value = m.byte() % 200;
      if (16 + block.size() + 3 + value > serve::PROXY_HEADER_MAX) break;
      block += char(m.byte());
      block += char(value >> 8);
      block += char(value);
      for (size_t i = 0; i < value; ++i) block += char(m.byte());
    }
    header.assign(V2_SIGNATURE, 12);
    header += '\x21';
    header += six ? '\x21' : '\x11';
    header += char(block.size() >> 8);
    header += char(block.size());
    header += block;
  } else {
    char s[INET6_ADDRSTRLEN], d[INET6_ADDRSTRLEN];
    if (!::inet_ntop(family, source, s, sizeof s) || !::inet_ntop(family, destination, d, sizeof d)) abort();
    header = std::string("PROXY ") + (six ? "TCP6 " : "TCP4 ") + s + " " + d + " " + std::to_string(source_port) +
             " " + std::to_string(destination_port) + "\r\n";
    check(header.size() <= 107);
  }
  // The caller's first bytes follow at once; they may look like a header.
  std::string bytes = header + std::string(reinterpret_cast<const char*>(m.data + m.at), m.size - m.at);
  uint32_t split = m.byte() | uint32_t(m.byte()) << 8;
  Result r = read_split(bytes, split);
  check(r.state == serve::ProxyReader::State::done);
  check(r.taken == header.size());
  check(r.source == address_text(family, source, source_port));
}

void check_any(const uint8_t* data, size_t size) {
  if (size == 0) return;
  uint32_t split = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  Result r = read_split(bytes, split);
  // Whole reads of what it asks, and a byte at a time, end the same.
  for (uint32_t other : {0u, 7u}) {
    Result again = read_split(bytes, other);
    check(again.state == r.state && again.source == r.source);
    // Where a header is found bad depends on how much was asked at once.
    if (r.state == serve::ProxyReader::State::done) check(again.taken == r.taken);
  }
  check(r.taken <= serve::PROXY_HEADER_MAX);
  if (r.state != serve::ProxyReader::State::done) return;
  const std::string header = bytes.substr(0, r.taken);
  if (header.compare(0, 6, "PROXY ") == 0) {
    check(header.size() <= 107 && header.find("\r\n") == header.size() - 2);
  } else {
    check(header.size() >= 16 && std::memcmp(header.data(), V2_SIGNATURE, 12) == 0);
    check(header.size() == 16 + (size_t(uint8_t(header[14])) << 8 | uint8_t(header[15])));
  }
  if (r.source.empty()) return;
  // The address given is one: HOST:PORT, [HOST]:PORT for IPv6.
  size_t colon = r.source.rfind(':');
  check(colon != std::string::npos);
  std::string host = r.source.substr(0, colon);
  check(!host.empty());
  uint8_t address[16];
  if (host.front() == '[') check(host.back() == ']' && ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1);
  else check(::inet_pton(AF_INET, host.c_str(), address) == 1);
  unsigned long port = std::stoul(r.source.substr(colon + 1));
  check(port <= 65535);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) check_valid(data + 1, size - 1);
  else check_any(data + 1, size - 1);
  return 0;
}
