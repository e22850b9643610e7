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

}  // namespace
