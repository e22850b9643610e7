// The machine core: vectors, software interrupts, the port bus.
#include <gtest/gtest.h>

#include <string>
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

// A run of accesses does just what the same accesses one by one do: the
// device sees the same calls (the clock's looks among them), the sink the
// same bytes, and the machine the same count of writes.
TEST(Machine, APortRunDoesWhatSingleAccessesDo) {
  struct Outcome {
    std::string values;  // what each read answered
    int reads, writes;
    std::vector<size_t> ends_seen;
    std::string sunk;
    uint64_t write_count;
  };
  auto play = [](bool as_run) {
    pc::reset();
    SinkDevice device;
    pc::map_ports(0x2F8, 8, &device);
    pc::publish_port_value(0x2FD, 0x60);
    uint8_t buffer[600] = {};
    size_t end = 0;
    device.end = &end;
    pc::publish_port_sink(0x2F8, buffer, &end, 500);
    pc::port_in(0x2FF);  // the first call after a reset looks at the clock
    int reads_before = device.reads;
    std::string values;
    auto some = [&](auto in, auto out) {
      for (int i = 0; i < 600; ++i) {
        values += char(in(0x2FD));
        if (i % 50 == 0) values += char(in(0x2FE));  // not published: the device answers
        out(0x2F8, uint8_t('a' + i % 26));
      }
    };
    if (as_run) {
      pc::PortRun run;
      some([&](uint16_t p) { return run.in(p); }, [&](uint16_t p, uint8_t v) { run.out(p, v); });
    } else {
      some([](uint16_t p) { return pc::port_in(p); }, [](uint16_t p, uint8_t v) { pc::port_out(p, v); });
    }
    Outcome o{values, device.reads - reads_before, device.writes, device.ends_seen,
              std::string(reinterpret_cast<char*>(buffer), end), pc::port_write_count()};
    pc::map_ports(0x2F8, 8, nullptr);
    pc::reset();
    return o;
  };
  Outcome single = play(false), run = play(true);
  EXPECT_EQ(run.values, single.values);
  EXPECT_EQ(run.reads, single.reads);
  EXPECT_EQ(run.writes, single.writes);
  EXPECT_EQ(run.ends_seen, single.ends_seen);  // the device found the run's bytes counted
  EXPECT_EQ(run.sunk, single.sunk);
  EXPECT_EQ(run.write_count, single.write_count);
  EXPECT_EQ(single.sunk.size(), 500u);
  EXPECT_EQ(single.write_count, 600u);
  EXPECT_GT(single.reads, 12);  // 12 unpublished reads, and the clock's looks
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

  // The same within a run, the request raised by something the run calls.
  pc::set_interrupt_request(false);
  handled = 0;
  pic.pending = true;
  {
    pc::PortRun run;
    for (int i = 0; i < 100; ++i) run.in(0x3FD);
    run.outside([] { pc::set_interrupt_request(true); });
    EXPECT_EQ(handled, 0);
    run.in(0x3FD);
    EXPECT_EQ(handled, 1);
  }
  pc::reset();
}

}  // namespace
