// The serial port driver: an 8250/16450/16550 UART at the register level,
// the 8259's mask and end-of-interrupt, an interrupt-driven receive ring and
// polled sending with clear-to-send flow control and a carrier test.
#include "hw/local_keyboard.h"
#include "hw/serial.h"

#include <cstdlib>

#include "hw/ticks.h"
#include "pc/pc_numbers.h"
#include "pc/devices/pic_regs.h"
#include "pc/devices/serial_devices.h"
#include "pc/devices/uart_regs.h"

SerialPort serial_port = {};

namespace {

constexpr uint8_t FIFO_TRIGGER_14 = uart::FCR_ENABLE | uart::FCR_TRIGGER_14;  // 0xC1
constexpr uint8_t FIFO_TRIGGER_1 = uart::FCR_ENABLE | uart::FCR_TRIGGER_1;    // 0x01
constexpr uint8_t TRANSMITTER_IDLE = uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY;
constexpr uint8_t MODEM_CONTROL_ON = uart::MCR_DTR | uart::MCR_RTS | uart::MCR_OUT2;  // 0x0B

constexpr int CTS_ATTEMPTS = 5;
constexpr uint16_t CTS_WAIT_TICKS = 18;  // about a second

uint8_t uart_in(uint16_t reg) { return pc::port_in(uint16_t(serial_port.base_address + reg)); }
void uart_out(uint16_t reg, uint8_t value) { pc::port_out(uint16_t(serial_port.base_address + reg), value); }

// Nothing left over from a port that is not open: the ring reads as empty.
void forget_ring() {
  serial_port.rx_buffer = nullptr;
  serial_port.rx_start = nullptr;
  serial_port.rx_end = nullptr;
  serial_port.rx_tail = nullptr;
  serial_port.rx_head = nullptr;
}

void release_ring() {
  std::free(serial_port.rx_buffer);
  forget_ring();
}

uint8_t* ring_next(uint8_t* p) { return p + 1 == serial_port.rx_end ? serial_port.rx_start : p + 1; }

// Clear-to-send, with time slices to a multitasker while it is held off.
[[gnu::always_inline]] inline void wait_clear_to_send() {
  while (!(uart_in(uart::MSR) & uart::MSR_CLEAR_TO_SEND)) [[unlikely]] {
    if (multitasker_present) give_time_slice();
  }
}

[[gnu::always_inline]] inline void send_when_ready(uint8_t b) {
  wait_clear_to_send();
  while (!(uart_in(uart::LSR) & uart::LSR_THR_EMPTY)) [[unlikely]] {
  }
  uart_out(uart::THR, b);
}

// Runs on the port's interrupt: drains every byte the UART holds into the ring.
void serial_receive_interrupt(pc::Regs&) {
  // Higher-priority lines may nest; the 8259 holds this one until the EOI.
  pc::enable_interrupts();
  for (;;) {
    uint8_t iir = uart_in(uart::IIR);
    if (iir & uart::IIR_NO_INTERRUPT) break;
    // Bit 1 (THR empty, line status) never comes with only received data
    // enabled; reading IIR again clears THR empty.
    if (iir & uart::IIR_THR_EMPTY) uart_in(uart::IIR);
    while (uart_in(uart::LSR) & uart::LSR_DATA_READY) {
      *serial_port.rx_tail = uart_in(uart::RBR);
      uint8_t* tail = ring_next(serial_port.rx_tail);
      serial_port.rx_tail = tail;
      // Full: the oldest unread byte goes, the newest is kept.
      if (tail == serial_port.rx_head) serial_port.rx_head = ring_next(serial_port.rx_head);
    }
  }
  pc::port_out(pic::COMMAND_PORT, pic::EOI);
}

void no_carrier_handler() {}

CarrierLostHandler carrier_lost_handler = no_carrier_handler;

[[gnu::always_inline]] inline void carrier_test() {
  if (!(uart_in(uart::MSR) & uart::MSR_CARRIER_DETECT)) [[unlikely]] carrier_lost_handler();
}

}  // namespace

void set_carrier_lost_handler(CarrierLostHandler handler) {
  carrier_lost_handler = handler ? handler : no_carrier_handler;
}

