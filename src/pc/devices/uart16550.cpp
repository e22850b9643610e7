// 16550 UART model, after the National Semiconductor PC16550D datasheet.
#include "pc/devices/uart16550.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>

#include "host/os/clock.h"
#include "host/os/signals.h"
#include "pc/devices/uart_regs.h"

namespace pc {
namespace {

using namespace uart;

// Gathered output older than this goes out even while the door keeps busy.
constexpr int64_t TX_MAX_DELAY_US = 20'000;
// A line that refused a full batch is asked again at most this often while
// the door runs busy (an idle wait asks as soon as the line is writable).
constexpr int64_t TX_RETRY_US = 2'000;
// Start, eight data bits and a stop bit.
constexpr int64_t BITS_PER_CHARACTER = 10;

}  // namespace

Uart16550::Uart16550(uint16_t base, int irq, host::Line* line, Chip chip)
    : base_(base), irq_(irq), line_(line), chip_(chip) {
  // Pages of the buffer are taken from the host only as bytes reach them.
  tx_.reset(new uint8_t[TX_HARD_LIMIT]);
  modem_steady_ = line_->modem_lines_steady();
  sample_line();
  refresh_modem_status();
  msr_ = uint8_t(msr_ & ~MSR_DELTAS);
}

Uart16550::~Uart16550() { uninstall(); }

void Uart16550::install() {
  map_ports(base_, REGISTER_COUNT, this);
  add_bridge(this);
  installed_ = true;
}

void Uart16550::uninstall() {
  if (!installed_) return;
  map_ports(base_, REGISTER_COUNT, nullptr);
  remove_bridge(this);
  installed_ = false;
}

// The line is taken over at the door's first touch of the UART: a stdio line
// is the sysop's terminal until then.
void Uart16550::take_line() {
  if (absent_) return;
  if (!line_->connect(&line_failure_)) {
    // The board ended the door while it waited for its caller: no port that
    // failed, but an end like any other before a line is in use.
    if (host::end_requested()) terminate(EXIT_CODE_CARRIER_LOST);
    // No connection, no UART: the driver's probe finds none, and its
    // message gives the line's reason.
    if (line_failure_.empty()) line_failure_ = "the line cannot be connected";
    absent_ = true;
    return;
  }
  active_ = true;
  rx_last_us_ = host::monotonic_us();
}

int Uart16550::rx_trigger() const {
  if (chip_ == Chip::i8250 || !fifo_enabled_) return 1;
  switch (trigger_bits_) {
    case FCR_TRIGGER_1: return 1;
    case FCR_TRIGGER_4: return 4;
    case FCR_TRIGGER_8: return 8;
    default: return 14;
  }
}

size_t Uart16550::rx_capacity() const { return fifo_enabled_ ? RX_FIFO_SIZE : 1; }

void Uart16550::rx_push(uint8_t b) {
  rx_[(rx_first_ + rx_count_) % RX_FIFO_SIZE] = b;
  ++rx_count_;
}

uint8_t Uart16550::rx_pop() {
  uint8_t b = rx_[rx_first_];
  rx_first_ = (rx_first_ + 1) % RX_FIFO_SIZE;
  --rx_count_;
  return b;
}

int64_t Uart16550::char_time_us() const {
  int64_t d = divisor_ ? divisor_ : 1;
  return BITS_PER_CHARACTER * d * 1'000'000 / DIVISOR_CLOCK;
}

void Uart16550::receive_from_line() {
  if (carrier_lost_ || rx_count_ >= rx_capacity()) return;
  uint8_t buf[RX_FIFO_SIZE];
  size_t room = rx_capacity() - rx_count_;
  size_t n = line_->read(buf, room);
  sample_line();
  // A line without a descriptor to wait on is simply asked each time.
  line_may_have_bytes_ = n == room || line_->read_fd() < 0;
  for (size_t i = 0; i < n; ++i) rx_push(buf[i]);
  if (n > 0) {
    rx_last_us_ = host::monotonic_us();
    timeout_pending_ = false;
  }
  host_dry_ = n < room;
}

// The character timeout (datasheet: four character times without a byte in
// or out while the FIFO holds fewer than the trigger). A host that has
// nothing more to give now counts as that pause, so a single key is seen at
// once rather than four character times later.
void Uart16550::check_char_timeout() {
  if (chip_ == Chip::i8250 || !fifo_enabled_ || rx_count_ == 0 || int(rx_count_) >= rx_trigger()) return;
  if (host_dry_ || host::monotonic_us() - rx_last_us_ >= 4 * char_time_us()) timeout_pending_ = true;
}

void Uart16550::lose_carrier() {
  if (carrier_lost_) return;
  carrier_lost_ = true;
  carrier_news_ = true;
  // Nowhere to go: what was gathered is dropped, so a sender is not held.
  tx_touched_ = std::max(tx_touched_, tx_end_);
  tx_start_ = tx_end_ = 0;
}

void Uart16550::flush_tx() {
  if (tx_gathered() == 0) return;
  tx_touched_ = std::max(tx_touched_, tx_end_);
  bool was_full = tx_full();
  size_t n = line_->write(tx_.get() + tx_start_, tx_gathered());
  sample_line();
  tx_start_ += n;
  if (tx_start_ == tx_end_) {
    tx_start_ = tx_end_ = 0;
  } else if (tx_start_ >= TX_BATCH) {
    std::memmove(tx_.get(), tx_.get() + tx_start_, tx_gathered());
    tx_end_ -= tx_start_;
    tx_start_ = 0;
  }
  if (n == 0) tx_retry_us_ = host::monotonic_us();
  if (tx_gathered() > 0 && n > 0) tx_since_us_ = host::monotonic_us();
  if (!line_dcd_) lose_carrier();
  if (was_full && !tx_full()) {
    tx_relieved_ = true;
    if (ier_ & IER_THR_EMPTY) thre_interrupt_ = true;
  }
}

// The pages a long run of output touched beyond what the buffer keeps go
// back to the host (they read as zero when touched again): a door that has
// shown an article holds no more memory at its prompt than one that has not.
void Uart16550::release_tx_pages() {
  if (tx_gathered() > 0 || tx_touched_ <= TX_KEPT) return;
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uintptr_t from = (uintptr_t(tx_.get()) + TX_KEPT + page - 1) & ~(page - 1);
  uintptr_t to = (uintptr_t(tx_.get()) + TX_HARD_LIMIT) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  tx_touched_ = 0;
}

// Returns true when the interrupt causes may have changed.
bool Uart16550::write_thr(uint8_t value) {
  bool changed = thre_interrupt_;
  thre_interrupt_ = false;
  tx_relieved_ = false;
  if (carrier_lost_) return changed;
  if (tx_gathered() >= TX_HARD_LIMIT) return changed;
  if (tx_gathered() == 0) tx_since_us_ = host::monotonic_us();
  if (tx_end_ == TX_HARD_LIMIT) {
    tx_touched_ = TX_HARD_LIMIT;
    std::memmove(tx_.get(), tx_.get() + tx_start_, tx_gathered());
    tx_end_ -= tx_start_;
    tx_start_ = 0;
  }
  tx_[tx_end_++] = value;
  if (!tx_full()) return changed;
  flush_tx();
  return true;
}

void Uart16550::sample_line() {
  line_dcd_ = line_->carrier();
  line_cts_ = line_->clear_to_send();
  line_dsr_ = line_->data_set_ready();
}

void Uart16550::refresh_modem_status() {
  if (!modem_steady_) sample_line();
  bool dcd = !carrier_lost_ && line_dcd_;
  if (!dcd && active_) lose_carrier();
  bool cts = line_cts_ && !tx_full();
  bool dsr = line_dsr_;
  uint8_t now = uint8_t((cts ? MSR_CLEAR_TO_SEND : 0) | (dsr ? MSR_DATA_SET_READY : 0) |
                        (dcd ? MSR_CARRIER_DETECT : 0));
  uint8_t changed = uint8_t((msr_ ^ now) & 0xF0);
  // Each status bit's delta sits four bits below it (ring never rings here).
  static_assert(MSR_CLEAR_TO_SEND >> 4 == MSR_DELTA_CTS && MSR_DATA_SET_READY >> 4 == MSR_DELTA_DSR &&
                MSR_CARRIER_DETECT >> 4 == MSR_DELTA_DCD);
  msr_ = uint8_t(now | (msr_ & MSR_DELTAS) | (changed >> 4));
}

// Interrupt causes by priority: line status, received data or timeout,
// THR empty, modem status.
uint8_t Uart16550::pending_cause() const {
  if ((ier_ & IER_RECEIVED_DATA) && rx_count_ > 0) {
    if (int(rx_count_) >= rx_trigger()) return IIR_RECEIVED_DATA;
    if (timeout_pending_) return IIR_CHAR_TIMEOUT;
  }
  if ((ier_ & IER_THR_EMPTY) && thre_interrupt_) return IIR_THR_EMPTY;
  if ((ier_ & IER_MODEM_STATUS) && (msr_ & MSR_DELTAS)) return IIR_MODEM_STATUS;
  return IIR_NO_INTERRUPT;
}

// The one place that drives the interrupt line; OUT2 gates it onto the bus.
void Uart16550::update_interrupt() {
  bool high = (mcr_ & MCR_OUT2) && pending_cause() != IIR_NO_INTERRUPT;
  if (high == irq_high_) return;
  irq_high_ = high;
  set_irq_level(irq_, high);
}

uint8_t Uart16550::read_iir() {
  uint8_t cause = pending_cause();
  // Reading IIR while it names THR empty clears that cause.
  if (cause == IIR_THR_EMPTY) thre_interrupt_ = false;
  uint8_t fifo_bits = (chip_ == Chip::ns16550 && fifo_enabled_) ? IIR_FIFOS_ENABLED : 0;
  return uint8_t(cause | fifo_bits);
}

uint8_t Uart16550::read_lsr() const {
  uint8_t lsr = 0;
  if (rx_count_ > 0) lsr |= LSR_DATA_READY;
  if (!tx_full()) lsr |= LSR_THR_EMPTY;
  if (tx_gathered() == 0) lsr |= LSR_TRANSMITTER_EMPTY;
  return lsr;
}

void Uart16550::publish_status() {
  if (!installed_ || !active_) return;
  uint16_t msr_port = uint16_t(base_ + MSR);
  if (modem_steady_) {
    uint8_t before = msr_;
    refresh_modem_status();
    if (msr_ != before) update_interrupt();
    // A read that clears deltas acts: it goes to the UART.
    if (msr_ & MSR_DELTAS) withdraw_port_value(msr_port);
    else publish_port_value(msr_port, msr_);
  } else {
    // The modem lines of a line that is not steady are asked at every read.
    withdraw_port_value(msr_port);
  }
  publish_port_value(uint16_t(base_ + LSR), read_lsr());
  // The byte stream: while the batch is neither empty nor about to fill and
  // nothing waits on THR, a byte changes no other register.
  bool stream = !(lcr_ & LCR_DLAB) && !thre_interrupt_ && !tx_relieved_ && !carrier_lost_ &&
                tx_gathered() > 0 && tx_gathered() + 1 < TX_BATCH;
  if (stream) publish_port_sink(base_, tx_.get(), &tx_end_, tx_start_ + TX_BATCH - 1);
  else withdraw_port_sink(base_);
}

uint8_t Uart16550::port_read(uint16_t port) {
  activate();
  if (absent_) return 0xFF;
  uint8_t value = read_register(uint16_t(port - base_));
  publish_status();
  return value;
}

uint8_t Uart16550::read_register(uint16_t offset) {
  uint8_t value = 0xFF;
  switch (offset) {
    case RBR:
      if (lcr_ & LCR_DLAB) {
        value = uint8_t(divisor_);
      } else {
        value = rx_count_ > 0 ? rx_pop() : 0;
        rx_last_us_ = host::monotonic_us();
        timeout_pending_ = false;
        check_char_timeout();
      }
      break;
    case IER: value = (lcr_ & LCR_DLAB) ? uint8_t(divisor_ >> 8) : ier_; break;
    case IIR: value = read_iir(); break;
    case LCR: value = lcr_; break;
    case MCR: value = mcr_; break;
    case LSR: return read_lsr();  // reading it changes no interrupt cause
    case MSR:
      refresh_modem_status();
      value = msr_;
      msr_ = uint8_t(msr_ & ~MSR_DELTAS);
      // Without deltas before or after, the modem status cause stands as it was.
      if (!(value & MSR_DELTAS)) return value;
      break;
    case SCR: value = scr_; break;
  }
  update_interrupt();
  return value;
}

void Uart16550::port_write(uint16_t port, uint8_t value) {
  activate();
  if (absent_) return;
  write_register(uint16_t(port - base_), value);
  publish_status();
}

void Uart16550::write_register(uint16_t offset, uint8_t value) {
  switch (offset) {
    case THR:
      if (lcr_ & LCR_DLAB) {
        divisor_ = uint16_t((divisor_ & 0xFF00) | value);
        divisor_written_ = true;
      } else if (!write_thr(value)) {
        return;
      }
      break;
    case IER:
      if (lcr_ & LCR_DLAB) {
        divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
        divisor_written_ = true;
      } else {
        // Enabling THR-empty while THR is empty raises it at once.
        if ((value & IER_THR_EMPTY) && !(ier_ & IER_THR_EMPTY) && !tx_full()) thre_interrupt_ = true;
        ier_ = uint8_t(value & 0x0F);
      }
      break;
    case FCR:
      if (chip_ == Chip::i8250) break;
      // Switching the FIFOs does not drop what they hold: those bytes came
      // from the caller, and the host side never overruns.
      fifo_enabled_ = (value & FCR_ENABLE) != 0;
      trigger_bits_ = uint8_t(value & FCR_TRIGGER_MASK);
      if (value & FCR_CLEAR_RX) {
        rx_count_ = 0;
        rx_first_ = 0;
        timeout_pending_ = false;
      }
      check_char_timeout();
      break;
    case LCR:
      lcr_ = value;
      // Closing the latch applies a new divisor to a real port's speed.
      if (!(value & LCR_DLAB) && divisor_written_) {
        divisor_written_ = false;
        if (divisor_ != 0) line_->set_speed(unsigned(DIVISOR_CLOCK / divisor_));
      }
      if (!(value & LCR_DLAB)) apply_framing();
      break;
    case MCR: {
      uint8_t old = mcr_;
      mcr_ = uint8_t(value & 0x1F);
      if ((old ^ mcr_) & (MCR_DTR | MCR_RTS)) line_->set_modem_control(mcr_ & MCR_DTR, mcr_ & MCR_RTS);
      break;
    }
    case SCR: scr_ = value; break;
  }
  update_interrupt();
}

// The line control's data bits, parity and stop bits go to a real port's
// framing when they change; with the latch open the bits are not framing.
void Uart16550::apply_framing() {
  constexpr uint8_t FRAMING_BITS =
      LCR_WORD_LENGTH_MASK | LCR_TWO_STOP_BITS | LCR_PARITY_ENABLE | LCR_EVEN_PARITY | LCR_STICK_PARITY;
  int bits = lcr_ & FRAMING_BITS;
  if (bits == framing_applied_) return;
  framing_applied_ = bits;
  host::Framing framing;
  framing.data_bits = 5 + (bits & LCR_WORD_LENGTH_MASK);
  framing.stop_bits = (bits & LCR_TWO_STOP_BITS) ? 2 : 1;
  if (bits & LCR_PARITY_ENABLE) {
    bool even = bits & LCR_EVEN_PARITY;
    if (bits & LCR_STICK_PARITY)
      framing.parity = even ? host::Parity::space : host::Parity::mark;
    else
      framing.parity = even ? host::Parity::even : host::Parity::odd;
  }
  line_->set_framing(framing);
}

void Uart16550::pump(bool waiting) {
  if (!active_) return;
  int64_t now = host::monotonic_us();
  if (tx_gathered() > 0) {
    bool due = waiting || now - tx_since_us_ >= TX_MAX_DELAY_US;
    if (tx_full()) due = waiting || now - tx_retry_us_ >= TX_RETRY_US;
    if (due) flush_tx();
  }
  if (waiting) release_tx_pages();
  // While the door waits, the line is read only when a wait found it
  // readable (or it was not waited on); busy running reads it as it goes.
  if (!waiting || line_may_have_bytes_) receive_from_line();
  sample_line();
  refresh_modem_status();
  check_char_timeout();
  update_interrupt();
  publish_status();
}

int Uart16550::wait_fds(::pollfd* fds, int max) {
  // A line that has ended is always readable; waiting on it would spin.
  if (!active_ || carrier_lost_ || max <= 0) return 0;
  int n = 0;
  int rfd = line_->read_fd();
  int wfd = line_->write_fd();
  short rev = rx_count_ < rx_capacity() ? POLLIN : 0;
  short wev = tx_gathered() > 0 ? POLLOUT : 0;
  if (rfd >= 0 && rfd == wfd) {
    if (rev | wev) fds[n++] = ::pollfd{rfd, short(rev | wev), 0};
    return n;
  }
  if (rfd >= 0 && rev) fds[n++] = ::pollfd{rfd, rev, 0};
  if (wfd >= 0 && wev && n < max) fds[n++] = ::pollfd{wfd, wev, 0};
  return n;
}

int Uart16550::wait_limit_ms() {
  if (!active_) return -1;
  int limit = !modem_steady_ || line_->read_fd() < 0 ? LINE_LOOK_MS : -1;
  // Bytes the line holds back (the start of a caller's key) are due sooner.
  int held = carrier_lost_ ? -1 : line_->wait_limit_ms();
  return held >= 0 && (limit < 0 || held < limit) ? held : limit;
}

void Uart16550::wait_result(const ::pollfd* fds, int n) {
  // Bytes the line holds are read after the wait, whatever its descriptor showed.
  if (active_ && !carrier_lost_ && line_->wait_limit_ms() >= 0) {
    line_may_have_bytes_ = true;
    return;
  }
  // A line the door has not used gave nothing to wait on (it may not be open).
  if (n <= 0) return;
  int rfd = line_->read_fd();
  for (int i = 0; i < n; ++i) {
    if (fds[i].fd == rfd && (fds[i].events & POLLIN)) line_may_have_bytes_ = fds[i].revents != 0;
  }
}

void Uart16550::drain(int timeout_ms) {
  int64_t deadline = host::monotonic_us() + int64_t(timeout_ms) * 1000;
  while (active_ && !carrier_lost_ && tx_gathered() > 0) {
    flush_tx();
    if (tx_gathered() == 0 || carrier_lost_) break;
    int64_t left_us = deadline - host::monotonic_us();
    if (left_us <= 0) break;
    int wfd = line_->write_fd();
    if (wfd < 0) break;
    ::pollfd p{wfd, POLLOUT, 0};
    host::wait_events(&p, 1, int(std::min<int64_t>(left_us / 1000 + 1, 100)));
  }
  publish_status();
}

}  // namespace pc
