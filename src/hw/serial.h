// The serial port driver: a UART of the 8250 family at the register level,
// an interrupt-driven receive ring and polled sending with flow control.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/machine.h"

constexpr int RX_BUFFER_SIZE = 1200;
// COM3 and COM4 take the IRQ the board configures, on the master 8259 only.
constexpr int16_t LOWEST_COM_IRQ = 2;
constexpr int16_t HIGHEST_COM_IRQ = 7;
// A divisor must fit the 16-bit latch: 115200 / 1 does not, 115200 / 0 is none.
constexpr uint16_t LOWEST_DTE_RATE = 2;

struct SerialPort {
  uint8_t is_open;
  uint16_t base_address;
  uint16_t vector_number;
  uint8_t irq_bit;
  pc::FarPtr saved_vector;
  uint8_t* rx_buffer;
  uint8_t* rx_start;
  uint8_t* rx_end;
  uint8_t* volatile rx_tail;
  uint8_t* volatile rx_head;
};

extern SerialPort serial_port;

void close_serial_port();
// Asks the caller's terminal on COM `port_number + 1` what it is, where the
// port's line is set to ask and the caller has ANSI; returns its rows, 0
// when not known.
int16_t identify_caller_terminal(int port_number, uint8_t ansi);
// Forgets a port left open (its ring freed), for a harness that runs many
// sessions in one process.
void reset_serial_port();
void set_rts(int16_t on);
void serial_send_byte(uint8_t b);
void serial_send_string(const char* text);
// Sends n bytes, each as serial_send_byte does: carrier, clear-to-send, THR.
void serial_send_bytes(const uint8_t* bytes, size_t n);
void check_carrier();
int16_t serial_receive_byte();
int serial_rx_empty();
void serial_flush_rx();
// Hands over up to `max` bytes the ring holds, oldest first: how many.
uint16_t serial_take_received(uint8_t* into, uint16_t max);
uint16_t peek_key();

// Opens COM `port_number` + 1 (0 is COM1, 3 is COM4) with a receive ring of
// `buffer_size` bytes: COM1 and COM2 at their fixed places (pc::COM_PORTS),
// COM3 and COM4 at `base_address` and `irq` (2 to 7). 0 when open, 1 when no
// port answers there, 2 when the modem never raised clear-to-send.
int open_port(int16_t port_number, uint16_t base_address, int16_t irq, int buffer_size);
// Where open_port looks for COM `port_number` + 1: COM1 and COM2's fixed
// places, `configured_base` for COM3 and COM4.
uint16_t com_port_base(int16_t port_number, uint16_t configured_base);
// Why the line of COM `port_number` + 1 could not be connected when the port
// was opened (its UART then does not answer); nullptr when it could, or was
// not tried.
const char* port_line_failure(int16_t port_number);
// Programs the open port's line: data bits 5 to 8, even parity or none, one
// stop bit, at `dte_rate` bits per second. 0, or 2 when refused.
int set_line_format(int data_bits, int even_parity, uint16_t dte_rate);
int probe_uart();

// What the carrier test calls when the carrier is gone. The session layer
// installs its own when it opens the caller's port; it must not return. With
// none installed the carrier test reports nothing.
using CarrierLostHandler = void (*)();
void set_carrier_lost_handler(CarrierLostHandler handler);
