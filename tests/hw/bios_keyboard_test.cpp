// INT 16h over the keystroke ring, and the idle-sensitive keystroke test,
// seen on the virtual clock: time moves only while the machine waits. Called
// through the drivers' typed BIOS calls.
#include <gtest/gtest.h>

#include <string>

#include "host/console/current_console.h"
#include "host/os/clock.h"
#include "hw/bios_calls.h"
#include "pc/machine.h"
#include "support/bios_keys.h"
#include "support/console_fixture.h"
#include "support/machine_calls.h"
#include "support/virtual_clock.h"

namespace {

using namespace bios_keys;

// A console whose one key arrives at a given time.
class LateKeyConsole : public FakeConsole {
 public:
  bool read_key(uint16_t* key) override {
    if (sent || host::monotonic_us() < at_us) return false;
    sent = true;
    *key = KEY_ENTER;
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
  EXPECT_FALSE(bios::key_waiting());
  console.keys.push_back(KEY_F5);
  pc::idle(0);
  uint16_t key = 0;
  EXPECT_TRUE(bios::key_waiting(&key));
  EXPECT_EQ(key, KEY_F5);
  EXPECT_EQ(bios_call::read_key(), KEY_F5);
  EXPECT_FALSE(bios::key_waiting());
}

TEST_F(KeyboardTest, PollingWithoutKeysWaitsAndAKeyEndsItAtOnce) {
  int64_t start = host::monotonic_us();
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(bios::key_waiting());
  EXPECT_EQ(host::monotonic_us(), start);  // the first misses do not wait
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(bios::key_waiting());
  int64_t waited = host::monotonic_us() - start;
  EXPECT_GE(waited, 10 * 1000);  // a few milliseconds for each later miss
  EXPECT_LE(waited, 10 * 10 * 1000);
  console.keys.push_back(KEY_A);
  pc::idle(0);
  int64_t before = host::monotonic_us();
  EXPECT_TRUE(bios::key_waiting());
  EXPECT_EQ(host::monotonic_us(), before);
}

// A loop that writes to a port between its tests is working: it never
// waits, sees a key at once, and once it stops writing its misses are
// counted from its last working test.
TEST_F(KeyboardTest, ALoopThatWritesBetweenTestsNeverWaits) {
  constexpr uint16_t POST_PORT = 0x80;  // no device: the write is only counted
  int64_t start = host::monotonic_us();
  for (int i = 0; i < 40; ++i) {
    pc::port_out(POST_PORT, uint8_t(i));
    EXPECT_FALSE(bios::key_waiting());
  }
  EXPECT_EQ(host::monotonic_us(), start);
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(bios::key_waiting());
  EXPECT_EQ(host::monotonic_us(), start);  // the misses after the working test
  EXPECT_FALSE(bios::key_waiting());
  EXPECT_GT(host::monotonic_us(), start);  // the eighth in a row waits
  pc::port_out(POST_PORT, 0);
  ASSERT_TRUE(bios::store_key(KEY_F5));
  pc::port_out(POST_PORT, 0);
  uint16_t key = 0;
  EXPECT_TRUE(bios::key_waiting(&key));
  EXPECT_EQ(key, KEY_F5);
}

TEST_F(KeyboardTest, ReadWaitsForTheKey) {
  LateKeyConsole late;
  late.at_us = host::monotonic_us() + 300'000;
  host::set_console(&late);
  EXPECT_EQ(bios_call::read_key(), KEY_ENTER);
  EXPECT_GE(host::monotonic_us(), late.at_us);
  host::set_console(&console);
}

TEST_F(KeyboardTest, StoredKeysFillTheRingToFifteen) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(bios::store_key(uint16_t(0x1000 + i))) << i;
  EXPECT_FALSE(bios::store_key(0x2000));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(bios_call::read_key(), 0x1000 + i);
  EXPECT_FALSE(bios::key_waiting());
}

}  // namespace
