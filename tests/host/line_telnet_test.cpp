// The telnet filter: negotiation, IAC doubling, commands and CR NUL taken
// out, data bytes kept; over a socketpair and over a connection that takes
// a few bytes at a time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/line/line.h"
#include "host/line/line_backends.h"
#include "host/line/telnet.h"
#include "support/fake_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, NOP = 241, GA = 249;
constexpr uint8_t SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, ECHO_OPT = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34;

const Bytes OPENING = {IAC, WILL, ECHO_OPT, IAC, WILL, SGA, IAC, WILL, BINARY, IAC, DO, BINARY};

TEST(TelnetCodec, DecodesDataAndAnswersNegotiation) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes data;
    Bytes reply;
  };
  const Case cases[] = {
      {"doubled IAC is one data byte", {'x', IAC, IAC, 'y'}, {'x', 0xFF, 'y'}, {}},
      {"commands carry no data", {'a', IAC, NOP, 'b', IAC, GA}, {'a', 'b'}, {}},
      {"CR NUL is a bare CR", {'\r', 0, 'z'}, {'\r', 'z'}, {}},
      {"CR LF stays CR LF", {'\r', '\n'}, {'\r', '\n'}, {}},
      {"a NUL elsewhere is data", {'a', 0, 'b'}, {'a', 0, 'b'}, {}},
      {"unknown option refused", {IAC, WILL, LINEMODE, 'k'}, {'k'}, {IAC, DONT, LINEMODE}},
      {"asked to suppress go-ahead", {IAC, DO, SGA}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::TelnetCodec codec;
    Bytes opening, data, reply;
    codec.start(opening);
    EXPECT_EQ(opening, OPENING);
    codec.decode(c.in.data(), c.in.size(), data, reply);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(reply, c.reply);
  }
}

// Where the door is the telnet server and asks, it also asks for the window
// size and the terminal type, and reads them from the client's answers
// however they are split; a size or type out of form is not taken.
TEST(TelnetCodec, AsksForAndReadsTheWindowSizeAndTerminalType) {
  host::TelnetCodec codec;
  Bytes opening, data, reply;
  codec.start(opening, true);
  Bytes asked = OPENING;
  asked.insert(asked.end(), {IAC, DO, NAWS, IAC, DO, TTYPE});
  EXPECT_EQ(opening, asked);

  Bytes in = {IAC, WILL, NAWS, IAC, SB, NAWS, 0, 132, 0, 50, IAC, SE, IAC, WILL, TTYPE, 'k'};
  for (uint8_t b : in) codec.decode(&b, 1, data, reply);
  EXPECT_EQ(data, Bytes{'k'});
  EXPECT_EQ(reply, Bytes({IAC, SB, TTYPE, 1, IAC, SE})) << "asks for the type once the client will tell it";
  EXPECT_EQ(codec.window_columns(), 132);
  EXPECT_EQ(codec.window_rows(), 50);

  Bytes type = {IAC, SB, TTYPE, 0, 'X', 'T', 'E', 'R', 'M', IAC, SE};
  codec.decode(type.data(), type.size(), data, reply);
  EXPECT_EQ(codec.terminal_type(), "XTERM");
  // A window of 255 columns travels with its 0xFF doubled.
  Bytes wide = {IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE};
  codec.decode(wide.data(), wide.size(), data, reply);
  EXPECT_EQ(codec.window_columns(), 255);
  EXPECT_EQ(codec.window_rows(), 24);

  Bytes odd = {IAC, SB, TTYPE, 0, 'a', 0x1B, 'b', IAC, SE, IAC, SB, NAWS, 1, 2, 3, IAC, SE};
  codec.decode(odd.data(), odd.size(), data, reply);
  EXPECT_EQ(codec.terminal_type(), "XTERM");
  EXPECT_EQ(codec.window_columns(), 255);
  EXPECT_EQ(data, Bytes{'k'});
}

// A server that waits for the client's window and type before handing the
// connection on needs to know when the client will tell neither.
TEST(TelnetCodec, AClientsRefusalToTellItsWindowOrTypeIsKnown) {
  host::TelnetCodec codec;
  Bytes opening, data, reply;
  codec.start(opening, true);
  EXPECT_FALSE(codec.refused_size());
  EXPECT_FALSE(codec.refused_type());
  Bytes in = {IAC, WONT, NAWS, IAC, WONT};
  codec.decode(in.data(), in.size(), data, reply);
  EXPECT_TRUE(codec.refused_size());
  EXPECT_FALSE(codec.refused_type());
  uint8_t last = TTYPE;
  codec.decode(&last, 1, data, reply);
  EXPECT_TRUE(codec.refused_type());
  EXPECT_TRUE(data.empty());
}

