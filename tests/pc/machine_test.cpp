// The machine core: vectors, software interrupts, the port bus.
#include <gtest/gtest.h>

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

}  // namespace
