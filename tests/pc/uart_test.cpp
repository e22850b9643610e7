// The 16550 model at the register level, against a scripted line.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "pc/machine.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/uart16550.h"
#include "pc/devices/uart_regs.h"
#include "support/fake_line.h"

namespace {

using namespace uart;
constexpr uint16_t BASE = 0x3F8;

// Records what the UART drives onto its interrupt line.
struct LevelRecorder : pc::InterruptController {
  // Only IRQ 4, the line of the fixture's UART, is kept. Each call adds an entry even when it
  // repeats the last level, so a UART that reported the same level twice would fail the
  // comparison.
  std::vector<bool> levels;
  int pending_vector() override { return -1; }
  void acknowledge() override {}
  void set_irq_level(int irq, bool high) override {
    if (irq == 4) levels.push_back(high);
  }
};

// The tests call the UART's port_read and port_write directly and, unless they install it, move
// data with pump themselves. pump(true) stands for a machine that is waiting, pump(false) for a
// busy one.
class UartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::reset();
    pc::set_interrupt_controller(&recorder);
  }
  // TearDown runs before the members are destroyed, so the machine is reset while the recorder
  // still exists.
  void TearDown() override { pc::reset(); }

  uint8_t in(uint16_t reg) { return uart.port_read(uint16_t(BASE + reg)); }
  void out(uint16_t reg, uint8_t v) { uart.port_write(uint16_t(BASE + reg), v); }

  // The line is declared before the UART that points to it, so it is built first and destroyed
  // last.
  FakeLine line;
  LevelRecorder recorder;
  pc::Uart16550 uart{BASE, 4, &line};
};

TEST_F(UartTest, DivisorLatchSetsLineSpeedWhenClosed) {
  struct Case {
    uint16_t divisor;
    unsigned bps;
  };
  // The speed is 115200 divided by the divisor: 115200 / 48 = 2400 and 115200 / 2 = 57600.
  for (Case c : {Case{48, 2400}, Case{6, 19200}, Case{3, 38400}, Case{2, 57600}}) {
    SCOPED_TRACE(c.bps);
    // With DLAB set, offsets 0 and 1 are the two halves of the divisor. The speed is checked only
    // after the later write of 0x03 has closed the latch. The divisors here all fit in the low
    // byte, so DLM reads 0.
    out(LCR, LCR_DLAB);
    out(DLL, uint8_t(c.divisor));
    out(DLM, uint8_t(c.divisor >> 8));
    EXPECT_EQ(in(DLL), uint8_t(c.divisor));
    EXPECT_EQ(in(DLM), 0);
    out(LCR, 0x03);
    EXPECT_EQ(line.speed, c.bps);
    EXPECT_EQ(uart.divisor(), c.divisor);
    EXPECT_EQ(in(LCR), 0x03);
  }
  // With the latch closed, offset 1 is IER again.
  out(IER, IER_RECEIVED_DATA);
  EXPECT_EQ(in(IER), IER_RECEIVED_DATA);
}