int16_t identify_caller_terminal(int port_number, uint8_t ansi) {
  return int16_t(pc::identify_com_terminal(port_number + 1, ansi != 0));
}

const char* port_line_failure(int16_t port_number) { return pc::com_line_failure(port_number + 1); }

uint16_t com_port_base(int16_t port_number, uint16_t configured_base) {
  return port_number == 0 || port_number == 1 ? pc::COM_PORTS[port_number].base : configured_base;
}

int open_port(int16_t port_number, uint16_t base_address, int16_t irq, int buffer_size) {
  if (buffer_size < 2) return 1;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(buffer_size)));
  if (!block) return 1;
  serial_port.rx_buffer = block;
  serial_port.rx_start = block;
  serial_port.rx_head = block;
  serial_port.rx_tail = block;
  serial_port.rx_end = block + buffer_size;

  switch (port_number) {
    case 0:
    case 1:
      base_address = pc::COM_PORTS[port_number].base;
      irq = int16_t(pc::COM_PORTS[port_number].irq);
      break;
    case 2:
    case 3:
      // The board's card sits where its configuration says.
      if (irq < LOWEST_COM_IRQ || irq > HIGHEST_COM_IRQ) {
        release_ring();
        return 1;
      }
      break;
    default:
      release_ring();
      return 1;
  }
  serial_port.base_address = base_address;
  serial_port.vector_number = uint16_t(irq + pic::VECTOR_BASE);
  serial_port.irq_bit = uint8_t(1u << irq);

  if (probe_uart() != 0) {
    release_ring();
    return 1;
  }

  // The vector table directly: DOS get/set vector would do the same two
  // words at 0000:vector*4.
  serial_port.saved_vector = pc::get_vector(uint8_t(serial_port.vector_number));
  pc::set_vector(uint8_t(serial_port.vector_number), pc::install_routine(serial_receive_interrupt));

  // A 16550 that is still sending refuses the deep trigger; an 8250 or
  // 16450 ignores both writes.
  uart_out(uart::FCR, FIFO_TRIGGER_14);
  if ((uart_in(uart::LSR) & TRANSMITTER_IDLE) != TRANSMITTER_IDLE) uart_out(uart::FCR, FIFO_TRIGGER_1);

  pc::disable_interrupts();
  uart_out(uart::MCR, MODEM_CONTROL_ON);
  uart_out(uart::IER, uart::IER_RECEIVED_DATA);
  pc::port_out(pic::MASK_PORT, uint8_t(pc::port_in(pic::MASK_PORT) & ~serial_port.irq_bit));
  pc::enable_interrupts();

  for (int attempt = 1;; ++attempt) {
    if (uart_in(uart::MSR) & uart::MSR_CLEAR_TO_SEND) {
      serial_port.is_open = 1;
      return 0;
    }
    if (attempt == CTS_ATTEMPTS) {
      serial_port.is_open = 1;
      close_serial_port();
      return 2;
    }
    delay_ticks(CTS_WAIT_TICKS);
  }
}

int probe_uart() {
  uint8_t original = uart_in(uart::LCR);
  uart_out(uart::LCR, uint8_t(original | uart::LCR_WORD_LENGTH_MASK));
  uint8_t readback = uart_in(uart::LCR);
  uart_out(uart::LCR, original);
  if ((readback & uart::LCR_WORD_LENGTH_MASK) == 0) return 1;
  if (uart_in(uart::IIR) & uart::IIR_ALWAYS_ZERO) return 1;
  return 0;
}

int set_line_format(int data_bits, int even_parity, uint16_t dte_rate) {
  // An open port is one of COM1 to COM4: open_port took no other.
  if (!serial_port.is_open) return 2;
  if (even_parity < 0 || even_parity > 1 || data_bits < 5 || data_bits > 8) return 2;
  if (dte_rate < LOWEST_DTE_RATE) return 2;
  uint8_t line_control = uint8_t(data_bits - 5);
  if (even_parity) line_control |= uart::LCR_PARITY_ENABLE | uart::LCR_EVEN_PARITY;
  uint16_t divisor = uint16_t(uart::DIVISOR_CLOCK / dte_rate);
  uart_out(uart::LCR, uart::LCR_DLAB);
  uart_out(uart::DLL, uint8_t(divisor & 0xFF));
  uart_out(uart::DLM, uint8_t(divisor >> 8));
  uart_out(uart::LCR, line_control);
  return 0;
}

