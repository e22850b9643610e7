// The receive ring: filled by the interrupt handler, read by the main flow.
#include <gtest/gtest.h>

#include <deque>

#include "hw/bios_calls.h"
#include "support/bios_keys.h"
#include "support/machine_calls.h"
#include "support/serial_fixture.h"

namespace {

// Sends bytes through the modelled line and the interrupt handler into the receive ring, then
// reads them back to check order, capacity, overflow, flushing and peeking. SetUp leaves COM1
// open, receive() returns after the bytes have been delivered, and read_all() empties the ring.
// The ring keeps at most 1199 bytes and drops the oldest when another arrives.
class SerialRing : public SerialFixture {
 protected:
  void SetUp() override {
    SerialFixture::SetUp();
    attach(&line);
    open_com1();
    ASSERT_TRUE(serial_port.is_open);
  }

  void receive(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(uint8_t(first + i));
    line.give(bytes);
    ASSERT_TRUE(deliver_all());
  }

  std::vector<uint8_t> read_all() {
    std::vector<uint8_t> got;
    // The result is wider than a byte, so a received FFh is 255 and cannot be taken for the -1 of
    // an empty ring.
    for (int16_t b; (b = serial_receive_byte()) >= 0;) got.push_back(uint8_t(b));
    return got;
  }

  bool pointers_in_ring() const {
    // rx_end is one past the block, so a pointer equal to it has failed to wrap.
    auto inside = [&](uint8_t* p) { return p >= serial_port.rx_start && p < serial_port.rx_end; };
    return inside(serial_port.rx_head) && inside(serial_port.rx_tail);
  }
};

TEST_F(SerialRing, Holds1199Bytes) {
  receive(1199, 0);
  std::vector<uint8_t> got = read_all();
  ASSERT_EQ(got.size(), 1199u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], uint8_t(i));
}

TEST_F(SerialRing, The1200thBytePushesOutTheOldest) {
  receive(1200, 0);
  std::vector<uint8_t> got = read_all();
  ASSERT_EQ(got.size(), 1199u);
  EXPECT_EQ(got.front(), 1);
  // Values repeat every 256 bytes: 1199 - 4 * 256 = 175.
  EXPECT_EQ(got.back(), uint8_t(1199));
}

// Reads and overflows mixed at every phase of the ring: the bytes read are
// exactly those a ring that drops its oldest on overflow would give, none
// twice, and neither pointer leaves the block.
TEST_F(SerialRing, ReaderAndOverflowNeverReadAByteTwice) {
  std::deque<uint8_t> model;
  // A fixed seed makes a failing round repeat exactly.
  uint32_t seed = 12345;
  auto next_random = [&](uint32_t limit) {
    seed = seed * 1103515245u + 12345u;
    // The high half is used because the low bits of such a generator repeat after short periods.
    return (seed >> 16) % limit;
  };
  uint8_t counter = 0;
  for (int round = 0; round < 300; ++round) {
    // Every fiftieth round may feed up to 1499 bytes, enough to overflow even an empty ring; the
    // others feed at most 59.
    size_t feed = next_random(round % 50 == 0 ? 1500 : 60);
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < feed; ++i) {
      bytes.push_back(counter);
      model.push_back(counter++);
      if (model.size() > 1199) model.pop_front();
    }
    line.give(bytes);
    ASSERT_TRUE(deliver_all());
    size_t reads = next_random(60);
    for (size_t i = 0; i < reads; ++i) {
      int16_t b = serial_receive_byte();
      if (model.empty()) {
        ASSERT_EQ(b, -1);
        break;
      }
      ASSERT_EQ(b, model.front()) << "round " << round;
      model.pop_front();
      ASSERT_TRUE(pointers_in_ring());
    }
  }
  // Reading must not leave interrupts off, or the handler would never fill the ring again.
  EXPECT_TRUE(pc::interrupts_enabled());
}

TEST_F(SerialRing, FlushDiscardsEverythingReceived) {
  receive(30, 'a');
  serial_flush_rx();
  EXPECT_TRUE(serial_rx_empty());
  EXPECT_EQ(serial_port.rx_head, serial_port.rx_start);
  receive(1, 'z');
  EXPECT_EQ(serial_receive_byte(), 'z');
}

TEST_F(SerialRing, PeekKeyShowsTheOldestByteWithoutTakingIt) {
  EXPECT_EQ(peek_key(), 0);
  receive(2, 'p');
  EXPECT_EQ(peek_key(), 'p');
  EXPECT_EQ(serial_receive_byte(), 'p');
  EXPECT_EQ(peek_key(), 'q');
  serial_receive_byte();
  receive(1, 0);  // a received NUL reads as nothing
  EXPECT_EQ(peek_key(), 0);
  // A peek of 0 is therefore no proof of an empty ring; serial_rx_empty tells the two apart.
  EXPECT_FALSE(serial_rx_empty());
}

TEST_F(SerialRing, PeekKeyPrefersTheLocalKeyboardEvenForAnExtendedKey) {
  receive(1, 'r');
  bios::store_key(bios_keys::KEY_F1);
  // F1 has ASCII code 0, and that zero is returned although 'r' waits in the ring.
  EXPECT_EQ(peek_key(), 0);
  bios_call::read_key();
  bios::store_key(bios_keys::KEY_A);
  EXPECT_EQ(peek_key(), 'a');
}

}  // namespace