TEST(TelnetCodec, SequencesSplitAcrossReadsAndBinaryKeepsNul) {
  host::TelnetCodec codec;
  Bytes out, data, reply;
  codec.start(out);
  for (uint8_t b : Bytes{'1', IAC, IAC, '\r', 0, IAC, NOP, '2'}) codec.decode(&b, 1, data, reply);
  EXPECT_EQ(data, Bytes({'1', 0xFF, '\r', '2'}));
  // Once the client sends binary, a NUL after CR is a data byte.
  data.clear();
  Bytes in = {IAC, WILL, BINARY, '\r', 0};
  codec.decode(in.data(), in.size(), data, reply);
  EXPECT_TRUE(codec.peer_binary());
  EXPECT_EQ(data, Bytes({'\r', 0}));
  // And back to the network virtual terminal.
  data.clear();
  in = {IAC, WONT, BINARY, '\r', 0};
  codec.decode(in.data(), in.size(), data, reply);
  EXPECT_FALSE(codec.peer_binary());
  EXPECT_EQ(data, Bytes({'\r'}));
}

TEST(TelnetCodec, EncodingDoublesIac) {
  host::TelnetCodec codec;
  Bytes out;
  Bytes in = {'A', 0xFF, 'B', 0xFF, 0xFF};
  codec.encode(in.data(), in.size(), out);
  EXPECT_EQ(out, Bytes({'A', IAC, IAC, 'B', IAC, IAC, IAC, IAC}));
}

