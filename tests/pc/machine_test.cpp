// The machine core: vectors, software interrupts, the port bus.
#include <gtest/gtest.h>

#include <string>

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
  pc::reset();
}

}  // namespace
