// The driver over real connections: a socketpair peer and a TCP caller.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/serial_fixture.h"

namespace {

uint8_t pattern(size_t i) { return uint8_t((i * 131) ^ (i >> 8)); }

// Reads from a peer socket until `want` bytes came, the sender closed, or
// ten seconds passed. With `wait_for_full`, it first stays away until the
// door has found the connection full: the peer that stopped reading.
void read_peer(int fd, size_t want, std::vector<uint8_t>* got, const CountingLine* wait_for_full) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  if (wait_for_full) {
    while (!wait_for_full->refused && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<uint8_t> buf(65536);
  while (got->size() < want && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got->insert(got->end(), buf.begin(), buf.begin() + n);
  }
}

class SerialLoopback : public SerialFixture {
 protected:
  void TearDown() override {
    SerialFixture::TearDown();
    delete counting;
    delete real;
    if (peer >= 0) close(peer);
  }

  // COM1's line is host::open_line(setting), counted.
  void open_on(const std::string& setting) {
    std::string error;
    real = host::open_line(setting, &error).release();
    ASSERT_NE(real, nullptr) << error;
    counting = new CountingLine(real);
    attach(counting);
    open_com1();
    ASSERT_TRUE(serial_port.is_open);
  }

  void drain_output() {
    ASSERT_TRUE(run_until([&] { return uart->tx_gathered() == 0; }));
  }

  host::Line* real = nullptr;
  CountingLine* counting = nullptr;
  int peer = -1;
};

TEST_F(SerialLoopback, SocketpairPeerBytesReachTheRingThroughTheInterrupt) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  peer = sv[1];
  open_on("fd:" + std::to_string(sv[0]));
  ASSERT_EQ(write(peer, "Q\xFF", 2), 2);
  ASSERT_TRUE(run_until([] { return !serial_rx_empty(); }));
  EXPECT_EQ(serial_receive_byte(), 'Q');
  ASSERT_TRUE(run_until([] { return !serial_rx_empty(); }));
  EXPECT_EQ(serial_receive_byte(), 0xFF);
  EXPECT_EQ(pic.in_service(), 0);  // every entry ended with its EOI

  serial_send_string("hello");
  drain_output();
  char buf[8] = {};
  ASSERT_EQ(read(peer, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");
  close(sv[0]);
}

// A megabyte through serial_send_byte to a TCP caller: whole, in order, and
// handed to the connection in batches.
TEST_F(SerialLoopback, MegabyteOverTcpArrivesWholeInOrderInBatches) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  open_on("tcp-connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  peer = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(peer, 0);

  // A caller's key comes in through the interrupt and the ring.
  ASSERT_EQ(send(peer, "k", 1, 0), 1);
  ASSERT_TRUE(run_until([] { return !serial_rx_empty(); }));
  EXPECT_EQ(serial_receive_byte(), 'k');

  constexpr size_t SIZE = 1 << 20;
  std::vector<uint8_t> got;
  std::thread reader(read_peer, peer, SIZE, &got, nullptr);
  for (size_t i = 0; i < SIZE; ++i) serial_send_byte(pattern(i));
  drain_output();
  reader.join();
  ASSERT_EQ(got.size(), SIZE);
  for (size_t i = 0; i < SIZE; ++i) ASSERT_EQ(got[i], pattern(i)) << "at " << i;
  EXPECT_EQ(counting->bytes_written, long(SIZE));
  // One call per batch, not per byte (16 KiB batches make 64; refused
  // attempts while the caller catches up are few).
  EXPECT_LT(counting->write_calls - counting->refused_calls, 1000);
  EXPECT_LT(counting->write_calls, long(SIZE / 100));
  RecordProperty("write_calls", std::to_string(counting->write_calls));
}

// The caller stops reading: the door waits on clear-to-send, and once the
// caller reads again every byte arrives, in order.
TEST_F(SerialLoopback, PeerThatStopsReadingHoldsTheSenderAndLosesNothing) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int small = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  peer = sv[1];
  open_on("fd:" + std::to_string(sv[0]));
  constexpr size_t SIZE = 256 * 1024;
  std::vector<uint8_t> got;
  std::thread reader(read_peer, peer, SIZE, &got, counting);
  for (size_t i = 0; i < SIZE; ++i) serial_send_byte(pattern(i));
  drain_output();
  reader.join();
  EXPECT_TRUE(counting->refused);
  ASSERT_EQ(got.size(), SIZE);
  for (size_t i = 0; i < SIZE; ++i) ASSERT_EQ(got[i], pattern(i)) << "at " << i;
  close(sv[0]);
}

using SerialLoopbackDeathTest = SerialLoopback;

TEST_F(SerialLoopbackDeathTest, CallerHangingUpIsACarrierLossAtTheNextSend) {
  EXPECT_EXIT(
      {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
        open_on("fd:" + std::to_string(sv[0]));
        close(sv[1]);
        // The end of the connection is seen at the next pump; sending then finds the carrier gone.
        run_until([] {
          serial_send_byte('x');
          return false;
        });
        std::exit(3);
      },
      ::testing::ExitedWithCode(CARRIER_LOST_EXIT), "");
}

}  // namespace
