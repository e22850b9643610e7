// The caller's keys: a key's sequence is one key (a NUL) however it is cut
// between reads, a lone ESC is a key after the short wait, and every other
// byte is as typed, DEL as Backspace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/line/caller_keys.h"
#include "support/fake_line.h"

namespace {

using host::CallerKeys;

// Reads everything there is now, `room` keys at a time.
std::string read_now(CallerKeys& keys, FakeLine& line, int64_t now_us, size_t room = 16) {
  std::string got;
  uint8_t buf[64];
  for (int i = 0; i < 1000; ++i) {
    size_t n = keys.read(line, buf, room, now_us);
    got.append(reinterpret_cast<char*>(buf), n);
    if (n == 0 && line.incoming.empty()) break;
  }
  return got;
}

void give(FakeLine& line, const std::string& bytes) { line.give(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

TEST(CallerKeys, AKeysSequenceIsOneKeyWhereverItIsCut) {
  struct Case {
    const char* what;
    std::string sent, keys;
  } cases[] = {
      {.what = "cursor up", .sent = "1\x1b[A2", .keys = std::string("1\0" "2", 3)},
      {.what = "an application-mode cursor key", .sent = "\x1bOA", .keys = std::string(1, '\0')},
      {.what = "F1", .sent = "\x1bOP", .keys = std::string(1, '\0')},
      {.what = "F5", .sent = "\x1b[15~x", .keys = std::string("\0x", 2)},
      {.what = "Ctrl and Up", .sent = "\x1b[1;5A", .keys = std::string(1, '\0')},
      {.what = "Shift and F1, older form", .sent = "\x1bO2P", .keys = std::string(1, '\0')},
      {.what = "two keys at once", .sent = "\x1b[B\x1b[D", .keys = std::string(2, '\0')},
      {.what = "Escape and a letter are two keys", .sent = "\x1bx", .keys = "\x1bx"},
      {.what = "Escape before a key", .sent = "\x1b\x1b[C", .keys = std::string("\x1b\0", 2)},
      {.what = "a sequence cut by a line end", .sent = "\x1b[1\r", .keys = "\x1b[1\r"},
      {.what = "a control string is no key", .sent = "\x1b]0;x\x07", .keys = "\x1b]0;x\x07"},
      {.what = "DEL is Backspace", .sent = "a\x7f" "b", .keys = "a\x08" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t cut = 0; cut <= c.sent.size(); ++cut) {
      SCOPED_TRACE(cut);
      CallerKeys keys;
      FakeLine line;
      give(line, c.sent.substr(0, cut));
      std::string got = read_now(keys, line, 0);
      give(line, c.sent.substr(cut));
      got += read_now(keys, line, 50'000);
      EXPECT_EQ(got, c.keys);
      EXPECT_EQ(keys.wait_limit_ms(50'000), -1);
    }
  }
}

TEST(CallerKeys, ALoneEscapeIsAKeyAfterTheShortWaitWithWhatCameBeforeIt) {
  CallerKeys keys;
  FakeLine line;
  give(line, "ok\x1b");
  EXPECT_EQ(read_now(keys, line, 1'000'000), "");
  // The reader must come back by the end of the wait, though nothing comes.
  EXPECT_EQ(keys.wait_limit_ms(1'000'000), 100);
  EXPECT_EQ(keys.wait_limit_ms(1'060'000), 40);
  EXPECT_EQ(read_now(keys, line, 1'099'000), "");
  EXPECT_EQ(read_now(keys, line, 1'100'000), "ok\x1b");
  EXPECT_EQ(keys.wait_limit_ms(1'100'000), -1);
  // So is the start of a sequence that never goes on.
  give(line, "\x1b[1;");
  EXPECT_EQ(read_now(keys, line, 2'000'000), "");
  EXPECT_EQ(read_now(keys, line, 2'100'000), "\x1b[1;");
}

TEST(CallerKeys, KeysNotTakenWaitAndNoInputGrowsThemWithoutBound) {
  CallerKeys keys;
  FakeLine line;
  // One key at a time, as a UART without a FIFO takes them.
  give(line, "ab\x1b[Acd");
  EXPECT_EQ(read_now(keys, line, 0, 1), std::string("ab\0cd", 5));
  EXPECT_EQ(keys.wait_limit_ms(0), -1);
  // A key's rest is read while the keys before it wait, though the reader
  // now takes fewer than wait.
  give(line, "abcdefghijklmno\x1b");
  EXPECT_EQ(read_now(keys, line, 0, 16), "");
  give(line, "[A");
  EXPECT_EQ(read_now(keys, line, 0, 4), std::string("abcdefghijklmno\0", 16));
  // A sequence longer than any key's goes on as it came.
  std::string endless = "\x1b[" + std::string(10'000, '1');
  give(line, endless);
  EXPECT_TRUE(read_now(keys, line, 0) == endless);
  // A caller who keeps sending with an ESC at the end of every piece still
  // gets the keys through: the line is not read past what is waiting.
  CallerKeys held;
  FakeLine busy;
  for (int i = 0; i < 1000; ++i) give(busy, "x\x1b");
  std::string got;
  uint8_t buf[16];
  for (int64_t t = 0; t < 100'000'000 && !busy.incoming.empty(); t += 150'000) {
    size_t n = held.read(busy, buf, sizeof buf, t);
    got.append(reinterpret_cast<char*>(buf), n);
    EXPECT_LE(busy.incoming.size() + got.size(), 2000u);
  }
  got += read_now(held, busy, 200'000'000);
  EXPECT_EQ(got.size(), 2000u);
}

}  // namespace
