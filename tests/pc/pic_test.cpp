// The 8259 model: mask, priorities, in-service blocking, EOI, and delivery
// through the machine at call boundaries honouring the interrupt flag.
#include <gtest/gtest.h>

#include <vector>

#include "pc/machine.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/pic_regs.h"

namespace {

// Interrupt routines are plain functions without a context, so they report through these globals,
// which SetUp restores for each test.
std::vector<int> delivered;
bool send_eoi = true;

void record_irq3(pc::Regs&) {
  delivered.push_back(3);
  // Without this EOI the level stays in service and holds back itself and the lower priorities,
  // which is what clearing send_eoi is for.
  if (send_eoi) pc::port_out(pic::COMMAND_PORT, pic::EOI);
}
void record_irq4(pc::Regs&) {
  delivered.push_back(4);
  if (send_eoi) pc::port_out(pic::COMMAND_PORT, pic::EOI);
}

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::reset();
    pic.install();
    delivered.clear();
    send_eoi = true;
    // The vector is 8 plus the line: IRQ 3 arrives at 0x0B and IRQ 4 at 0x0C.
    pc::set_vector(0x0B, pc::install_routine(record_irq3));
    pc::set_vector(0x0C, pc::install_routine(record_irq4));
  }
  // Runs while pic still exists, so the machine is reset before the controller it was given is
  // destroyed.
  void TearDown() override { pc::reset(); }
  pc::Pic8259 pic;
};

TEST_F(PicTest, MaskRegisterIsPort21AndBlocksDelivery) {
  pc::port_out(pic::MASK_PORT, 0xFF);
  EXPECT_EQ(pc::port_in(pic::MASK_PORT), 0xFF);
  pic.set_irq_level(4, true);
  pc::step();
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(pic.requests(), 0x10);  // latched while masked
  // The mask becomes 0xEF, with only bit 4 open. The port write is itself a call boundary, so the
  // latched request is delivered before it returns and no step is needed.
  pc::port_out(pic::MASK_PORT, uint8_t(0xFF & ~0x10));
  EXPECT_EQ(delivered, std::vector<int>{4});
  EXPECT_EQ(pic.in_service(), 0);
}

TEST_F(PicTest, VectorIsEightPlusIrqAndLowerIrqGoesFirst) {
  pc::port_out(pic::MASK_PORT, 0x00);
  // Interrupts are held off while both lines rise. IRQ 4 is raised first, so seeing 3 delivered
  // first proves priority and not order of arrival.
  pc::disable_interrupts();
  pic.set_irq_level(4, true);
  pic.set_irq_level(3, true);
  EXPECT_EQ(pic.pending_vector(), 0x0B);
  pc::enable_interrupts();
  EXPECT_EQ(delivered, (std::vector<int>{3, 4}));
}

TEST_F(PicTest, InterruptFlagHoldsDeliveryUntilSti) {
  pc::port_out(pic::MASK_PORT, 0x00);
  pc::disable_interrupts();
  pic.set_irq_level(4, true);
  // The step and the port read are both boundaries where a request could be taken; with the flag
  // clear neither may deliver it.
  pc::step();
  pc::port_in(pic::MASK_PORT);
  EXPECT_TRUE(delivered.empty());
  pc::enable_interrupts();
  EXPECT_EQ(delivered, std::vector<int>{4});
}

TEST_F(PicTest, InServiceLevelBlocksItselfAndLowerUntilEoi) {
  pc::port_out(pic::MASK_PORT, 0x00);
  send_eoi = false;
  pic.set_irq_level(3, true);
  pc::step();
  ASSERT_EQ(delivered, std::vector<int>{3});
  EXPECT_EQ(pic.in_service(), 0x08);
  // A new edge on the same line and a lower-priority line both wait.
  pic.set_irq_level(3, false);
  pic.set_irq_level(3, true);
  pic.set_irq_level(4, true);
  pc::step();
  EXPECT_EQ(delivered, std::vector<int>{3});
  EXPECT_EQ(pic.pending_vector(), -1);
  // Must be set before the EOI below, because that write already delivers the waiting IRQ 3 inside
  // the call. Its handler's own EOI then frees IRQ 4, which gives 3, 3, 4.
  send_eoi = true;
  pc::port_out(pic::COMMAND_PORT, pic::EOI);
  EXPECT_EQ(delivered, (std::vector<int>{3, 3, 4}));
  EXPECT_EQ(pic.in_service(), 0);
}

