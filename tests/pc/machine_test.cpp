// The machine core: vectors, software interrupts, the port bus.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pc/machine.h"

namespace {

int calls = 0;
void count_call(pc::Regs& r) {
  ++calls;
  r.ax = 0x1234;
}

TEST(Machine, SoftwareInterruptDispatchesThroughVectorTable) {
  pc::reset();
  calls = 0;
  pc::set_vector(0x60, pc::install_routine(count_call));
  pc::Regs r;
  pc::interrupt(0x60, r);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.ax, 0x1234);
  EXPECT_EQ(pc::get_vector(0x60), pc::install_routine(count_call));
}

TEST(Machine, EmptyVectorActsAsIret) {
  pc::reset();
  pc::Regs r;
  r.ax = 7;
  pc::interrupt(0x61, r);
  EXPECT_EQ(r.ax, 7);
}

TEST(Machine, AbsentPortReadsFloatingBus) {
  pc::reset();
  EXPECT_EQ(pc::port_in(0x3F8), 0xFF);
}

TEST(Machine, InterruptFlagIsRestoredAfterSoftwareInterrupt) {
  pc::reset();
  static bool seen_if = true;
  pc::set_vector(0x62, pc::install_routine([](pc::Regs&) { seen_if = pc::interrupts_enabled(); }));
  pc::Regs r;
  pc::interrupt(0x62, r);
  EXPECT_FALSE(seen_if);
  EXPECT_TRUE(pc::interrupts_enabled());
}

// A harness that runs sessions in one process gets the end of each: the
// shutdown hooks first, then its hook with the code DOS would hand the board.
TEST(Machine, TerminateHandsTheEndToTheHarnessAfterTheShutdownHooks) {
  struct Ended {
    int code;
  };
  static std::string order;
  pc::reset();
  order.clear();
  pc::add_shutdown_hook([] { order += "shutdown "; });
  pc::set_terminate_hook([](int code) {
    order += "end";
    throw Ended{code};
  });
  int code = -1;
  try {
    pc::terminate(-99);
  } catch (const Ended& e) {
    code = e.code;
  }
  pc::set_terminate_hook(nullptr);
  EXPECT_EQ(code, 157);
  EXPECT_EQ(order, "shutdown end");
}

// Counts what reaches it; reads answer the port's low byte.
struct CountingDevice : pc::PortDevice {
  int reads = 0, writes = 0;
  uint8_t port_read(uint16_t port) override {
    ++reads;
    return uint8_t(port);
  }
  void port_write(uint16_t, uint8_t) override { ++writes; }
};

// A move within a segment leaves what memmove leaves, whichever way the
// regions overlap, at any length and any step (a screen's rows among them).
TEST(Machine, AMoveWithinASegmentLeavesWhatMemmoveLeaves) {
  struct Case {
    uint16_t to, from;
    size_t n;
  };
  const Case cases[] = {
      {.to = 0, .from = 160, .n = 22 * 160}, {.to = 0, .from = 1, .n = 4000},   {.to = 3, .from = 35, .n = 127},
      {.to = 0, .from = 128, .n = 129},      {.to = 7, .from = 7, .n = 300},    {.to = 160, .from = 0, .n = 3520},
      {.to = 0, .from = 32, .n = 31},        {.to = 1000, .from = 64, .n = 0}, {.to = 5, .from = 4000, .n = 255},
  };
  constexpr uint16_t SEGMENT = 0xB800;
  constexpr size_t SPAN = 8192;
  std::vector<uint8_t> start(SPAN);
  for (size_t i = 0; i < SPAN; ++i) start[i] = uint8_t(i * 37 + i / 251);
  // Every width of registers this CPU has, then its widest again.
  for (int width : {0, 32, 64}) {
    if (pc::detail::limit_move_width(width) != width) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(width) + "-byte registers: " + std::to_string(c.to) + " <- " + std::to_string(c.from) +
                   ", " + std::to_string(c.n));
      pc::reset();
      pc::copy_to(SEGMENT, 0, start.data(), SPAN);
      std::vector<uint8_t> expected = start;
      std::memmove(expected.data() + c.to, expected.data() + c.from, c.n);
      pc::move_within(SEGMENT, c.to, c.from, c.n);
      std::vector<uint8_t> got(SPAN);
      pc::copy_from(got.data(), SEGMENT, 0, SPAN);
      ASSERT_EQ(got, expected);
    }
  }
  pc::detail::limit_move_width(64);
}

