// INT 16h over the keystroke ring, and the idle-sensitive keystroke test,
// seen on the virtual clock: time moves only while the machine waits.
#include <gtest/gtest.h>

#include <string>

#include "host/clock.h"
#include "pc/machine.h"
#include "support/console_fixture.h"
#include "support/virtual_clock.h"

namespace {

pc::Regs int16(uint16_t ax, uint16_t cx = 0) {
  pc::Regs r;
  r.ax = ax;
  r.cx = cx;
  pc::interrupt(0x16, r);
  return r;
}

bool zero(const pc::Regs& r) { return (r.flags & pc::FLAG_ZERO) != 0; }

// A console whose one key arrives at a given time.
class LateKeyConsole : public FakeConsole {
 public:
  bool read_key(uint16_t* key) override {
    if (sent || host::monotonic_us() < at_us) return false;
    sent = true;
    *key = 0x1C0D;
    return true;
  }
  int64_t at_us = 0;
  bool sent = false;
};

class KeyboardTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(clock_.running());
    ConsoleTest::SetUp();
  }
  VirtualClock clock_;
};

TEST_F(KeyboardTest, TestAnswersWithoutTakingTheKey) {
  EXPECT_TRUE(zero(int16(0x0100)));
  console.keys.push_back(0x3F00);
  pc::idle(0);
  pc::Regs r = int16(0x0100);
  EXPECT_FALSE(zero(r));
  EXPECT_EQ(r.ax, 0x3F00);
  EXPECT_EQ(int16(0x0000).ax, 0x3F00);
  EXPECT_TRUE(zero(int16(0x0100)));
}

TEST_F(KeyboardTest, PollingWithoutKeysWaitsAndAKeyEndsItAtOnce) {
  int64_t start = host::monotonic_us();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(zero(int16(0x0100)));
  EXPECT_EQ(host::monotonic_us(), start);  // the first misses do not wait
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(zero(int16(0x0100)));
  int64_t waited = host::monotonic_us() - start;
  EXPECT_GE(waited, 10 * 1000);  // a few milliseconds for each later miss
  EXPECT_LE(waited, 10 * 10 * 1000);
  console.keys.push_back(0x1E61);
  pc::idle(0);
  int64_t before = host::monotonic_us();
  EXPECT_FALSE(zero(int16(0x0100)));
  EXPECT_EQ(host::monotonic_us(), before);
}

TEST_F(KeyboardTest, ReadWaitsForTheKey) {
  LateKeyConsole late;
  late.at_us = host::monotonic_us() + 300'000;
  host::set_console(&late);
  pc::Regs r = int16(0x0000);
  EXPECT_EQ(r.ax, 0x1C0D);
  EXPECT_GE(host::monotonic_us(), late.at_us);
  host::set_console(&console);
}

TEST_F(KeyboardTest, StoredKeysFillTheRingToFifteen) {
  for (int i = 0; i < 15; ++i) EXPECT_EQ(int16(0x0500, uint16_t(0x1000 + i)).al(), 0) << i;
  EXPECT_EQ(int16(0x0500, 0x2000).al(), 1);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(int16(0x0000).ax, 0x1000 + i);
  EXPECT_TRUE(zero(int16(0x0100)));
}

}  // namespace
