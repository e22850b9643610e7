// Opening, programming and closing the port against the UART and 8259 models.
#include <gtest/gtest.h>

#include <string>

#include "pc/devices/pic_regs.h"
#include "support/serial_fixture.h"

namespace {

using namespace uart;

// Exercises the serial driver's opening, line programming, sending, receiving and closing against
// a modelled UART and interrupt controller. Most tests first attach a line, which puts a UART at a
// port, and then open the port. They compare the driver's shared serial_port record with what the
// models saw: registers, divisor, interrupt mask, vectors and the line's own signals. Where the
// exact port traffic matters, a test maps its own device over the port range instead, to count or
// log the accesses. Carrier loss ends the process, so it is checked in death tests.
class SerialOpen : public SerialFixture {};

TEST_F(SerialOpen, DivisorIsRateInto115200) {
  attach(&line);
  open_com1();
  struct Case {
    uint16_t rate, divisor;
  };
  // The divisor is 115200 / rate: 115200 / 2400 = 48 and 115200 / 38400 = 3. The line's speed is
  // derived back from the latch, so it must agree with the same division.
  for (Case c : {Case{2400, 48}, Case{19200, 6}, Case{38400, 3}, Case{57600, 2}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(set_line_format(8, 0, c.rate), 0);
    EXPECT_EQ(uart->divisor(), c.divisor);
    EXPECT_EQ(line.speed, 115200u / c.divisor);
    EXPECT_EQ(reg(LCR), 0x03);
  }
  // The second argument 1 selects even parity. The low LCR bits hold the data bits less five, so 7
  // gives 0x02 where 8 gave 0x03.
  EXPECT_EQ(set_line_format(7, 1, 38400), 0);
  EXPECT_EQ(reg(LCR), 0x02 | LCR_PARITY_ENABLE | LCR_EVEN_PARITY);
}

TEST_F(SerialOpen, LineFormatRefusals) {
  attach(&line);
  EXPECT_EQ(set_line_format(8, 0, 38400), 2);  // port not open
  open_com1();
  // Taken after a good open, so the checks at the end can show that no refusal wrote the register
  // on its way out.
  uint8_t lcr = reg(LCR);
  EXPECT_EQ(set_line_format(8, 2, 38400), 2);
  EXPECT_EQ(set_line_format(9, 0, 38400), 2);
  EXPECT_EQ(set_line_format(4, 0, 38400), 2);
  EXPECT_EQ(set_line_format(8, 0, 1), 2);  // 115200 does not fit the latch
  EXPECT_EQ(set_line_format(8, 0, 0), 2);
  EXPECT_EQ(reg(LCR), lcr);
  // 3 is 115200 / 38400, so neither the rate of 1 nor the rate of 0 reached the latch.
  EXPECT_EQ(uart->divisor(), 3);
}

TEST_F(SerialOpen, BusyTransmitterGetsTriggerLevelOne) {
  attach(&line);
  // The line takes nothing, so the byte written next stays in the transmitter while the port is
  // opened.
  line.accept = 0;
  uart->port_write(0x3F8 + THR, 'z');  // still going out when the port opens
  ASSERT_EQ(open_port(0, 0, 0, RX_BUFFER_SIZE), 0);
  EXPECT_TRUE(uart->fifo_enabled());
  EXPECT_EQ(uart->rx_trigger(), 1);
}

TEST_F(SerialOpen, Com2OpensAtItsOwnPlace) {
  attach(&line, 0x2F8, 3);
  // The base and IRQ passed here are deliberately those of another port: COM2 must ignore them and
  // use 0x2F8 with IRQ 3. Its vector is then 8 + 3 = 0x0B, and its mask bit is 1 << 3 = 0x08,
  // clear once the line is enabled.
  ASSERT_EQ(open_port(1, 0x3E8, 5, RX_BUFFER_SIZE), 0);
  EXPECT_EQ(serial_port.base_address, 0x2F8);
  EXPECT_EQ(serial_port.vector_number, 0x0B);
  EXPECT_EQ(pic.mask() & 0x08, 0);
}

TEST_F(SerialOpen, Com3TakesTheConfiguredPlaceWithIrqTwoToSevenOnly) {
  attach(&line, 0x3E8, 5);
  // A refused IRQ must fail before anything is taken: no buffer, no mask change, and a ring that
  // still reads as empty.
  for (int16_t irq : {8, 1, 0, -1, 15}) {
    SCOPED_TRACE(irq);
    uint8_t mask = pic.mask();
    EXPECT_EQ(open_port(2, 0x3E8, irq, RX_BUFFER_SIZE), 1);
    EXPECT_FALSE(serial_port.is_open);
    EXPECT_EQ(serial_port.rx_buffer, nullptr);
    EXPECT_EQ(pic.mask(), mask);
    EXPECT_TRUE(serial_rx_empty());
  }
  ASSERT_EQ(open_port(2, 0x3E8, 5, RX_BUFFER_SIZE), 0);
  EXPECT_EQ(serial_port.base_address, 0x3E8);
  // IRQ 5 gives vector 8 + 5 = 0x0D and controller bit 1 << 5 = 0x20.
  EXPECT_EQ(serial_port.vector_number, 0x0D);
  EXPECT_EQ(serial_port.irq_bit, 0x20);
}

TEST_F(SerialOpen, PortNumberOutsideComOneToFourFails) {
  attach(&line);
  // Port numbers count from zero, so 4 is one past COM4. The base and IRQ are valid ones, which
  // leaves the number as the only reason to refuse.
  EXPECT_EQ(open_port(4, 0x3F8, 4, RX_BUFFER_SIZE), 1);
  EXPECT_EQ(serial_port.rx_buffer, nullptr);
}

TEST_F(SerialOpen, NoUartAnswersAtAnAbsentPort) {
  // IRQ 4 arrives at vector 8 + 4 = 0x0C. Nothing is attached in this test, so the open must fail
  // without hooking it.
  pc::FarPtr before = pc::get_vector(0x0C);
  EXPECT_EQ(probe_uart(), 1);
  EXPECT_EQ(open_port(0, 0, 0, RX_BUFFER_SIZE), 1);
  EXPECT_FALSE(serial_port.is_open);
  EXPECT_EQ(pc::get_vector(0x0C), before);
}

TEST_F(SerialOpen, An8250AnswersTheProbeAndReceivesByteByByte) {
  attach(&line, 0x3F8, 4, pc::Uart16550::Chip::i8250);
  open_com1();
  ASSERT_TRUE(serial_port.is_open);
  EXPECT_FALSE(uart->fifo_enabled());
  line.give({'o', 'k'});
  ASSERT_TRUE(deliver_all());
  EXPECT_EQ(serial_receive_byte(), 'o');
  EXPECT_EQ(serial_receive_byte(), 'k');
}

TEST_F(SerialOpen, WithoutClearToSendThePortOpensAndClosesAgain) {
  // The clock has to exist before boot() so that the machine's ticks follow it; the waits below
  // then take no real time.
  VirtualClock clock;
  boot();  // ticks from the virtual clock
  attach(&line);
  line.cts = false;
  pc::FarPtr before = pc::get_vector(0x0C);
  EXPECT_EQ(open_port(0, 0, 0, RX_BUFFER_SIZE), 2);
  EXPECT_FALSE(serial_port.is_open);
  EXPECT_EQ(pc::get_vector(0x0C), before);
  EXPECT_EQ(pic.mask() & 0x10, 0x10);
  EXPECT_EQ(serial_port.rx_buffer, nullptr);
  // A wait can begin just before a tick, so 18 ticks guarantee only 17 whole ones. At no less than
  // 54 ms each, four waits come to at least 3,672,000 us.
  EXPECT_GE(host::monotonic_us(), 4 * 17 * 54'000);  // four waits of 18 ticks
}

TEST_F(SerialOpen, CloseGivesBackAllButModemControl) {
  attach(&line);
  pc::FarPtr before = pc::get_vector(0x0C);
  open_com1();
  close_serial_port();
  EXPECT_FALSE(serial_port.is_open);
  EXPECT_EQ(reg(IER), 0);
  EXPECT_FALSE(uart->fifo_enabled());
  EXPECT_EQ(pic.mask() & 0x10, 0x10);
  EXPECT_EQ(pc::get_vector(0x0C), before);
  EXPECT_EQ(serial_port.rx_buffer, nullptr);
  // The modem keeps the call for the board.
  EXPECT_EQ(reg(MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
  EXPECT_TRUE(line.dtr);
  close_serial_port();  // a second close does nothing
  EXPECT_EQ(serial_receive_byte(), -1);
}

TEST_F(SerialOpen, SetRtsChangesOnlyRequestToSend) {
  attach(&line);
  open_com1();
  set_rts(0);
  // OUT2 must survive the change, because on a PC it gates the UART's interrupt to the controller.
  EXPECT_EQ(reg(MCR), MCR_DTR | MCR_OUT2);
  EXPECT_FALSE(line.rts);
  set_rts(1);
  EXPECT_EQ(reg(MCR), MCR_DTR | MCR_RTS | MCR_OUT2);
  EXPECT_TRUE(line.rts);
}

TEST_F(SerialOpen, ClosedPortTouchesNothing) {
  // One spy covers both the UART's eight ports and the controller's two, so a single count shows
  // any stray access by a driver call on a closed port.
  PortSpy spy;
  pc::map_ports(0x3F8, 8, &spy);
  pc::map_ports(pic::COMMAND_PORT, 2, &spy);
  EXPECT_EQ(serial_receive_byte(), -1);
  EXPECT_TRUE(serial_rx_empty());
  serial_send_string("nothing");
  serial_flush_rx();
  set_rts(1);
  close_serial_port();
  EXPECT_EQ(spy.accesses, 0);
  EXPECT_FALSE(serial_port.is_open);
}

TEST_F(SerialOpen, SendStringOnClosedPortSendsNothing) {
  attach(&line);
  serial_send_string("nothing");
  pc::idle(0);
  EXPECT_TRUE(line.sent.empty());
}

TEST_F(SerialOpen, SendWaitsForClearToSendThenGoesOutInOrder) {
  attach(&line);
  open_com1();
  serial_send_string("Hello, ");
  serial_send_byte(0xFF);
  serial_send_byte('!');
  pc::idle(0);
  EXPECT_EQ(std::string(line.sent.begin(), line.sent.end()), "Hello, \xFF!");
}

// The UART's side of the conversation, recorded access by access: it
// publishes nothing, so no access takes the machine's fast path around it.
struct ConversationSpy : pc::PortDevice {
  std::string log;
  std::string msr_answers, lsr_answers;  // answers to come, then always ready
  uint8_t port_read(uint16_t port) override {
    uint16_t reg = uint16_t(port - 0x3F8);
    log += "in " + std::to_string(reg) + "; ";
    // Reads of any register but MSR draw on the LSR answers.
    std::string& answers = reg == MSR ? msr_answers : lsr_answers;
    uint8_t ready = reg == MSR ? uint8_t(MSR_CARRIER_DETECT | MSR_CLEAR_TO_SEND) : LSR_THR_EMPTY;
    if (answers.empty()) return ready;
    uint8_t next = uint8_t(answers[0]);
    answers.erase(0, 1);
    return next;
  }
  void port_write(uint16_t port, uint8_t value) override {
    log += "out " + std::to_string(port - 0x3F8) + " " + char(value) + "; ";
  }
};

TEST_F(SerialOpen, EachByteAsksCarrierAndClearToSendAndThrEmptyThenWritesIt) {
  // MSR is 6, LSR 5, THR 0.
  const std::string one_byte_a = "in 6; in 6; in 5; out 0 A; ";
  // The closing 0 ends the string, leaving two answers with carrier but no clear-to-send. The
  // carrier test uses the first and the clear-to-send test fails on the second; the third read
  // finds the default ready value.
  const char held_msr[] = {char(MSR_CARRIER_DETECT), char(MSR_CARRIER_DETECT), 0};
  // Zero bytes are the answers themselves here, so the cases pass an explicit length of 2; a plain
  // conversion would stop at the first one and give no answers.
  const char held_lsr[] = {0, 0};
  struct Case {
    const char* what;
    void (*send)();
    std::string msr = {}, lsr = {};
    std::string expected;
  } cases[] = {
      {.what = "a byte", .send = [] { serial_send_byte('A'); }, .expected = one_byte_a},
      {.what = "a run",
       .send = [] { serial_send_bytes(reinterpret_cast<const uint8_t*>("AB"), 2); },
       .expected = one_byte_a + "in 6; in 6; in 5; out 0 B; "},
      {.what = "a string tests the carrier once",
       .send = [] { serial_send_string("AB"); },
       .expected = "in 6; in 6; in 5; out 0 A; in 6; in 5; out 0 B; "},
      {.what = "a run held off by clear-to-send, then by THR",
       .send = [] { serial_send_bytes(reinterpret_cast<const uint8_t*>("A"), 1); },
       .msr = held_msr,
       .lsr = std::string(held_lsr, 2),
       .expected = "in 6; in 6; in 6; in 5; in 5; in 5; out 0 A; "},
      {.what = "a byte held off the same way",
       .send = [] { serial_send_byte('A'); },
       .msr = held_msr,
       .lsr = std::string(held_lsr, 2),
       .expected = "in 6; in 6; in 6; in 5; in 5; in 5; out 0 A; "},
  };
  for (const Case& c : cases) {
    ConversationSpy spy;
    spy.msr_answers = c.msr;
    spy.lsr_answers = c.lsr;
    pc::map_ports(0x3F8, 8, &spy);
    // The port is marked open by hand so that the log holds only the send, without the accesses of
    // a real open.
    serial_port.base_address = 0x3F8;
    serial_port.is_open = 1;
    c.send();
    EXPECT_EQ(spy.log, c.expected) << c.what;
    // The spy is about to go out of scope, so the ports must let go of it first.
    pc::map_ports(0x3F8, 8, nullptr);
  }
  // Drops the hand-made open state, so that later code does not try to close a port that was never
  // opened.
  serial_port = SerialPort{};
}

using SerialOpenDeathTest = SerialOpen;

TEST_F(SerialOpenDeathTest, CarrierLossWhileSendingOrReceivingCallsTheHandler) {
  EXPECT_EXIT(
      {
        attach(&line);
        open_com1();
        line.has_carrier = false;
        serial_send_byte('x');
      },
      ::testing::ExitedWithCode(CARRIER_LOST_EXIT), "");
  // The byte must be in the ring before the carrier drops, since receiving from an empty ring does
  // not look at the carrier.
  EXPECT_EXIT(
      {
        attach(&line);
        open_com1();
        line.give({'a'});
        deliver_all();
        line.has_carrier = false;
        serial_receive_byte();
      },
      ::testing::ExitedWithCode(CARRIER_LOST_EXIT), "");
}

TEST_F(SerialOpen, EmptyRingDoesNotTestCarrier) {
  attach(&line);
  open_com1();
  // If either call below tested the carrier, the loss handler would end the process instead of
  // letting the checks run.
  line.has_carrier = false;
  pc::idle(0);
  EXPECT_EQ(serial_receive_byte(), -1);
  EXPECT_EQ(peek_key(), 0);
}

}  // namespace
