// The machine a serial driver test needs: BIOS ticks, DOS, the 8259 and a
// UART on a scripted or real line, for a port opened as COM1 at 38400. A lost
// carrier ends the test's process with CARRIER_LOST_EXIT, as the session's
// handler ends the door.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "host/os/clock.h"
#include "hw/cruntime.h"
#include "hw/serial.h"
#include "hw/ticks.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/uart16550.h"
#include "pc/devices/uart_regs.h"
#include "support/fake_line.h"
#include "support/machine_calls.h"
#include "support/virtual_clock.h"

// Stands on the ports of a device and counts every access to them: a part
// that must not touch the hardware leaves it at 0.
struct PortSpy : pc::PortDevice {
  int accesses = 0;
  uint8_t port_read(uint16_t) override {
    ++accesses;
    return 0xFF;
  }
  void port_write(uint16_t, uint8_t) override { ++accesses; }
};

class SerialFixture : public ::testing::Test {
 protected:
  static constexpr int CARRIER_LOST_EXIT = 157;

  void SetUp() override { boot(); }
  void TearDown() override {
    close_serial_port();
    uart.reset();
    pc::reset();
    serial_port = SerialPort{};
  }

  void boot() {
    ASSERT_TRUE(boot_bios_and_dos());
    pc::install_keyboard();
    pic.install();
    serial_port = SerialPort{};
    multitasker_present = 0;
    set_carrier_lost_handler([] { _exit(CARRIER_LOST_EXIT); });
  }

  // Opens COM1 at 38400, 8 data bits, no parity.
  void open_com1() {
    ASSERT_EQ(open_port(0, 0, 0, RX_BUFFER_SIZE), 0);
    ASSERT_EQ(set_line_format(8, 0, 38400), 0);
  }

  pc::Uart16550& attach(host::Line* on, uint16_t base = 0x3F8, int irq = 4,
                        pc::Uart16550::Chip chip = pc::Uart16550::Chip::ns16550) {
    uart = std::make_unique<pc::Uart16550>(base, irq, on, chip);
    uart->install();
    return *uart;
  }

  // Reads a register without the side effects of a machine call.
  uint8_t reg(uint16_t r) { return uart->port_read(uint16_t(uart->base() + r)); }

  // Lets the machine wait until done() or about five seconds have passed.
  template <typename Done>
  bool run_until(Done done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pc::idle(1);
    }
    return true;
  }

  // Until the scripted caller's bytes are all in the ring.
  bool deliver_all() {
    return run_until([&] { return line.incoming.empty() && uart->rx_level() == 0; });
  }

  FakeLine line;
  pc::Pic8259 pic;
  std::unique_ptr<pc::Uart16550> uart;
};
