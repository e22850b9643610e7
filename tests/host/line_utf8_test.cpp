// The UTF-8 filter: code page 437 out as UTF-8, UTF-8 in as code page 437,
// characters cut at any point, a connection that takes a few bytes at a
// time, and its place above the telnet protocol.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/line/line.h"
#include "host/line/line_backends.h"
#include "host/line/telnet.h"
#include "support/fake_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Utf8Line, SendsCodePage437AsUtf8) {
  struct Case {
    const char* name;
    Bytes door;
    std::string caller;
  } cases[] = {
      {.name = "ASCII as it is", .door = bytes("Menu 1"), .caller = "Menu 1"},
      {.name = "the controls the PC acts on stay controls",
       .door = {0x1B, '[', '2', 'J', '\r', '\n', 0x07, 0x08, 0x09, 0x0C, 0x00},
       .caller = std::string("\x1b[2J\x1b[H\r\n\x07\x08\x09\x0c\x00", 14)},
      {.name = "the others are the glyphs the PC draws",
       .door = {0x01, 0x06, 0x0B, 0x0E, 0x1A, 0x1F, 0x7F},
       .caller = "☺♠♂♫→▼⌂"},
      {.name = "in a run of text too", .door = bytes("ab\x01" "cdefgh\x7F" "ijklmnop"),
       .caller = "ab☺cdefgh⌂ijklmnop"},
      {.name = "a clear after a false start is homed too",
       .door = bytes("\x1b[\x1b\x1b[2Jx\x1b[2K"),
       .caller = "\x1b[\x1b\x1b[2J\x1b[Hx\x1b[2K"},
      {.name = "a box", .door = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9}, .caller = "┌─┐│└┘"},
      {.name = "double lines and shades", .door = {0xC9, 0xCD, 0xBB, 0xB0, 0xB1, 0xB2, 0xDB}, .caller = "╔═╗░▒▓█"},
      {.name = "letters and signs", .door = {0x80, 0x81, 0x9C, 0xE1, 0xE3, 0xF8, 0xAB}, .caller = "Çü£ßπ°½"},
      {.name = "the last byte is a no-break space", .door = {0xFF}, .caller = "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* inner = new FakeLine;
    host::Utf8Line line(inner);
    EXPECT_EQ(line.write(c.door.data(), c.door.size()), c.door.size());
    EXPECT_EQ(std::string(inner->sent.begin(), inner->sent.end()), c.caller);
  }
}