// A real port takes its framing from the line control, once the latch is shut,
// and only when it changes.
TEST_F(UartTest, LineControlSetsTheLineFraming) {
  using host::Parity;
  struct Case {
    uint8_t lcr;
    host::Framing framing;
  };
  // Bits 0 and 1 hold the data bits less five, bit 2 asks for a second stop bit, and bits 3 to 5
  // choose the parity. 0x1A is 01 1010: the low bits 10 give seven data bits, bit 2 is clear for
  // one stop bit, and 011 in bits 5 to 3 is even parity. 0x43 is 0x03 with the break bit added, so
  // its framing is still 8N1.
  const Case cases[] = {
      {.lcr = 0x03, .framing = {.data_bits = 8, .parity = Parity::none, .stop_bits = 1}},
      {.lcr = 0x1A, .framing = {.data_bits = 7, .parity = Parity::even, .stop_bits = 1}},
      {.lcr = 0x0F, .framing = {.data_bits = 8, .parity = Parity::odd, .stop_bits = 2}},
      {.lcr = 0x2B, .framing = {.data_bits = 8, .parity = Parity::mark, .stop_bits = 1}},
      {.lcr = 0x38, .framing = {.data_bits = 5, .parity = Parity::space, .stop_bits = 1}},
      {.lcr = 0x43, .framing = {.data_bits = 8, .parity = Parity::none, .stop_bits = 1}},  // break
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.lcr));
    out(LCR, uint8_t(LCR_DLAB | c.lcr));
    out(DLL, 3);
    out(LCR, c.lcr);
    EXPECT_TRUE(line.framing == c.framing);
    EXPECT_EQ(line.framing.data_bits, c.framing.data_bits);
  }
  // The last case left the line at 8N1. Opening the latch writes 0x80, whose low bits alone would
  // mean five data bits, so a UART that passed it on would raise this count.
  int calls = line.framing_calls;
  out(LCR, LCR_DLAB);  // the latch open: not a framing of five bits
  out(LCR, 0x03);
  out(LCR, 0x03);
  EXPECT_EQ(line.framing_calls, calls) << "8N1 again changes nothing";
}

TEST_F(UartTest, ReceiveTriggerLevelOrTimeoutWhenHostHasNoMore) {
  struct Case {
    uint8_t fcr;
    size_t bytes;
    uint8_t iir;
  };
  // At the trigger level the cause is received data. Below it, once the host has nothing more to
  // give, the cause is the character timeout: with a trigger of 8, seven bytes time out and the
  // eighth makes it received data.
  const Case cases[] = {
      {.fcr = FCR_ENABLE | FCR_TRIGGER_1, .bytes = 1, .iir = IIR_RECEIVED_DATA},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_4, .bytes = 3, .iir = IIR_CHAR_TIMEOUT},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_4, .bytes = 4, .iir = IIR_RECEIVED_DATA},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_8, .bytes = 7, .iir = IIR_CHAR_TIMEOUT},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_8, .bytes = 8, .iir = IIR_RECEIVED_DATA},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_14, .bytes = 1, .iir = IIR_CHAR_TIMEOUT},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_14, .bytes = 13, .iir = IIR_CHAR_TIMEOUT},
      {.fcr = FCR_ENABLE | FCR_TRIGGER_14, .bytes = 14, .iir = IIR_RECEIVED_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fcr " << int(c.fcr) << " bytes " << c.bytes);
    // Clearing the receive FIFO keeps one case's bytes from counting towards the next case's
    // trigger.
    out(FCR, uint8_t(c.fcr | FCR_CLEAR_RX));
    out(IER, IER_RECEIVED_DATA);
    line.give(std::vector<uint8_t>(c.bytes, 'k'));
    uart.pump(true);
    EXPECT_EQ(in(IIR), c.iir | IIR_FIFOS_ENABLED);
    // Reading out exactly the bytes given must clear the cause, whichever of the two it was.
    for (size_t i = 0; i < c.bytes; ++i) in(RBR);
    EXPECT_EQ(in(IIR), IIR_NO_INTERRUPT | IIR_FIFOS_ENABLED);
  }
}

TEST_F(UartTest, FifoTakesOnlyWhatFitsAndTheRestWaitsOnTheHost) {
  out(FCR, FCR_ENABLE | FCR_TRIGGER_14);
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 40; ++i) bytes.push_back(uint8_t(i));
  line.give(bytes);
  uart.pump(true);
  // The FIFO holds 16, so 24 of the 40 bytes stay with the line and are not read and lost.
  EXPECT_EQ(uart.rx_level(), 16u);
  EXPECT_EQ(line.incoming.size(), 24u);
  std::vector<uint8_t> got;
  // Each round empties the FIFO and pumps it full again, so the 40 bytes arrive as 16, 16 and 8.
  // The guard ends the loop if bytes stop coming.
  for (int guard = 0; guard < 100 && got.size() < 40; ++guard) {
    while (in(LSR) & LSR_DATA_READY) got.push_back(in(RBR));
    uart.pump(true);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(in(LSR) & LSR_OVERRUN, 0);
}

