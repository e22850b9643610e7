// A 16550 UART (or an 8250 without FIFOs) whose line side is a host line.
//
// Receiving: bytes move from the host into the 16-byte receive FIFO only as
// far as it has room, so nothing is lost and the rest waits on the host side.
// Sending: bytes written to THR are gathered and handed to the line in one
// call when the machine waits or the batch fills; a full batch that the line
// cannot take holds THR-empty and CTS off, so the driver's wait is the flow
// control.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <memory>

#include "host/line/line.h"
#include "pc/machine.h"

namespace pc {

class Uart16550 : public PortDevice, public HostBridge {
 public:
  enum class Chip { i8250, ns16550 };

  // Bytes gathered for the line before they are handed over at once: a
  // long run of output costs the host a write and a wake-up of the reader
  // each batch.
  static constexpr size_t TX_BATCH = 65536;
  // What the buffer keeps of the host's pages while the door waits with
  // nothing gathered: a screen of prompts and menus fits.
  static constexpr size_t TX_KEPT = 16384;
  static constexpr size_t RX_FIFO_SIZE = 16;
  // A driver that ignores THR-empty loses what goes beyond this.
  static constexpr size_t TX_HARD_LIMIT = 4 * TX_BATCH;
  static constexpr int LINE_LOOK_MS = 1000;

  Uart16550(uint16_t base, int irq, host::Line* line, Chip chip = Chip::ns16550);
  ~Uart16550() override;
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // Maps the eight registers and joins the machine's host bridges.
  void install();
  void uninstall();

  uint8_t port_read(uint16_t port) override;
  void port_write(uint16_t port, uint8_t value) override;

  void pump(bool waiting) override;
  int wait_fds(::pollfd* fds, int max) override;
  void wait_result(const ::pollfd* fds, int n) override;
  // A pending interrupt (the wait was entered with interrupts off, inside a
  // service), or a full batch just handed to the line: the driver's
  // flow-control wait can go on at once. The batch is told once: a door
  // that stops sending then waits as usual. So is a carrier the wait's own
  // look at the line found gone: the line then offers nothing to wait on, and
  // the door must see the loss at once rather than at its next deadline.
  bool take_work() override {
    bool relieved = tx_relieved_ || carrier_news_;
    tx_relieved_ = carrier_news_ = false;
    return irq_high_ || relieved;
  }

  bool carries_caller() override { return active_; }
  // A real modem's carrier, and a line with no descriptor to wait on, are
  // looked at no less often than this while the door idles.
  int wait_limit_ms() override;

  // Program end: hands what is gathered to the line, waiting at most
  // timeout_ms for it to be taken.
  void drain(int timeout_ms);

  host::Line* line() const { return line_; }
  // Why the line could not be connected when the door first used the port;
  // empty while it could (or has not been tried).
  const std::string& line_failure() const { return line_failure_; }
  // The line holds bytes that no wait on its descriptor would show: read it.
  void line_may_have_bytes() { line_may_have_bytes_ = true; }
  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  // Observers for tests.
  int rx_trigger() const;
  size_t rx_level() const { return rx_count_; }
  size_t tx_gathered() const { return tx_end_ - tx_start_; }
  const uint8_t* tx_buffer() const { return tx_.get(); }
  uint16_t divisor() const { return divisor_; }
  bool fifo_enabled() const { return fifo_enabled_; }

 private:
  void activate() {
    if (!active_) take_line();
  }
  void take_line();
  size_t rx_capacity() const;
  void rx_push(uint8_t b);
  uint8_t rx_pop();
  void receive_from_line();
  bool write_thr(uint8_t value);
  void flush_tx();
  void release_tx_pages();
  bool tx_full() const { return tx_gathered() >= TX_BATCH; }
  void sample_line();
  void refresh_modem_status();
  void check_char_timeout();
  uint8_t pending_cause() const;
  void update_interrupt();
  uint8_t read_iir();
  uint8_t read_lsr() const;
  void lose_carrier();
  uint8_t read_register(uint16_t offset);
  void write_register(uint16_t offset, uint8_t value);
  // Keeps the machine's published LSR and MSR current after every change.
  void publish_status();
  int64_t char_time_us() const;
  void apply_framing();

  uint16_t base_;
  int irq_;
  host::Line* line_;
  Chip chip_;
  bool installed_ = false;
  bool active_ = false;      // the door has touched the UART; the line is in use
  bool absent_ = false;      // its line could not be connected: reads as no UART
  std::string line_failure_;
  bool carrier_lost_ = false;
  // The line's modem lines as last asked; a steady line is asked only after
  // its reads and writes and at every pump (so a hang-up signal is seen there).
  bool modem_steady_ = false;
  bool line_dcd_ = true;
  bool line_cts_ = true;
  bool line_dsr_ = true;

  // Registers.
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = 0;
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint16_t divisor_ = 12;    // 9600 bps until the driver programs it
  bool divisor_written_ = false;
  int framing_applied_ = -1;  // LCR framing bits last given to the line
  bool fifo_enabled_ = false;
  uint8_t trigger_bits_ = 0;

  // Receive FIFO (a single holding register while FIFOs are off).
  std::array<uint8_t, RX_FIFO_SIZE> rx_{};
  size_t rx_first_ = 0;
  size_t rx_count_ = 0;
  bool host_dry_ = true;     // the last read took every byte the host had
  // Whether a read may find bytes: after a read that took all there were,
  // only a wait that finds the line readable says so again.
  bool line_may_have_bytes_ = true;
  bool timeout_pending_ = false;
  int64_t rx_last_us_ = 0;   // last byte in or out of the FIFO

  // Gathered output.
  // Gathered bytes are tx_[tx_start_, tx_end_). While the machine holds the
  // buffer as THR's sink it appends there itself.
  std::unique_ptr<uint8_t[]> tx_;
  size_t tx_start_ = 0;
  size_t tx_end_ = 0;
  size_t tx_touched_ = 0;    // how far the buffer has been written since its pages were given back
  int64_t tx_since_us_ = 0;  // when the oldest gathered byte was written
  int64_t tx_retry_us_ = 0;  // last attempt that the line refused
  bool thre_interrupt_ = false;

  bool irq_high_ = false;
  bool tx_relieved_ = false;
  bool carrier_news_ = false;  // the carrier went and no wait has been told
};

}  // namespace pc