void close_serial_port() {
  if (!serial_port.is_open) return;
  uart_out(uart::IER, 0);
  uart_out(uart::FCR, 0);
  pc::port_out(pic::MASK_PORT, uint8_t(pc::port_in(pic::MASK_PORT) | serial_port.irq_bit));
  pc::set_vector(uint8_t(serial_port.vector_number), serial_port.saved_vector);
  release_ring();
  serial_port.is_open = 0;
  // MCR stays: DTR and RTS keep the modem connected for the board.
}

void set_rts(int16_t on) {
  if (!serial_port.is_open) return;
  uint8_t mcr = uart_in(uart::MCR);
  mcr = on ? uint8_t(mcr | uart::MCR_RTS) : uint8_t(mcr & ~uart::MCR_RTS);
  uart_out(uart::MCR, mcr);
}

void check_carrier() { carrier_test(); }

void serial_send_byte(uint8_t b) {
  carrier_test();
  send_when_ready(b);
}

void serial_send_bytes(const uint8_t* bytes, size_t n) {
  // serial_send_byte's conversation for each byte, its ports reckoned once.
  const uint16_t msr = uint16_t(serial_port.base_address + uart::MSR);
  const uint16_t lsr = uint16_t(serial_port.base_address + uart::LSR);
  const uint16_t thr = uint16_t(serial_port.base_address + uart::THR);
  pc::PortStream stream({msr, uart::MSR_CARRIER_DETECT | uart::MSR_CLEAR_TO_SEND}, {lsr, uart::LSR_THR_EMPTY}, 3, thr);
  stream.send(bytes, n, [msr, lsr, thr](auto& port, uint8_t b) {
    if (!(port.in(msr) & uart::MSR_CARRIER_DETECT)) [[unlikely]] port.outside(carrier_lost_handler);
    while (!(port.in(msr) & uart::MSR_CLEAR_TO_SEND)) [[unlikely]] {
      if (multitasker_present) port.outside(give_time_slice);
    }
    while (!(port.in(lsr) & uart::LSR_THR_EMPTY)) [[unlikely]] {
    }
    port.out(thr, b);
  });
}

void serial_send_string(const char* text) {
  if (!serial_port.is_open) return;
  check_carrier();
  for (const char* p = text; *p; ++p) send_when_ready(uint8_t(*p));
}

int16_t serial_receive_byte() {
  if (!serial_port.is_open || serial_port.rx_head == serial_port.rx_tail) return -1;
  check_carrier();
  // The handler moves rx_head too when the ring overflows: read and advance
  // with interrupts off, so no byte is read twice.
  bool was_enabled = pc::interrupts_enabled();
  pc::disable_interrupts();
  uint8_t* head = serial_port.rx_head;
  uint8_t b = *head;
  serial_port.rx_head = ring_next(head);
  if (was_enabled) pc::enable_interrupts();
  return b;
}

int serial_rx_empty() { return serial_port.rx_head == serial_port.rx_tail ? 1 : 0; }

uint16_t serial_take_received(uint8_t* into, uint16_t max) {
  uint16_t taken = 0;
  while (taken < max && !serial_rx_empty()) {
    int16_t b = serial_receive_byte();
    if (b < 0) break;
    into[taken++] = uint8_t(b);
  }
  return taken;
}

void serial_flush_rx() {
  bool was_enabled = pc::interrupts_enabled();
  pc::disable_interrupts();
  serial_port.rx_tail = serial_port.rx_start;
  serial_port.rx_head = serial_port.rx_start;
  if (was_enabled) pc::enable_interrupts();
}

uint16_t peek_key() {
  uint8_t scan = 0, ascii = 0;
  if (bios_key_waiting(&scan, &ascii)) return ascii;
  uint8_t* head = serial_port.rx_head;
  if (head != serial_port.rx_tail) return *head;
  return 0;
}

void reset_serial_port() {
  release_ring();
  serial_port = {};
}