TEST_F(UartTest, WithoutFifoOneByteAtATimeAndNoTimeout) {
  out(IER, IER_RECEIVED_DATA);
  line.give({'a', 'b'});
  uart.pump(true);
  // Without the FIFO there is room for one byte, so 'b' stays on the line until 'a' has been read
  // and the UART is pumped again.
  EXPECT_EQ(uart.rx_level(), 1u);
  EXPECT_EQ(in(IIR), IIR_RECEIVED_DATA);  // no FIFO bits
  EXPECT_EQ(in(RBR), 'a');
  EXPECT_EQ(in(IIR), IIR_NO_INTERRUPT);
  uart.pump(true);
  EXPECT_EQ(in(RBR), 'b');
}

TEST_F(UartTest, InterruptIdentificationByPriority) {
  out(FCR, FCR_ENABLE | FCR_TRIGGER_1);
  out(IER, IER_RECEIVED_DATA | IER_THR_EMPTY | IER_MODEM_STATUS);
  // Three causes are now pending together: the received byte, the empty THR and the changed CTS.
  // IIR names only the highest, so each must be cleared before the next one shows.
  line.cts = false;  // a modem status change
  line.give({'x'});
  uart.pump(true);
  EXPECT_EQ(in(IIR) & IIR_ID_MASK, IIR_RECEIVED_DATA);
  EXPECT_EQ(in(RBR), 'x');
  EXPECT_EQ(in(IIR) & IIR_ID_MASK, IIR_THR_EMPTY);
  // Reading IIR while it named THR empty cleared that cause.
  EXPECT_EQ(in(IIR) & IIR_ID_MASK, IIR_MODEM_STATUS);
  // Reading IIR does not clear a modem status cause. It stays until MSR is read, which also clears
  // the delta bits.
  EXPECT_EQ(in(IIR) & IIR_NO_INTERRUPT, 0);
  uint8_t msr = in(MSR);
  EXPECT_EQ(msr & MSR_DELTA_CTS, MSR_DELTA_CTS);
  EXPECT_EQ(msr & MSR_CLEAR_TO_SEND, 0);
  EXPECT_EQ(in(IIR), IIR_NO_INTERRUPT | IIR_FIFOS_ENABLED);
  // Writing THR also clears THR empty.
  out(IER, IER_RECEIVED_DATA);
  // Switching the THR empty interrupt off and on again while THR is empty raises its cause anew,
  // so the write to THR has something to clear.
  out(IER, IER_RECEIVED_DATA | IER_THR_EMPTY);
  out(THR, 'y');
  EXPECT_EQ(in(IIR), IIR_NO_INTERRUPT | IIR_FIFOS_ENABLED);
}

