// The PC's master 8259A interrupt controller: request, in-service and mask
// registers, fixed priorities (IRQ 0 highest), non-specific and specific EOI.
#pragma once

#include <cstdint>

#include "pc/machine.h"

namespace pc {

class Pic8259 : public InterruptController, public PortDevice {
 public:
  Pic8259();
  // Maps ports 0x20-0x21 and becomes the machine's interrupt controller.
  void install();

  // InterruptController
  int pending_vector() override;
  void acknowledge() override;
  void set_irq_level(int irq, bool high) override;

  // PortDevice
  uint8_t port_read(uint16_t port) override;
  void port_write(uint16_t port, uint8_t value) override;

  uint8_t mask() const { return imr_; }
  uint8_t requests() const { return irr_; }
  uint8_t in_service() const { return isr_; }

 private:
  int deliverable_irq() const;
  // Drives the INT output to the CPU from the registers.
  void update_request();
  void write_register(uint16_t port, uint8_t value);

  uint8_t irr_ = 0;    // requests latched on a rising edge
  uint8_t isr_ = 0;    // acknowledged, awaiting EOI
  uint8_t imr_;
  uint8_t levels_ = 0; // the input lines as the devices drive them
  uint8_t vector_base_;
  bool read_isr_ = false;
  int init_step_ = 0;  // >0 while ICW2..ICW4 are expected
  bool expect_icw3_ = false;
  bool expect_icw4_ = false;
  int acknowledged_irq_ = -1;
  bool installed_ = false;
};

}  // namespace pc