TEST(Utf8Line, TakesWhatTheCallerTypesAsCodePage437) {
  struct Case {
    const char* name;
    std::string caller;
    Bytes door;
  } cases[] = {
      {.name = "ASCII and controls", .caller = "ab\r\x1b[A\x08\x7f", .door = bytes("ab\r\x1b[A\x08\x7f")},
      {.name = "characters of the code page", .caller = "é£░╬", .door = {0x82, 0x9C, 0xB0, 0xCE}},
      {.name = "a character the code page lacks is nothing", .caller = "a€b😀c", .door = bytes("abc")},
      {.name = "a glyph of the control range is no control", .caller = "☺♥x", .door = bytes("x")},
      {.name = "a lone code page 437 byte is no character", .caller = "\x82x\xFFy", .door = bytes("xy")},
      {.name = "a character cut short is dropped", .caller = "\xC3z\xE2\x94q", .door = bytes("zq")},
      {.name = "overlong forms are no characters", .caller = "\xC0\x81\xE0\x80\xA1\xC1\xBFk", .door = bytes("k")},
      {.name = "surrogates are no characters", .caller = "\xED\xA0\x80s", .door = bytes("s")},
      {.name = "a stray continuation byte", .caller = "\x80\xBFm", .door = bytes("m")},
      {.name = "a C1 control comes as its ESC form", .caller = "\xC2\x9B" "A\xC2\x8FP", .door = bytes("\x1b[A\x1bOP")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* inner = new FakeLine;
    host::Utf8Line line(inner);
    inner->give(bytes(c.caller));
    Bytes got(64);
    got.resize(line.read(got.data(), got.size()));
    EXPECT_EQ(got, c.door);

    // The same bytes split at every point arrive the same.
    for (size_t cut = 1; cut < c.caller.size(); ++cut) {
      auto* split_inner = new FakeLine;
      host::Utf8Line split(split_inner);
      Bytes all;
      for (const std::string& part : {c.caller.substr(0, cut), c.caller.substr(cut)}) {
        split_inner->give(bytes(part));
        Bytes buf(64);
        buf.resize(split.read(buf.data(), buf.size()));
        all.insert(all.end(), buf.begin(), buf.end());
      }
      EXPECT_EQ(all, c.door) << "cut at " << cut;
    }
  }
}

// A connection that takes a few bytes at a time cuts characters in half,
// and one that takes more than a translation's worth cuts the next one: each
// character still arrives whole and in order.
TEST(Utf8Line, PartialWritesKeepEveryCharacterWhole) {
  Bytes door;
  for (int i = 0; i < 6000; ++i) door.push_back(uint8_t(i % 7 == 0 ? 'a' + i % 26 : 0x80 + i % 128));
  for (size_t accept : {size_t(2), size_t(12001)}) {
    SCOPED_TRACE(accept);
    auto* inner = new FakeLine;
    host::Utf8Line line(inner);
    size_t at = 0;
    for (int guard = 0; guard < 20000 && at < door.size(); ++guard) {
      inner->accept = accept;
      at += line.write(door.data() + at, door.size() - at);
    }
    ASSERT_EQ(at, door.size());
    inner->accept = std::numeric_limits<size_t>::max();
    line.write(nullptr, 0);  // what was held back goes out

    auto* peer_inner = new FakeLine;
    host::Utf8Line peer(peer_inner);
    peer_inner->give(inner->sent);
    Bytes back;
    uint8_t buf[100];
    while (!peer_inner->incoming.empty()) {
      size_t n = peer.read(buf, sizeof buf);
      back.insert(back.end(), buf, buf + n);
    }
    EXPECT_EQ(back, door);
  }
}

// Each clear of the screen is followed by the cursor home, however the
// connection cuts the writes, and the bytes are those of one whole write.
TEST(Utf8Line, EveryClearHomesTheCursorThroughPartialWrites) {
  Bytes door;
  for (int i = 0; i < 3000; ++i) {
    if (i % 97 == 0) door.insert(door.end(), {0x1B, '[', '2', 'J'});
    door.push_back(uint8_t(i % 5 == 0 ? 0xB3 : 'a' + i % 26));
  }
  auto* whole_inner = new FakeLine;
  host::Utf8Line whole(whole_inner);
  ASSERT_EQ(whole.write(door.data(), door.size()), door.size());
  std::string sent(whole_inner->sent.begin(), whole_inner->sent.end());
  size_t homes = 0;
  for (size_t at = 0; (at = sent.find("\x1b[2J\x1b[H", at)) != std::string::npos; ++at) ++homes;
  EXPECT_EQ(homes, size_t(3000 / 97 + 1));
  for (size_t accept : {size_t(1), size_t(3), size_t(5)}) {
    SCOPED_TRACE(accept);
    auto* inner = new FakeLine;
    host::Utf8Line line(inner);
    size_t at = 0;
    for (int guard = 0; guard < 100000 && at < door.size(); ++guard) {
      inner->accept = accept;
      at += line.write(door.data() + at, door.size() - at);
    }
    ASSERT_EQ(at, door.size());
    inner->accept = std::numeric_limits<size_t>::max();
    line.write(nullptr, 0);
    EXPECT_EQ(inner->sent, whole_inner->sent);
  }
}

// Text and whole sequences in one write go out as the same bytes as when
// the door writes a byte at a time, wherever the write is cut in two: ASCII
// words and code page 437 letters beside ESC, clears whole and cut, one with
// an intermediate, one too long to keep, false starts and an escape sequence.
TEST(Utf8Line, AWholeWriteSendsWhatByteAtATimeSends) {
  std::string mix = "Menu of the hall\r\n\x1b[0;1;31mABCDEFGHIJKLMNOP\xB0\xB1\xB2\xDB" "abc\x1b[2Jdefghijklmn"
                    "\x1b[2J\x1b[2J\xC9\xCD\xBB\x1b[2 J\x1b[?33h\x1b[12;40H\x1b(B12345678\x1b[\x1b[2J"
                    "\x1b[" + std::string(70, '2') + "J" + "\x1b[2Kxy\x1b\x1b[2J\x1b" "c\x1b[2";
  mix += "J\x1b[0m";
  Bytes door = bytes(mix);
  auto sent_byte_at_a_time = [&] {
    auto* inner = new FakeLine;
    host::Utf8Line line(inner);
    for (uint8_t b : door) EXPECT_EQ(line.write(&b, 1), 1u);
    return inner->sent;
  };
  const Bytes expected = sent_byte_at_a_time();
  std::string shown(expected.begin(), expected.end());
  EXPECT_NE(shown.find("\x1b[2J\x1b[H\x1b[2J\x1b[H"), std::string::npos);
  EXPECT_NE(shown.find("░▒▓█abc"), std::string::npos);
  for (size_t cut = 0; cut <= door.size(); ++cut) {
    SCOPED_TRACE(cut);
    auto* inner = new FakeLine;
    host::Utf8Line line(inner);
    EXPECT_EQ(line.write(door.data(), cut), cut);
    EXPECT_EQ(line.write(door.data() + cut, door.size() - cut), door.size() - cut);
    EXPECT_EQ(inner->sent, expected);
  }
}

// ,utf8 sits above ,telnet in either order: the telnet protocol carries the
// UTF-8 bytes, so a door byte 0xFF is a character, never an IAC.
// A real serial port behind the filter still gets the driver's speed and 8N1.
TEST(Utf8Line, PassesTheSpeedAndFramingToTheLineBelow) {
  auto* inner = new FakeLine;
  host::Utf8Line line(inner);
  line.set_speed(19200);
  line.set_framing({.data_bits = 7, .parity = host::Parity::odd, .stop_bits = 2});
  EXPECT_EQ(inner->speed, 19200u);
  EXPECT_EQ(inner->framing_calls, 1);
  EXPECT_EQ(inner->framing.data_bits, 7);
  EXPECT_EQ(inner->framing.parity, host::Parity::odd);
  EXPECT_EQ(inner->framing.stop_bits, 2);
}

TEST(Utf8Line, AboveTelnetInEitherOrder) {
  for (const char* options : {",telnet,utf8", ",utf8,telnet"}) {
    SCOPED_TRACE(options);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string error;
    std::unique_ptr<host::Line> line(host::open_line("fd:" + std::to_string(sv[0]) + options, &error));
    ASSERT_NE(line, nullptr) << error;
    EXPECT_NE(line->untranslated(), line.get());
    EXPECT_NE(dynamic_cast<host::TelnetLine*>(line->untranslated()), nullptr);

    Bytes out = {0xDA, 0xFF, 'A'};
    ASSERT_EQ(line->write(out.data(), out.size()), out.size());
    host::TelnetCodec peer;
    Bytes raw(256), data, answers;
    pollfd p{sv[1], POLLIN, 0};
    std::string text;
    for (int i = 0; i < 200 && text.find('A') == std::string::npos; ++i) {
      poll(&p, 1, 10);
      ssize_t n = recv(sv[1], raw.data(), raw.size(), MSG_DONTWAIT);
      if (n <= 0) continue;
      data.clear();
      peer.decode(raw.data(), size_t(n), data, answers);
      text.append(data.begin(), data.end());
    }
    EXPECT_EQ(text, "┌\xC2\xA0" "A");

    // The caller's UTF-8, with a doubled IAC that is no part of it.
    Bytes in = {0xC3, 0xA9, 0xFF, 0xFF, 'z'};
    ASSERT_EQ(::write(sv[1], in.data(), in.size()), ssize_t(in.size()));
    Bytes got;
    uint8_t buf[64];
    for (int i = 0; i < 200 && got.size() < 2; ++i) {
      pollfd q{sv[0], POLLIN, 0};
      poll(&q, 1, 10);
      size_t n = line->read(buf, sizeof buf);
      got.insert(got.end(), buf, buf + n);
    }
    EXPECT_EQ(got, Bytes({0x82, 'z'}));
    line.reset();
    close(sv[0]);
    close(sv[1]);
  }
}

}  // namespace
