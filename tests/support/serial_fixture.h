// The machine a serial driver test needs: BIOS ticks, DOS, the 8259 and a
// UART on a scripted or real line, with the caller's records of a remote
// session on COM1 at 38400.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "door/config.h"
#include "door/session.h"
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

class SerialFixture : public ::testing::Test {
 protected:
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
    reset_door_records();
    caller.port_number = 0;
    caller.dte_rate = 38400;
    // Time enough that the monitors do not end a test's session.
    caller.minutes_at_start = 60;
    session.start_time = dos_time();
    serial_port = SerialPort{};
    multitasker_present = 0;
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