TEST(Machine, PublishedStatusAndStreamPortsAreServedWithoutTheDevice) {
  pc::reset();
  CountingDevice device;
  pc::map_ports(0x2F8, 8, &device);
  pc::publish_port_value(0x2FD, 0x60);
  uint8_t buffer[4] = {};
  size_t end = 1;
  pc::publish_port_sink(0x2F8, buffer, &end, 3);
  pc::port_in(0x2FF);  // the first call after a reset looks at the clock
  int reads = device.reads;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pc::port_in(0x2FD), 0x60);
  EXPECT_EQ(device.reads, reads);
  pc::port_out(0x2F8, 'a');
  pc::port_out(0x2F8, 'b');
  pc::port_out(0x2F8, 'c');  // the sink is full: the device takes it
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(buffer[1], 'a');
  EXPECT_EQ(buffer[2], 'b');
  EXPECT_EQ(device.writes, 1);
  EXPECT_EQ(pc::port_write_count(), 3u);
  EXPECT_EQ(pc::port_in(0x2FE), 0xFE);  // not published: the device answers
  reads = device.reads;
  pc::withdraw_port_value(0x2FD);
  EXPECT_EQ(pc::port_in(0x2FD), 0xFD);
  EXPECT_EQ(device.reads, reads + 1);
  // Mapping the ports again withdraws what was published on them.
  pc::publish_port_value(0x2FD, 0x60);
  pc::map_ports(0x2F8, 8, nullptr);
  EXPECT_EQ(pc::port_in(0x2FD), 0xFF);
  pc::reset();
}

// A sink device that notes where the sink's end stood when a write reached it.
struct SinkDevice : CountingDevice {
  size_t* end = nullptr;
  std::vector<size_t> ends_seen;
  void port_write(uint16_t port, uint8_t value) override {
    ends_seen.push_back(*end);
    CountingDevice::port_write(port, value);
  }
};

