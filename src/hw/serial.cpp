// The serial port driver: an 8250/16450/16550 UART at the register level,
// the 8259's mask and end-of-interrupt, an interrupt-driven receive ring and
// polled sending with clear-to-send flow control and a carrier test.
#include "hw/local_keyboard.h"
#include "hw/serial.h"

#include <cstdio>
#include <cstdlib>

#include "hw/caller_record.h"
#include "hw/cruntime.h"
#include "hw/ticks.h"
#include "pc/pc_numbers.h"
#include "pc/devices/pic_regs.h"
#include "pc/devices/serial_devices.h"
#include "pc/devices/uart_regs.h"

SerialPort serial_port = {};

namespace {

const char* const CANNOT_OPEN = "Cannot Open Communications Port!\r\n";

// COM1 and COM2 have their fixed places (pc::COM_PORTS); COM3 and COM4 take
// the configured ones.
constexpr int16_t LOWEST_IRQ = 2;   // the master 8259 only
constexpr int16_t HIGHEST_IRQ = 7;

constexpr uint8_t FIFO_TRIGGER_14 = uart::FCR_ENABLE | uart::FCR_TRIGGER_14;  // 0xC1
constexpr uint8_t FIFO_TRIGGER_1 = uart::FCR_ENABLE | uart::FCR_TRIGGER_1;    // 0x01
constexpr uint8_t TRANSMITTER_IDLE = uart::LSR_THR_EMPTY | uart::LSR_TRANSMITTER_EMPTY;
constexpr uint8_t MODEM_CONTROL_ON = uart::MCR_DTR | uart::MCR_RTS | uart::MCR_OUT2;  // 0x0B

constexpr int CTS_ATTEMPTS = 5;
constexpr uint16_t CTS_WAIT_TICKS = 18;  // about a second

// A divisor must fit the 16-bit latch: 115200 / 1 does not, 115200 / 0 is none.
constexpr uint16_t LOWEST_DTE_RATE = 2;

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
void wait_clear_to_send() {
  while (!(uart_in(uart::MSR) & uart::MSR_CLEAR_TO_SEND)) {
    if (multitasker_present) give_time_slice();
  }
}

void send_when_ready(uint8_t b) {
  wait_clear_to_send();
  while (!(uart_in(uart::LSR) & uart::LSR_THR_EMPTY)) {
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

// DOOR32.SYS hands the caller's connection over as an inherited descriptor,
// which becomes the line behind the port. 0, or 1 when it cannot be used (a
// comm type the door does not know names no line).
int take_comm_handle() {
  if (!caller.door32 || caller.comm_type == 0) return 0;
  if (caller.comm_type != COMM_TYPE_SERIAL && caller.comm_type != COMM_TYPE_TELNET) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "tomehall: line 1 of DOOR32.SYS gives comm type %d; the door knows 0 (local), 1 (serial) and 2 "
                  "(telnet)\n",
                  int(caller.comm_type));
    dos_write_stderr(message);
    return 1;
  }
  bool telnet = caller.comm_type == COMM_TYPE_TELNET;
  return pc::connect_com_descriptor(caller.port_number + 1, int(caller.comm_handle), telnet) ? 0 : 1;
}

// Why the port did not open, with the setting it concerns, for the sysop's
// log: under a board the local screen is seen by nobody.
void report_port_failure(int result) {
  char why[320];
  int com = caller.port_number + 1;
  bool configured = caller.port_number == 2 || caller.port_number == 3;
  if (caller.port_number < 0 || caller.port_number > 3) {
    std::snprintf(why, sizeof why, "line 1 of DOOR.SYS names COM%d; the door drives COM1 to COM4", com);
  } else if (caller.dte_rate < LOWEST_DTE_RATE) {
    std::snprintf(why, sizeof why, "%s gives a port rate of %u",
                  caller.door32 ? "line 3 of DOOR32.SYS" : "line 5 of DOOR.SYS", unsigned(caller.dte_rate));
  } else if (configured && (door_settings.port_irq < LOWEST_IRQ || door_settings.port_irq > HIGHEST_IRQ)) {
    std::snprintf(why, sizeof why, "COM%d needs an IRQ of 2 to 7; line 3 of the configuration file gives %d", com,
                  int(door_settings.port_irq));
  } else if (const char* line = pc::com_line_failure(com)) {
    // The line behind the port said why: that is the whole story.
    std::snprintf(why, sizeof why, "%s", line);
  } else if (result == 2) {
    std::snprintf(why, sizeof why, "COM%d: the modem did not raise clear-to-send", com);
  } else {
    bool fixed_place = caller.port_number == 0 || caller.port_number == 1;
    unsigned base = fixed_place ? pc::COM_PORTS[caller.port_number].base : door_settings.port_base_address;
    std::snprintf(why, sizeof why, "no UART answers for COM%d at %03Xh: TOMEHALL_COM%d names its line%s", com, base,
                  com, configured ? ", line 4 of the configuration file its address" : "");
  }
  char message[sizeof why + 64];
  std::snprintf(message, sizeof message, "tomehall: Cannot Open Communications Port! %s\n", why);
  dos_write_stderr(message);
}

}  // namespace

void open_serial_port() {
  if (caller.local_mode) return;
  int handle = 0, result = 1;
  if (caller.dte_rate < LOWEST_DTE_RATE || (handle = take_comm_handle()) != 0 ||
      (result = open_port(door_settings.port_base_address, door_settings.port_irq, RX_BUFFER_SIZE)) != 0) {
    for (const char* p = CANNOT_OPEN; *p; ++p) dos_put_char(*p);
    // A handle the board passed that cannot be used has said why already.
    if (handle == 0) report_port_failure(result);
    exit_door(EXIT_PORT_NOT_OPENED);
  }
  set_line_format(8, 0);
}

int open_port(uint16_t base_address, int16_t irq, int buffer_size) {
  if (buffer_size < 2) return 1;
  uint8_t* block = static_cast<uint8_t*>(std::malloc(size_t(buffer_size)));
  if (!block) return 1;
  serial_port.rx_buffer = block;
  serial_port.rx_start = block;
  serial_port.rx_head = block;
  serial_port.rx_tail = block;
  serial_port.rx_end = block + buffer_size;

  switch (caller.port_number) {
    case 0:
      base_address = pc::COM_PORTS[0].base;
      irq = int16_t(pc::COM_PORTS[0].irq);
      break;
    case 1:
      base_address = pc::COM_PORTS[1].base;
      irq = int16_t(pc::COM_PORTS[1].irq);
      break;
    case 2:
    case 3:
      // The board's card sits where its configuration says.
      if (irq < LOWEST_IRQ || irq > HIGHEST_IRQ ||
          !pc::place_com_port(caller.port_number + 1, base_address, irq)) {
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

int set_line_format(int data_bits, int even_parity) {
  if (!serial_port.is_open || caller.port_number < 0 || caller.port_number > 4) return 2;
  if (even_parity < 0 || even_parity > 1 || data_bits < 5 || data_bits > 8) return 2;
  if (caller.dte_rate < LOWEST_DTE_RATE) return 2;
  uint8_t line_control = uint8_t(data_bits - 5);
  if (even_parity) line_control |= uart::LCR_PARITY_ENABLE | uart::LCR_EVEN_PARITY;
  uint16_t divisor = uint16_t(uart::DIVISOR_CLOCK / caller.dte_rate);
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

void check_carrier() {
  if (!(uart_in(uart::MSR) & uart::MSR_CARRIER_DETECT)) on_carrier_lost();
}

void serial_send_byte(uint8_t b) {
  check_carrier();
  send_when_ready(b);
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