TEST_F(PicTest, NonSpecificEoiEndsHighestPriorityInService) {
  pc::port_out(pic::MASK_PORT, 0x00);
  // With interrupts off the machine takes nothing, and the test plays the processor by calling
  // pending_vector and acknowledge by hand.
  pc::disable_interrupts();
  pic.set_irq_level(4, true);
  ASSERT_EQ(pic.pending_vector(), 0x0C);
  pic.acknowledge();
  pic.set_irq_level(3, true);  // higher priority nests over IRQ 4
  ASSERT_EQ(pic.pending_vector(), 0x0B);
  pic.acknowledge();
  // IRQ 3 is bit 0x08 and IRQ 4 is 0x10, so both in service read 0x18. The plain EOI clears the
  // higher priority and leaves 0x10; the specific one names level 4 in its low bits.
  EXPECT_EQ(pic.in_service(), 0x18);
  pic.port_write(pic::COMMAND_PORT, pic::EOI);
  EXPECT_EQ(pic.in_service(), 0x10);
  pic.port_write(pic::COMMAND_PORT, pic::SPECIFIC_EOI | 4);
  EXPECT_EQ(pic.in_service(), 0);
  pc::enable_interrupts();
}

TEST_F(PicTest, EdgeIsLatchedOnceAndWithdrawnRequestForgotten) {
  pc::port_out(pic::MASK_PORT, 0x00);
  pc::disable_interrupts();
  pic.set_irq_level(4, true);
  // A request comes from a rising edge only, so repeating the high level must not lead to a second
  // delivery.
  pic.set_irq_level(4, true);  // still high: no new edge
  pic.set_irq_level(3, true);
  pic.set_irq_level(3, false);  // dropped before the CPU took it
  pc::enable_interrupts();
  EXPECT_EQ(delivered, std::vector<int>{4});
}

TEST_F(PicTest, Ocw3SelectsIsrOrIrrOnCommandPort) {
  pc::port_out(pic::MASK_PORT, 0xFF);
  pic.set_irq_level(3, true);
  // Until a command selects otherwise, this port reads the request register, where IRQ 3 is 0x08.
  // The in-service register then reads 0, since the masked request was never acknowledged.
  EXPECT_EQ(pc::port_in(pic::COMMAND_PORT), 0x08);
  pc::port_out(pic::COMMAND_PORT, pic::OCW3_READ_ISR);
  EXPECT_EQ(pc::port_in(pic::COMMAND_PORT), 0x00);
  pc::port_out(pic::COMMAND_PORT, pic::OCW3_READ_IRR);
  EXPECT_EQ(pc::port_in(pic::COMMAND_PORT), 0x08);
}

TEST_F(PicTest, InitialisationSequenceSetsVectorBase) {
  // After this command the next three writes to the mask port are taken as setup words and not as
  // a mask. That is why the mask still reads 0 after them, and only the fourth write, 0xEF, sets
  // it.
  pic.port_write(pic::COMMAND_PORT, pic::ICW1 | pic::ICW1_ICW4);  // cascade, ICW4 follows
  pic.port_write(pic::MASK_PORT, 0x08);                           // ICW2: vector base 8
  pic.port_write(pic::MASK_PORT, 0x04);                           // ICW3
  pic.port_write(pic::MASK_PORT, 0x01);                           // ICW4: 8086 mode
  EXPECT_EQ(pic.mask(), 0x00);
  pic.port_write(pic::MASK_PORT, 0xEF);                           // OCW1
  EXPECT_EQ(pic.mask(), 0xEF);
  pic.set_irq_level(4, true);
  EXPECT_EQ(pic.pending_vector(), 0x0C);
}

}  // namespace
