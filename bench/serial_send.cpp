// Sending to a TCP caller through the serial driver: throughput of
// serial_send_byte, the number of calls that hand bytes to the connection,
// and the time a caller's key takes to reach the door and be echoed.
//
//   bench_serial_send [megabytes] [round_trips]
//
// Exits 1 when a byte is lost or out of order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/caller_port.h"
#include "door/config.h"
#include "door/session.h"
#include "host/line/line.h"
#include "hw/cruntime.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/uart16550.h"

#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the calls that hand bytes to the connection.
struct CountingLine : host::Line {
  explicit CountingLine(host::Line* l) : inner(l) {}
  host::Line* inner;
  long calls = 0, refused = 0, bytes = 0;
  size_t read(uint8_t* buf, size_t max) override { return inner->read(buf, max); }
  // A return of 0 counts as refused, so calls minus refused is the number of writes that moved at
  // least one byte. A partial write adds only the bytes taken, which keeps the bytes-per-call
  // figure honest.
  size_t write(const uint8_t* buf, size_t n) override {
    ++calls;
    size_t k = inner->write(buf, n);
    bytes += long(k);
    if (k == 0) ++refused;
    return k;
  }
  bool carrier() override { return inner->carrier(); }
  int read_fd() override { return inner->read_fd(); }
  int write_fd() override { return inner->write_fd(); }
};

// The byte expected at stream offset i, worked out alike by sender and reader, so no copy of the
// data is kept. The shifted term sets neighbouring 256-byte blocks apart: offset 0 gives 0, offset
// 256 gives 1. The sequence repeats after 65536 bytes.
uint8_t pattern(size_t i) { return uint8_t((i * 131) ^ (i >> 8)); }

int listen_loopback(int* port) {
  uint16_t p = 0;
  int s = listen_on_loopback(&p);
  *port = p;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 16;
  int round_trips = argc > 2 ? std::atoi(argv[2]) : 500;
  size_t total = megabytes << 20;

  int port = 0;
  int listener = listen_loopback(&port);
  if (listener < 0) {
    std::perror("listen");
    return 1;
  }
  std::string error;
  // Connecting before accept works on one thread because the kernel completes the handshake from
  // the listener's queue.
  std::unique_ptr<host::Line> tcp = host::open_line("tcp-connect:127.0.0.1:" + std::to_string(port), &error);
  if (!tcp) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int peer = accept(listener, nullptr, nullptr);
  close(listener);
  int on = 1;
  // Lets the one-byte keys of the round-trip test leave at once instead of waiting for earlier
  // data to be acknowledged.
  setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  pc::reset();
  pc::install_bios();
  pc::install_dos();
  pc::install_keyboard();
  pc::Pic8259 pic;
  pic.install();
  // The wrapper goes between the UART and the connection so that the UART's writes are counted. It
  // only borrows the pointer; tcp keeps ownership.
  CountingLine line(tcp.get());
  pc::Uart16550 uart(0x3F8, 4, &line);
  uart.install();
  reset_door_records();
  caller.port_number = 0;
  caller.dte_rate = 38400;
  caller.minutes_at_start = 60;
  session.start_time = dos_time();
  detect_multitasker();
  open_serial_port();

  // Throughput: the caller reads as fast as it can.
  std::atomic<bool> in_order{true};
  std::atomic<size_t> received{0};
  // The caller must drain the socket while the main thread sends, or the connection fills up and
  // refuses bytes. The 120-second limit and the 100 ms poll let the thread end, and the join
  // return, even if bytes go missing.
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 16);
    size_t at = 0;
    auto end = Clock::now() + std::chrono::seconds(120);
    while (at < total && Clock::now() < end) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = recv(peer, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[size_t(i)] != pattern(at + size_t(i))) in_order = false;
      at += size_t(n);
    }
    // Stored once at the end; the main thread reads it only after the join.
    received = at;
  });
  auto start = Clock::now();
  for (size_t i = 0; i < total; ++i) serial_send_byte(pattern(i));
  while (uart.tx_gathered() > 0) pc::idle(10);
  // The clock stops after this join, so the time covers delivery to the caller and not just
  // queueing.
  reader.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  long handed = line.calls - line.refused;
  std::printf("sent %zu MiB with serial_send_byte in %.3f s: %.1f MiB/s, %.1f ns a byte\n", megabytes, seconds,
              double(megabytes) / seconds, seconds * 1e9 / double(total));
  std::printf("connection calls: %ld (%ld took bytes, %ld refused while the caller caught up), %.0f bytes a call\n",
              line.calls, handed, line.refused, double(line.bytes) / double(std::max(handed, 1L)));
  std::printf("received %zu of %zu bytes, %s\n", received.load(), total, in_order ? "in order" : "OUT OF ORDER");
  // Both checks are needed: a stream cut short is still in order, and a full count can hide
  // swapped bytes.
  bool ok = received == total && in_order;

  // Key round trip: the caller sends a byte, the door's input loop sees it
  // in the ring and echoes it.
  std::vector<double> rtt_us;
  // This thread alone touches rtt_us and ok until the join. A trip that fails or times out leaves
  // without adding a sample, so the final size shows it.
  std::thread echo([&] {
    for (int i = 0; i < round_trips; ++i) {
      uint8_t key = uint8_t('a' + i % 26), back = 0;
      auto t0 = Clock::now();
      if (send(peer, &key, 1, 0) != 1) break;
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1 || recv(peer, &back, 1, 0) != 1) break;
      rtt_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (back != key) ok = false;
    }
  });
  for (int i = 0; i < round_trips; ++i) {
    // Ends the wait if the echo thread has stopped early and no more keys will come.
    auto give_up = Clock::now() + std::chrono::seconds(5);
    while (serial_rx_empty() && Clock::now() < give_up) give_time_slice();
    int16_t b = serial_receive_byte();
    if (b < 0) break;
    serial_send_byte(uint8_t(b));
    give_time_slice();  // the door waits for the next key: the echo goes out
  }
  echo.join();
  if (!rtt_us.empty()) {
    std::sort(rtt_us.begin(), rtt_us.end());
    // With 500 samples the median is index 250 and the 99th percentile index 495 of the sorted
    // times.
    std::printf("key echo round trip over %zu keys: median %.0f us, 99th %.0f us, max %.0f us\n", rtt_us.size(),
                rtt_us[rtt_us.size() / 2], rtt_us[rtt_us.size() * 99 / 100], rtt_us.back());
  }
  close_serial_port();
  close(peer);
  tcp.reset();
  return ok && int(rtt_us.size()) == round_trips ? 0 : 1;
}
