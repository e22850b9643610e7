#include "hw/serial.h"

SerialPort serial_port = {};

void open_serial_port() {}
void close_serial_port() {}
void set_rts(int16_t) {}
void serial_send_byte(uint8_t) {}
void serial_send_string(const char*) {}
void check_carrier() {}
int16_t serial_receive_byte() { return -1; }
int serial_rx_empty() { return 1; }
void serial_flush_rx() {}
uint16_t peek_key() { return 0; }
int open_port(uint16_t, int16_t, int) { return 1; }
int set_line_format(int, int) { return 2; }
int probe_uart() { return 1; }