// A stream's turns do just what the same accesses one by one do: the device
// sees the same calls (the clock's looks among them), the sink the same
// bytes, and the machine the same count of writes, whether the status
// shows the bits the driver waits for or not, and across the sink's end.
TEST(Machine, AStreamDoesWhatSingleAccessesDo) {
  struct Outcome {
    std::string values;  // what each read answered
    int reads, writes;
    std::vector<size_t> ends_seen;
    std::string sunk;
    uint64_t write_count;
  };
  auto play = [](bool as_stream, uint8_t lsr, bool detour) {
    pc::reset();
    SinkDevice device;
    pc::map_ports(0x2F8, 8, &device);
    pc::publish_port_value(0x2FE, 0xB0);
    pc::publish_port_value(0x2FD, lsr);
    uint8_t buffer[3500] = {};
    size_t end = 0;
    device.end = &end;
    pc::publish_port_sink(0x2F8, buffer, &end, 2500);
    pc::port_in(0x2FF);  // the first call after a reset looks at the clock
    pc::port_in(0x2FF);  // so that the clock's looks fall on reads as well as writes
    int reads_before = device.reads;
    std::string values;
    // A detour (a write to another port in the middle of a turn) leaves the
    // stream's window: what the window took is in the sink by then.
    auto turn = [&values, detour](auto& port, uint8_t b) {
      values += char(port.in(0x2FE));
      values += char(port.in(0x2FE));
      if (detour && b == 'q') port.out(0x2FF, b);
      values += char(port.in(0x2FD));
      port.out(0x2F8, b);
    };
    std::string bytes;
    for (int i = 0; i < 6000; ++i) bytes += char('a' + i % 26);
    const uint8_t* text = reinterpret_cast<const uint8_t*>(bytes.data());
    if (as_stream) {
      pc::PortStream stream({0x2FE, 0x90}, {0x2FD, 0x20}, 3, 0x2F8);
      stream.send(text, 1250, turn);
      stream.send(text + 1250, 4750, turn);
    } else {
      pc::PortStream::Single port;
      for (uint8_t b : bytes) turn(port, b);
    }
    Outcome o{values, device.reads - reads_before, device.writes, device.ends_seen,
              std::string(reinterpret_cast<char*>(buffer), end), pc::port_write_count()};
    pc::map_ports(0x2F8, 8, nullptr);
    pc::reset();
    return o;
  };
  for (auto [lsr, detour] : {std::pair<uint8_t, bool>{0x60, false}, {0x40, false}, {0x60, true}}) {
    Outcome single = play(false, lsr, detour), stream = play(true, lsr, detour);
    EXPECT_EQ(stream.values, single.values) << int(lsr);
    EXPECT_EQ(stream.reads, single.reads) << int(lsr);
    EXPECT_EQ(stream.writes, single.writes) << int(lsr);
    EXPECT_EQ(stream.ends_seen, single.ends_seen) << int(lsr);
    EXPECT_EQ(stream.sunk, single.sunk) << int(lsr);
    EXPECT_EQ(stream.write_count, single.write_count) << int(lsr);
    EXPECT_EQ(single.sunk.size(), 2500u);
    const int detours = detour ? 231 : 0;  // the q's among the 6000 letters
    EXPECT_EQ(single.write_count, 6000u + unsigned(detours));
    EXPECT_GT(single.reads, detour ? 2 : 4);  // the clock's looks
    EXPECT_EQ(single.writes, 3500 + detours);  // past the sink's end, and the detours
  }
}

// A controller that raises its request once and counts the boundaries that ask it.
struct OneRequest : pc::InterruptController {
  int asked = 0;
  bool pending = true;
  int pending_vector() override {
    ++asked;
    return pending ? 0x0C : -1;
  }
  void acknowledge() override { pending = false; }
  void set_irq_level(int, bool) override {}
};

int handled = 0;
void count_irq(pc::Regs&) { ++handled; }

TEST(Machine, AnInterruptRaisedWhilePortsArePublishedIsTakenAtTheNextRead) {
  pc::reset();
  handled = 0;
  pc::set_vector(0x0C, pc::install_routine(count_irq));
  CountingDevice device;
  pc::map_ports(0x3F8, 8, &device);
  pc::publish_port_value(0x3FD, 0x60);
  for (int i = 0; i < 100; ++i) pc::port_in(0x3FD);  // the machine settles into its short path
  OneRequest pic;
  pc::set_interrupt_controller(&pic);
  pic.pending = true;
  pc::set_interrupt_request(true);
  pc::port_in(0x3FD);
  EXPECT_EQ(handled, 1);

  // The same within a stream, the request raised by something a turn calls.
  pc::set_interrupt_request(false);
  handled = 0;
  pic.pending = true;
  {
    uint8_t buffer[300] = {};
    size_t end = 0;
    pc::publish_port_value(0x3FE, 0xB0);
    pc::publish_port_sink(0x3F8, buffer, &end, sizeof buffer);
    pc::PortStream stream({0x3FE, 0x90}, {0x3FD, 0x20}, 3, 0x3F8);
    const uint8_t text[200] = {};
    int turns = 0;
    stream.send(text, sizeof text, [&](auto& port, uint8_t b) {
      port.in(0x3FE);
      if (++turns == 100) port.outside([] { pc::set_interrupt_request(true); });
      if (turns == 100) {
        EXPECT_EQ(handled, 0);
      }
      port.in(0x3FD);
      if (turns == 100) {
        EXPECT_EQ(handled, 1);
      }
      port.out(0x3F8, b);
    });
    EXPECT_EQ(handled, 1);
  }
  pc::reset();
}

}  // namespace