TEST_F(UartTest, Out2GatesTheInterruptAndThePicIsToldOnlyOfChanges) {
  out(IER, IER_RECEIVED_DATA);
  line.give({'1'});
  uart.pump(true);
  // Any register access is a chance for the UART to drive its interrupt line, so this read shows
  // that it stays quiet while OUT2 is off.
  in(LSR);
  EXPECT_TRUE(recorder.levels.empty());  // pending, but OUT2 is off
  out(MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
  // A further read and pump with the cause still pending must not add a second true.
  in(LSR);
  uart.pump(true);
  EXPECT_EQ(recorder.levels, std::vector<bool>{true});
  in(RBR);
  EXPECT_EQ(recorder.levels, (std::vector<bool>{true, false}));
  line.give({'2'});
  uart.pump(true);
  // The byte '2' is still unread here, so it is the loss of OUT2 and not a cleared cause that
  // lowers the line.
  out(MCR, MCR_DTR | MCR_RTS);  // OUT2 off takes the line down
  EXPECT_EQ(recorder.levels, (std::vector<bool>{true, false, true, false}));
}

TEST_F(UartTest, ModemControlGoesToTheLine) {
  out(MCR, MCR_DTR | MCR_RTS | MCR_OUT2);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  out(MCR, MCR_DTR | MCR_OUT2);
  EXPECT_FALSE(line.rts);
  out(MCR, MCR_DTR);  // OUT2 only: the line is not bothered
  // Three writes make two calls, because the third changes only OUT2, which gates the interrupt
  // and is no signal to the caller's line.
  EXPECT_EQ(line.modem_control_calls, 2);
  EXPECT_EQ(in(MCR), MCR_DTR);
}

TEST_F(UartTest, ModemStatusFollowsTheLineWithDeltas) {
  uart.pump(true);
  // The first pump finds a line that is ready and has carrier, and this must not count as a
  // change: no delta bit is set.
  EXPECT_EQ(in(MSR), MSR_CLEAR_TO_SEND | MSR_DATA_SET_READY | MSR_CARRIER_DETECT);
  line.dsr = false;
  line.has_carrier = false;
  uart.pump(true);
  EXPECT_EQ(in(MSR), MSR_CLEAR_TO_SEND | MSR_DELTA_DSR | MSR_DELTA_DCD);
  EXPECT_EQ(in(MSR), MSR_CLEAR_TO_SEND);  // deltas clear on read
}

TEST_F(UartTest, OutputIsGatheredAndHandedOverWhenTheMachineWaits) {
  for (int i = 0; i < 1000; ++i) out(THR, uint8_t(i));
  // THR reads empty, so the program may go on sending, but the transmitter does not, since 1000
  // bytes are still held back. One pump of a waiting machine then sends them in a single write.
  EXPECT_EQ(in(LSR) & (LSR_THR_EMPTY | LSR_TRANSMITTER_EMPTY), LSR_THR_EMPTY);
  uart.pump(true);
  EXPECT_EQ(line.writes, 1);
  ASSERT_EQ(line.sent.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(line.sent[size_t(i)], uint8_t(i));
  EXPECT_EQ(in(LSR) & LSR_TRANSMITTER_EMPTY, LSR_TRANSMITTER_EMPTY);
}

TEST_F(UartTest, FullBatchGoesAtOnceAndALineThatCannotTakeItHoldsThrAndCts) {
  // A line that accepts nothing leaves the full batch in the UART. With no room for another byte,
  // THR must not read empty, and CTS drops so that a program using hardware flow control stops
  // too.
  line.accept = 0;
  for (size_t i = 0; i < pc::Uart16550::TX_BATCH; ++i) out(THR, uint8_t(i));
  EXPECT_EQ(line.writes, 1);  // tried once when the batch filled
  EXPECT_EQ(in(LSR) & LSR_THR_EMPTY, 0);
  EXPECT_EQ(in(MSR) & MSR_CLEAR_TO_SEND, 0);
  // Taking 100 bytes makes room, so THR and CTS come back, CTS with its delta bit.
  line.accept = 100;
  uart.pump(true);
  EXPECT_EQ(in(LSR) & LSR_THR_EMPTY, LSR_THR_EMPTY);
  EXPECT_EQ(in(MSR) & (MSR_CLEAR_TO_SEND | MSR_DELTA_CTS), MSR_CLEAR_TO_SEND | MSR_DELTA_CTS);
  line.accept = std::numeric_limits<size_t>::max();
  uart.pump(true);
  // The batch left in two parts, so the size and order checks show that the partial write neither
  // lost nor repeated a byte.
  ASSERT_EQ(line.sent.size(), pc::Uart16550::TX_BATCH);
  for (size_t i = 0; i < line.sent.size(); ++i) ASSERT_EQ(line.sent[i], uint8_t(i));
}

// A long run of output fills the batch; once the door waits with all of it
// taken, the buffer's pages past what a screen of menus needs go back to the
// host, and the buffer gathers again as before.
TEST_F(UartTest, TheBatchGivesBackItsPagesWhenTheDoorWaits) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // mincore wants an address on a page boundary, so the offset is rounded down to its page. The
  // low bit of the answer tells whether that page is in memory.
  auto resident = [&](size_t offset) {
    uintptr_t at = (uintptr_t(uart.tx_buffer()) + offset) & ~uintptr_t(page - 1);
    unsigned char in_core = 0;
    EXPECT_EQ(mincore(reinterpret_cast<void*>(at), page, &in_core), 0);
    return (in_core & 1) != 0;
  };
  const size_t last = pc::Uart16550::TX_BATCH - 1;
  for (size_t i = 0; i < pc::Uart16550::TX_BATCH; ++i) out(THR, uint8_t(i));
  // The full batch was sent at once, so the buffer is already empty here, and only its pages are
  // left to give back.
  ASSERT_EQ(line.sent.size(), pc::Uart16550::TX_BATCH);
  EXPECT_TRUE(resident(last));
  uart.pump(false);  // busy: the pages stay
  EXPECT_TRUE(resident(last));
  uart.pump(true);
  EXPECT_FALSE(resident(last));
  // The check is one page past TX_KEPT because the page holding that offset may also hold bytes
  // that are kept.
  EXPECT_FALSE(resident(pc::Uart16550::TX_KEPT + page));
  EXPECT_TRUE(resident(0));
  line.sent.clear();
  // The factor 7 gives a different pattern from the first run, so bytes left over from it would
  // not pass.
  for (size_t i = 0; i < pc::Uart16550::TX_BATCH; ++i) out(THR, uint8_t(i * 7));
  ASSERT_EQ(line.sent.size(), pc::Uart16550::TX_BATCH);
  for (size_t i = 0; i < line.sent.size(); ++i) ASSERT_EQ(line.sent[i], uint8_t(i * 7));
}

TEST_F(UartTest, LostCarrierDropsGatheredOutputSoSendersAreNotHeld) {
  line.accept = 0;
  for (size_t i = 0; i < pc::Uart16550::TX_BATCH; ++i) out(THR, 'x');
  // With no caller, the held batch could never be sent, and a program waiting for THR would wait
  // for good. The UART drops the batch and shows THR empty and CTS on, with carrier off.
  line.has_carrier = false;
  uart.pump(true);
  EXPECT_EQ(in(MSR) & (MSR_CARRIER_DETECT | MSR_CLEAR_TO_SEND), MSR_CLEAR_TO_SEND);
  EXPECT_EQ(in(LSR) & LSR_THR_EMPTY, LSR_THR_EMPTY);
  EXPECT_EQ(uart.tx_gathered(), 0u);
}

TEST_F(UartTest, ScratchAndLineControlReadBack) {
  out(SCR, 0x5A);
  EXPECT_EQ(in(SCR), 0x5A);
  // Bit 7 of 0x1B is clear, so the divisor latch stays closed.
  out(LCR, 0x1B);
  EXPECT_EQ(in(LCR), 0x1B);
  EXPECT_EQ(in(IIR) & IIR_ALWAYS_ZERO, 0);
}

TEST_F(UartTest, An8250IgnoresFifoControl) {
  pc::Uart16550 old{0x2F8, 3, &line, pc::Uart16550::Chip::i8250};
  // The 8250 has no FIFO, so this write must change nothing: IIR shows no FIFO bits and one byte
  // is enough to trigger.
  old.port_write(0x2F8 + FCR, FCR_ENABLE | FCR_TRIGGER_14);
  EXPECT_FALSE(old.fifo_enabled());
  EXPECT_EQ(old.port_read(0x2F8 + IIR), IIR_NO_INTERRUPT);
  EXPECT_EQ(old.rx_trigger(), 1);
}

TEST_F(UartTest, InstalledUartAnswersOnItsPortsAndAbsentOnesFloat) {
  // Until now only direct calls reached the UART. Once installed, it answers the machine's port_in
  // and port_out at its own base, and after uninstall the same port floats at 0xFF.
  uart.install();
  pc::port_out(BASE + SCR, 0x33);
  EXPECT_EQ(pc::port_in(BASE + SCR), 0x33);
  for (uint16_t reg = 0; reg < REGISTER_COUNT; ++reg) EXPECT_EQ(pc::port_in(uint16_t(0x2F8 + reg)), 0xFF);
  uart.uninstall();
  EXPECT_EQ(pc::port_in(BASE + SCR), 0xFF);
}

// A socket as the caller's line, counting the reads made of it.
struct CountedSocketLine : host::Line {
  explicit CountedSocketLine(int socket) : fd(socket) {}
  int fd;
  int reads = 0;
  size_t read(uint8_t* buf, size_t max) override {
    ++reads;
    // MSG_DONTWAIT keeps a quiet socket from blocking the test. Both an error and the end of the
    // stream are returned as 0 bytes.
    ssize_t n = recv(fd, buf, max, MSG_DONTWAIT);
    return n > 0 ? size_t(n) : 0;
  }
  size_t write(const uint8_t*, size_t n) override { return n; }
  bool carrier() override { return true; }
  int read_fd() override { return fd; }
};

// The caller's end closes the socket; the line then has no carrier.
struct ClosingSocketLine : CountedSocketLine {
  using CountedSocketLine::CountedSocketLine;
  bool closed = false;
  size_t read(uint8_t* buf, size_t max) override {
    ++reads;
    ssize_t n = recv(fd, buf, max, MSG_DONTWAIT);
    // On a stream socket 0 means that the other end has finished sending, while a quiet socket
    // gives -1. Only the 0 may end the carrier.
    if (n == 0) closed = true;
    return n > 0 ? size_t(n) : 0;
  }
  bool carrier() override { return !closed; }
  bool modem_lines_steady() override { return true; }  // a socket's are
};

TEST(UartIdleWait, ACarrierTheWaitFindsGoneEndsTheNextWaitAtOnce) {
  pc::reset();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ClosingSocketLine line(sv[0]);
  pc::Uart16550 uart{BASE, 4, &line};
  uart.install();
  pc::port_in(uint16_t(BASE + LSR));
  pc::idle(0);
  // Shutting down the sending side makes sv[0] readable with an end of stream, which is what wakes
  // the wait.
  ASSERT_EQ(shutdown(sv[1], SHUT_WR), 0);
  auto start = std::chrono::steady_clock::now();
  pc::idle(60000);  // wakes on the hang-up and finds the carrier gone
  // The line now offers nothing to wait on; until the driver has looked at
  // the modem status, a wait must not sleep to its deadline.
  pc::idle(60000);
  // Both waits ask for 60 seconds, so if either slept to its deadline the 30 second limit would be
  // passed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  ASSERT_TRUE(line.closed);
  uint8_t msr = pc::port_in(uint16_t(BASE + MSR));
  // The carrier bit is off and its delta is on, so the driver can still learn of the loss that the
  // wait found.
  EXPECT_EQ(msr & (MSR_CARRIER_DETECT | MSR_DELTA_DCD), MSR_DELTA_DCD);
  uart.uninstall();
  close(sv[0]);
  close(sv[1]);
  pc::reset();
}

TEST(UartIdleWait, ALineTheWaitFoundQuietIsNotReadUntilAWaitFindsItReadable) {
  pc::reset();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  CountedSocketLine line(sv[0]);
  pc::Uart16550 uart{BASE, 4, &line};
  uart.install();
  pc::port_in(uint16_t(BASE + LSR));  // the door's first touch takes the line
  pc::idle(0);                         // the line is read and found empty
  int reads = line.reads;
  // Two waits on a quiet socket must add no reads, since waiting on the descriptor already shows
  // that nothing has come.
  pc::idle(1);
  pc::idle(1);
  EXPECT_EQ(line.reads, reads);
  ASSERT_EQ(write(sv[1], "k", 1), 1);
  pc::idle(5000);  // ends at once: the byte is there
  // Exactly one read fetches the byte, with no second one to find the line empty.
  EXPECT_EQ(line.reads, reads + 1);
  EXPECT_EQ(uart.rx_level(), 1u);
  uart.uninstall();
  close(sv[0]);
  close(sv[1]);
  pc::reset();
}

}  // namespace
