// The session's port: the drop file's port opened through the driver, and
// what the session does when it cannot be opened or the carrier goes.
#include <gtest/gtest.h>

#include "door/caller_port.h"
#include "door/config.h"
#include "door/session.h"
#include "pc/devices/pic_regs.h"
#include "support/door_end.h"
#include "support/serial_fixture.h"

namespace {

using namespace uart;

// A remote session on COM1 at 38400, with the session's own carrier handler.
class CallerPort : public SerialFixture {
 protected:
  void SetUp() override {
    SerialFixture::SetUp();
    reset_door_records();
    caller.port_number = 0;
    caller.dte_rate = 38400;
    // Time enough that the monitors do not end a test's session.
    caller.minutes_at_start = 60;
    session.start_time = dos_time();
  }
};

TEST_F(CallerPort, Com1OpensAtItsOwnPlaceWhateverTheConfigurationSays) {
  attach(&line);
  door_settings.port_base_address = 0x2E8;
  door_settings.port_irq = 7;
  pc::FarPtr before = pc::get_vector(0x0C);
  open_serial_port();
  ASSERT_TRUE(serial_port.is_open);
  EXPECT_EQ(serial_port.base_address, 0x3F8);
  EXPECT_EQ(serial_port.vector_number, 0x0C);
  EXPECT_EQ(serial_port.irq_bit, 0x10);
  EXPECT_EQ(serial_port.saved_vector, before);
  EXPECT_NE(pc::get_vector(0x0C), before);
  EXPECT_EQ(pic.mask() & 0x10, 0);
  EXPECT_EQ(pic.mask() & 0x80, 0x80);  // IRQ 7 untouched
  EXPECT_EQ(reg(MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
  EXPECT_EQ(reg(IER), IER_RECEIVED_DATA);
  EXPECT_TRUE(uart->fifo_enabled());
  EXPECT_EQ(uart->rx_trigger(), 14);
  EXPECT_EQ(reg(LCR), 0x03);  // 8 data bits, no parity, one stop bit
  EXPECT_EQ(uart->divisor(), 3);
  EXPECT_EQ(line.speed, 38400u);
  EXPECT_TRUE(line.dtr && line.rts);
  EXPECT_EQ(serial_port.rx_end - serial_port.rx_start, RX_BUFFER_SIZE);
}

TEST_F(CallerPort, ALocalSessionTouchesNoPort) {
  PortSpy spy;
  pc::map_ports(0x3F8, 8, &spy);
  pc::map_ports(pic::COMMAND_PORT, 2, &spy);
  caller.local_mode = 1;
  open_serial_port();
  close_serial_port();
  EXPECT_EQ(spy.accesses, 0);
  EXPECT_FALSE(serial_port.is_open);
}

using CallerPortDeathTest = CallerPort;

TEST_F(CallerPortDeathTest, DteRateBelowTwoIsAPortThatCannotBeOpened) {
  for (uint16_t rate : {0, 1}) {
    SCOPED_TRACE(rate);
    EXPECT_EXIT(as_door([&] {
                  VirtualClock clock;
                  boot();
                  attach(&line);
                  caller.dte_rate = rate;
                  open_serial_port();
                }),
                ::testing::ExitedWithCode(1), "");
  }
}

TEST_F(CallerPortDeathTest, CarrierLossWhileSendingOrReceivingEndsTheDoorWith157) {
  EXPECT_EXIT(as_door([&] {
                attach(&line);
                open_serial_port();
                line.has_carrier = false;
                serial_send_byte('x');
              }),
              ::testing::ExitedWithCode(157), "");
  EXPECT_EXIT(as_door([&] {
                attach(&line);
                open_serial_port();
                line.give({'a'});
                deliver_all();
                line.has_carrier = false;
                serial_receive_byte();
              }),
              ::testing::ExitedWithCode(157), "");
}

}  // namespace
