// The PROXY header a balancer sends first: v1 and v2, good and bad, whole
// or a byte at a time, and never read past its end.
#include "serve/proxy_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using serve::ProxyReader;
using State = ProxyReader::State;

// Builds PROXY headers of both versions as byte strings, feeds them to a ProxyReader in reads of
// several sizes, and checks the state it ends in. Small helpers assemble the binary v2 form, and a
// table pairs each header with its expected state and source address. The reading loop takes no
// more than the reader asks for, so the count it returns shows whether the reader stopped exactly
// at the header's end. Bytes placed after each good header stand for the caller's own data, which
// must stay unread.
const std::string V2_SIGNATURE("\r\n\r\n\0\r\nQUIT\n", 12);

// High byte first, whatever the machine's own order: 51000 is 0xC738 and gives C7 38. Only the low
// 16 bits of n survive.
std::string be16(unsigned n) { return {char(n >> 8), char(n & 0xFF)}; }

// A v2 header: command byte, family byte, then the block (its length made).
std::string v2(int command, int family, const std::string& block) {
  // The length counts the block alone, not the 16 bytes before it. The 12-byte TCP4 block gives 00
  // 0C and a header of 28 bytes.
  return V2_SIGNATURE + char(command) + char(family) + be16(unsigned(block.size())) + block;
}
// 203.0.113.7:51000 to 192.0.2.1:2323.
const std::string TCP4_BLOCK = std::string("\xCB\x00\x71\x07\xC0\x00\x02\x01", 8) + be16(51000) + be16(2323);
// Both addresses come before both ports, 16 + 16 + 2 + 2 = 36 bytes. Source and destination differ
// only in their last byte, ::7 against ::1, so a reader that took the wrong one would show it.
std::string tcp6_block() {
  std::string source(16, '\0'), destination(16, '\0');
  source[0] = '\x20', source[1] = '\x01', source[2] = '\x0d', source[3] = '\xb8', source[15] = '\x07';
  destination = source;
  destination[15] = '\x01';
  return source + destination + be16(51000) + be16(2323);
}
// One type byte, two length bytes, then the value: tlv(0x01, "h2") is 01 00 02 68 32. The length
// leaves out the three bytes before the value, so an empty value still makes three bytes.
std::string tlv(int type, const std::string& value) { return char(type) + be16(unsigned(value.size())) + value; }

// The source is compared only when the state is done, where "" means a good header that gives no
// caller address.
struct Case {
  const char* name;
  std::string bytes;   // the header, or what comes in its place
  State state;         // once all of it is read
  std::string source;  // when done
};