std::vector<uint8_t> read_fd(int fd, size_t want) {
  std::vector<uint8_t> got;
  uint8_t buf[512];
  for (int i = 0; i < 200 && got.size() < want; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// On a socket the board hands over, the board has negotiated: the door
// opens no negotiation of its own, and answers, decodes and encodes as ever.
TEST(TelnetLine, OverASocketpair) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string error;
  std::unique_ptr<host::Line> line(host::open_line("fd:" + std::to_string(sv[0]) + ",telnet", &error));
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(line->read_fd(), sv[0]);  // the raw connection, for a relay
  EXPECT_TRUE(line->framed());

  uint8_t buf[64];
  EXPECT_EQ(line->read(buf, sizeof buf), 0u);
  pollfd quiet{sv[1], POLLIN, 0};
  EXPECT_EQ(poll(&quiet, 1, 50), 0) << "no opening negotiation";

  Bytes out = {'A', 0xFF, 'B'};
  ASSERT_EQ(line->write(out.data(), out.size()), 3u);
  EXPECT_EQ(read_fd(sv[1], 4), Bytes({'A', IAC, IAC, 'B'}));

  Bytes in = {'x', IAC, IAC, 'y', IAC, NOP, '\r', 0, 'z', '\r', '\n', IAC, WILL, LINEMODE};
  ASSERT_EQ(::write(sv[1], in.data(), in.size()), ssize_t(in.size()));
  Bytes got;
  for (int i = 0; i < 200 && got.size() < 7; ++i) {
    pollfd p{sv[0], POLLIN, 0};
    poll(&p, 1, 10);
    size_t n = line->read(buf, sizeof buf);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, Bytes({'x', 0xFF, 'y', '\r', 'z', '\r', '\n'}));
  EXPECT_EQ(read_fd(sv[1], 3), Bytes({IAC, DONT, LINEMODE}));

  close(sv[1]);
  line->read(buf, sizeof buf);
  EXPECT_FALSE(line->carrier());
  line.reset();
  close(sv[0]);
}

// A connection that takes three bytes at a time, cutting doubled IACs in
// half: every data byte arrives once, in order.
TEST(TelnetLine, PartialWritesKeepEveryByteInOrder) {
  auto* inner = new FakeLine;
  host::TelnetLine line(inner);
  Bytes data;
  // Runs without an IAC between them, which go out as they are.
  for (int i = 0; i < 300; ++i) data.push_back(i % 30 < 3 ? 0xFF : uint8_t(i));
  size_t at = 0;
  for (int guard = 0; guard < 10000 && at < data.size(); ++guard) {
    inner->accept = 3;
    at += line.write(data.data() + at, data.size() - at);
  }
  ASSERT_EQ(at, data.size());
  inner->accept = std::numeric_limits<size_t>::max();
  line.write(nullptr, 0);  // what was held back goes out

  host::TelnetCodec peer;
  Bytes opening, decoded, reply;
  peer.decode(inner->sent.data(), inner->sent.size(), decoded, reply);
  EXPECT_EQ(decoded, data);
}

// A caller who flips an option over and over and never reads: the answers
// waiting for it stay within their bound, the door's own output waits behind
// them as before, and once the caller reads again it is answered again.
TEST(TelnetLine, AnswersACallerLeavesUnreadAreBounded) {
  auto* inner = new FakeLine;
  host::TelnetLine line(inner);
  inner->accept = 0;
  Bytes flips;
  for (int i = 0; i < 1000; ++i) flips.insert(flips.end(), {IAC, DONT, ECHO_OPT, IAC, DO, ECHO_OPT});
  uint8_t buf[4096];
  for (int round = 0; round < 200; ++round) {
    inner->give(flips);
    while (!inner->incoming.empty()) EXPECT_EQ(line.read(buf, sizeof buf), 0u);
  }
  Bytes text = {'o', 'k'};
  EXPECT_EQ(line.write(text.data(), text.size()), 0u);  // behind the answers

  inner->accept = std::numeric_limits<size_t>::max();
  line.read(buf, sizeof buf);
  EXPECT_LE(inner->sent.size(), host::TelnetCodec::MAX_QUEUED_ANSWERS + OPENING.size());
  EXPECT_GT(inner->sent.size(), host::TelnetCodec::MAX_QUEUED_ANSWERS / 2);
  ASSERT_EQ(line.write(text.data(), text.size()), 2u);
  EXPECT_EQ(Bytes(inner->sent.end() - 2, inner->sent.end()), text);

  inner->sent.clear();
  inner->give({IAC, WILL, LINEMODE});
  line.read(buf, sizeof buf);
  EXPECT_EQ(inner->sent, Bytes({IAC, DONT, LINEMODE}));
}

// A subnegotiation longer than any buffer, fed in pieces: none of its bytes
// reach the door as data, and what follows its end does.
TEST(TelnetCodec, OverlongSubnegotiationNeverBecomesData) {
  constexpr uint8_t SB = 250, SE = 240;
  Bytes in = {'a', IAC, SB, 99};
  in.insert(in.end(), 20000, 'x');
  in.insert(in.end(), {IAC, IAC, 'y', IAC, SE, 'b'});
  host::TelnetCodec codec;
  Bytes opening, data, reply;
  codec.start(opening);
  for (size_t at = 0; at < in.size(); at += 1000)
    codec.decode(in.data() + at, std::min<size_t>(1000, in.size() - at), data, reply);
  EXPECT_EQ(data, Bytes({'a', 'b'}));
  EXPECT_EQ(reply, Bytes{});
}

// A caller who announces a compressed stream (IAC SB COMPRESS2 IAC SE) and
// then sends one: the door never offered compression, so the bytes stay what
// they are on the wire, and a read never hands over more than it was asked.
TEST(TelnetLine, CallerCannotSwitchOnCompressedInput) {
  constexpr uint8_t SB = 250, SE = 240, COMPRESS2 = 86;
  // 4096 'A's, deflated.
  const Bytes deflated = {0x78, 0xda, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0x00, 0xc2, 0xa0, 0x6c, 0xef, 0x5f,
                          0xca, 0x1e, 0x0e, 0x28, 0x00, 0x00, 0x00, 0xe0, 0xdd, 0x00, 0xff, 0xad, 0x10, 0x3d};
  auto* inner = new FakeLine;
  host::TelnetLine line(inner);
  inner->give({'a', IAC, SB, COMPRESS2, IAC, SE});
  inner->give(deflated);
  inner->give({'z'});

  Bytes got;
  uint8_t buf[64 + 16];
  for (int guard = 0; guard < 100 && !inner->incoming.empty(); ++guard) {
    std::fill(std::begin(buf), std::end(buf), uint8_t(0xEE));
    size_t n = line.read(buf, 64);
    ASSERT_LE(n, 64u);
    EXPECT_EQ(buf[64], 0xEE) << "written past the buffer";
    got.insert(got.end(), buf, buf + n);
  }
  // The deflated bytes read as telnet: CR NUL loses its NUL, IAC 0xAD is a command.
  const Bytes want = {'a',  0x78, 0xda, 0xed, 0xc1, 0x01, 0x0d, 0x00, 0x00, 0xc2, 0xa0, 0x6c, 0xef, 0x5f,
                      0xca, 0x1e, 0x0e, 0x28, 0x00, 0x00, 0x00, 0xe0, 0xdd, 0x00, 0x10, 0x3d, 'z'};
  EXPECT_EQ(got, want);
}

}  // namespace
