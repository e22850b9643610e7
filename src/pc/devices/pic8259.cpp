// Master 8259A as the PC wires it: edge-triggered inputs, fully nested mode.
#include "pc/devices/pic8259.h"

#include "pc/devices/pic_regs.h"

namespace pc {
namespace {

// The mask a PC BIOS leaves: timer (IRQ 0), keyboard (1), the cascade (2) and
// IRQ 6 enabled; 3, 4, 5 and 7 masked.
constexpr uint8_t BOOT_MASK = 0xB8;

}  // namespace

Pic8259::Pic8259() : imr_(BOOT_MASK), vector_base_(pic::VECTOR_BASE) {}

void Pic8259::install() {
  map_ports(pic::COMMAND_PORT, 2, this);
  set_interrupt_controller(this);
  installed_ = true;
  update_request();
}

int Pic8259::deliverable_irq() const {
  unsigned candidates = unsigned(irr_ & ~imr_);
  if (candidates == 0) return -1;
  int irq = __builtin_ctz(candidates);  // IRQ 0 has the highest priority
  // Fully nested: a level in service blocks itself and every lower one.
  if (isr_ & ((2u << irq) - 1)) return -1;
  return irq;
}

void Pic8259::update_request() {
  if (installed_) pc::set_interrupt_request(deliverable_irq() >= 0);
}

int Pic8259::pending_vector() {
  int irq = deliverable_irq();
  acknowledged_irq_ = irq;
  return irq < 0 ? -1 : vector_base_ + irq;
}

void Pic8259::acknowledge() {
  int irq = acknowledged_irq_ >= 0 ? acknowledged_irq_ : deliverable_irq();
  acknowledged_irq_ = -1;
  if (irq < 0) return;
  uint8_t bit = uint8_t(1u << irq);
  irr_ = uint8_t(irr_ & ~bit);
  isr_ = uint8_t(isr_ | bit);
  update_request();
}

void Pic8259::set_irq_level(int irq, bool high) {
  if (irq < 0 || irq > 7) return;
  uint8_t bit = uint8_t(1u << irq);
  bool was_high = (levels_ & bit) != 0;
  if (high && !was_high) irr_ = uint8_t(irr_ | bit);
  // A request withdrawn before it is acknowledged is forgotten (the real part
  // would answer with a spurious IRQ 7, which nothing here needs).
  if (!high) irr_ = uint8_t(irr_ & ~bit);
  levels_ = high ? uint8_t(levels_ | bit) : uint8_t(levels_ & ~bit);
  update_request();
}

uint8_t Pic8259::port_read(uint16_t port) {
  if (port == pic::MASK_PORT) return imr_;
  return read_isr_ ? isr_ : irr_;
}

void Pic8259::port_write(uint16_t port, uint8_t value) {
  write_register(port, value);
  update_request();
}

void Pic8259::write_register(uint16_t port, uint8_t value) {
  if (port == pic::COMMAND_PORT) {
    if (value & pic::ICW1) {
      // Initialisation: everything cleared, the vector base and modes follow.
      init_step_ = 2;
      expect_icw3_ = (value & pic::ICW1_SINGLE) == 0;
      expect_icw4_ = (value & pic::ICW1_ICW4) != 0;
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;
      read_isr_ = false;
      return;
    }
    if ((value & pic::OCW3_KIND_MASK) == pic::OCW3) {
      if ((value & pic::OCW3_READ_MASK) == (pic::OCW3_READ_IRR & pic::OCW3_READ_MASK)) read_isr_ = false;
      if ((value & pic::OCW3_READ_MASK) == (pic::OCW3_READ_ISR & pic::OCW3_READ_MASK)) read_isr_ = true;
      return;
    }
    if (value == pic::EOI) {
      // Non-specific: ends the highest-priority level in service.
      for (int irq = 0; irq < pic::IRQ_LINES; ++irq) {
        if (isr_ & (1u << irq)) {
          isr_ = uint8_t(isr_ & ~(1u << irq));
          break;
        }
      }
      return;
    }
    if ((value & pic::OCW2_COMMAND_MASK) == pic::SPECIFIC_EOI)
      isr_ = uint8_t(isr_ & ~(1u << (value & pic::OCW2_LEVEL_MASK)));
    return;
  }
  // The mask port takes ICW2..ICW4 during initialisation, OCW1 otherwise.
  if (init_step_ == 2) {
    vector_base_ = uint8_t(value & pic::ICW2_VECTOR_MASK);
    init_step_ = expect_icw3_ ? 3 : expect_icw4_ ? 4 : 0;
    return;
  }
  if (init_step_ == 3) {
    init_step_ = expect_icw4_ ? 4 : 0;
    return;
  }
  if (init_step_ == 4) {
    init_step_ = 0;
    return;
  }
  imr_ = value;
}

}  // namespace pc