// Good headers come first, then the refused and the unfinished. A header cut short is more while
// its bytes could still grow into a good one: 9 bytes of the signature are more, but a wrong 12th
// byte is bad at once. The v2 header cut to 22 bytes has 6 of its block's 12. LOCAL with an
// address block is done with an empty source, so the block's address must not be reported. The
// oversized v2 block has a true length, 12 + 3 + 2000 = 2015, and is refused for its size.
std::vector<Case> cases() {
  return {
      {.name = "v1 TCP4", .bytes = "PROXY TCP4 203.0.113.7 192.0.2.1 51000 2323\r\n", .state = State::done,
       .source = "203.0.113.7:51000"},
      {.name = "v1 TCP6", .bytes = "PROXY TCP6 2001:db8::7 2001:db8::1 51000 2323\r\n", .state = State::done,
       .source = "[2001:db8::7]:51000"},
      {.name = "v1 UNKNOWN", .bytes = "PROXY UNKNOWN\r\n", .state = State::done, .source = ""},
      {.name = "v1 UNKNOWN with addresses", .bytes = "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", .state = State::done, .source = ""},
      {.name = "v1 port 0 and 65535", .bytes = "PROXY TCP4 10.0.0.1 10.0.0.2 0 65535\r\n", .state = State::done,
       .source = "10.0.0.1:0"},
      {.name = "v2 TCP4", .bytes = v2(0x21, 0x11, TCP4_BLOCK), .state = State::done, .source = "203.0.113.7:51000"},
      {.name = "v2 TCP4 with TLVs",
       .bytes = v2(0x21, 0x11, TCP4_BLOCK + tlv(0x01, "h2") + tlv(0x05, std::string(64, 'u')) + tlv(0x04, "")),
       .state = State::done, .source = "203.0.113.7:51000"},
      {.name = "v2 TCP6", .bytes = v2(0x21, 0x21, tcp6_block()), .state = State::done, .source = "[2001:db8::7]:51000"},
      {.name = "v2 LOCAL, a health check", .bytes = v2(0x20, 0x00, ""), .state = State::done, .source = ""},
      {.name = "v2 LOCAL with a block", .bytes = v2(0x20, 0x11, TCP4_BLOCK), .state = State::done, .source = ""},
      {.name = "v2 UNSPEC", .bytes = v2(0x21, 0x00, tlv(0x05, "id")), .state = State::done, .source = ""},

      {.name = "telnet bytes", .bytes = "\xff\xfc\x1f\xff\xfc\x18 and some more", .state = State::bad, .source = ""},
      {.name = "an HTTP request", .bytes = "GET / HTTP/1.1\r\nHost: x\r\n\r\n", .state = State::bad, .source = ""},
      {.name = "v1 in lower case", .bytes = "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 unknown protocol", .bytes = "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 an IPv6 address as TCP4", .bytes = "PROXY TCP4 ::1 5.6.7.8 1 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 a name for an address", .bytes = "PROXY TCP4 localhost 5.6.7.8 1 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 port past 65535", .bytes = "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 port with a leading zero", .bytes = "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 two blanks", .bytes = "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", .state = State::bad, .source = ""},
      {.name = "v1 a field short", .bytes = "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", .state = State::bad, .source = ""},
      {.name = "v1 a field over", .bytes = "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 3\r\n", .state = State::bad, .source = ""},
      {.name = "v1 a control byte", .bytes = "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\t\r\n", .state = State::bad, .source = ""},
      {.name = "v1 oversized", .bytes = "PROXY UNKNOWN " + std::string(120, 'x') + "\r\n", .state = State::bad, .source = ""},
      {.name = "v1 ended by LF alone, then data", .bytes = "PROXY UNKNOWN\nhello" + std::string(100, 'y'),
       .state = State::bad, .source = ""},
      {.name = "v1 truncated", .bytes = "PROXY TCP4 203.0.113.7 192.0", .state = State::more, .source = ""},
      {.name = "v2 version 1", .bytes = v2(0x11, 0x11, TCP4_BLOCK), .state = State::bad, .source = ""},
      {.name = "v2 unknown command", .bytes = v2(0x22, 0x11, TCP4_BLOCK), .state = State::bad, .source = ""},
      {.name = "v2 unknown family", .bytes = v2(0x21, 0x41, TCP4_BLOCK), .state = State::bad, .source = ""},
      {.name = "v2 TCP4 block too short", .bytes = v2(0x21, 0x11, TCP4_BLOCK.substr(0, 8)), .state = State::bad, .source = ""},
      {.name = "v2 TLV cut short", .bytes = v2(0x21, 0x11, TCP4_BLOCK + tlv(0x01, "h2").substr(0, 4)),
       .state = State::bad, .source = ""},
      {.name = "v2 TLV header cut short", .bytes = v2(0x21, 0x11, TCP4_BLOCK + "\x01\x00"), .state = State::bad, .source = ""},
      {.name = "v2 oversized", .bytes = v2(0x21, 0x11, TCP4_BLOCK + tlv(0xE0, std::string(2000, 'z'))),
       .state = State::bad, .source = ""},
      {.name = "v2 truncated block", .bytes = v2(0x21, 0x11, TCP4_BLOCK).substr(0, 22), .state = State::more, .source = ""},
      {.name = "v2 truncated signature", .bytes = V2_SIGNATURE.substr(0, 9), .state = State::more, .source = ""},
      {.name = "v2 signature wrong in its last byte", .bytes = V2_SIGNATURE.substr(0, 11) + "X" + std::string(20, 'a'),
       .state = State::bad, .source = ""},
  };
}

// Reads `bytes` as the server reads a socket: at most wanted() at a time,
// and at most `chunk` as one read. How many were taken is returned.
size_t read_all(ProxyReader& reader, const std::string& bytes, size_t chunk) {
  size_t at = 0;
  // The loop ends when the reader decides, done or bad, or when the bytes run out, which leaves a
  // truncated header in the state more.
  while (reader.state() == State::more && at < bytes.size()) {
    // The reader's own wish has to bound each read: with a larger one, the caller's bytes behind
    // the header would be taken from the socket along with it.
    size_t n = std::min({reader.wanted(), chunk, bytes.size() - at});
    // A reader that still says more but wants nothing would keep this loop going for ever; the
    // failure is recorded here and the break below ends it.
    EXPECT_GT(n, 0u);
    if (n == 0) break;
    reader.feed(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
    at += n;
  }
  return at;
}

TEST(ProxyHeader, EachHeaderReadsTheSameWholeOrAByteAtATimeAndNoFurtherThanItsEnd) {
  const std::string caller_data = "\xff\xfd\x03 the caller's first bytes";
  for (const Case& c : cases()) {
    // Reads of one byte stop at each place within a header, and reads of at most seven fall across
    // its fields.
    for (size_t chunk : {size_t(1), size_t(7), serve::PROXY_HEADER_MAX}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      ProxyReader reader;
      // Extra bytes follow only a good header. Behind a truncated one they would count as its
      // continuation and could change the state from more.
      size_t taken = read_all(reader, c.bytes + (c.state == State::done ? caller_data : ""), chunk);
      EXPECT_EQ(reader.state(), c.state) << reader.why();
      if (c.state == State::done) {
        EXPECT_EQ(taken, c.bytes.size());
        EXPECT_EQ(reader.source(), c.source);
        // Once done, the reader must ask for nothing, or a server that reads by wanted() would go
        // on into the caller's data.
        EXPECT_EQ(reader.wanted(), 0u);
      }
      if (c.state == State::bad) {
        // A refusal has to carry a reason.
        EXPECT_FALSE(reader.why().empty());
      }
    }
  }
}

}  // namespace
