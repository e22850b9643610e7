// The serial port driver: a UART of the 8250 family at the register level,
// an interrupt-driven receive ring and polled sending with flow control.
#pragma once

#include <cstdint>

#include "pc/machine.h"

constexpr int RX_BUFFER_SIZE = 1200;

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

void open_serial_port();
void close_serial_port();
// Forgets a port left open (its ring freed), for a harness that runs many
// sessions in one process.
void reset_serial_port();
void set_rts(int16_t on);
void serial_send_byte(uint8_t b);
void serial_send_string(const char* text);
void check_carrier();
int16_t serial_receive_byte();
int serial_rx_empty();
void serial_flush_rx();
// Hands over up to `max` bytes the ring holds, oldest first: how many.
uint16_t serial_take_received(uint8_t* into, uint16_t max);
uint16_t peek_key();

int open_port(uint16_t base_address, int16_t irq, int buffer_size);
int set_line_format(int data_bits, int even_parity);
int probe_uart();

// Provided by the session layer: the carrier is gone; never returns.
[[noreturn]] void on_carrier_lost();
// The exit code when the port cannot be opened.
constexpr int16_t EXIT_PORT_NOT_OPENED = 1;
// Provided by the session layer: ends the door with an exit code; never returns.
[[noreturn]] void exit_door(int16_t code);
