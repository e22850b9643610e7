// Registers and bits of the 8250/16450/16550 UART, as the National
// Semiconductor PC16550D datasheet names them. One vocabulary for the driver
// and for the machine's model.
#pragma once

#include <cstdint>

namespace uart {

// Register offsets from the base address.
constexpr uint16_t RBR = 0;  // receive buffer (read)
constexpr uint16_t THR = 0;  // transmit holding (write)
constexpr uint16_t DLL = 0;  // divisor latch low byte (LCR_DLAB set)
constexpr uint16_t IER = 1;  // interrupt enable
constexpr uint16_t DLM = 1;  // divisor latch high byte (LCR_DLAB set)
constexpr uint16_t IIR = 2;  // interrupt identification (read)
constexpr uint16_t FCR = 2;  // FIFO control (write)
constexpr uint16_t LCR = 3;  // line control
constexpr uint16_t MCR = 4;  // modem control
constexpr uint16_t LSR = 5;  // line status
constexpr uint16_t MSR = 6;  // modem status
constexpr uint16_t SCR = 7;  // scratch
constexpr uint16_t REGISTER_COUNT = 8;

// The divisor latch divides this clock (1.8432 MHz / 16).
constexpr uint32_t DIVISOR_CLOCK = 115200;

// IER
constexpr uint8_t IER_RECEIVED_DATA = 0x01;   // ERBFI: data available and character timeout
constexpr uint8_t IER_THR_EMPTY = 0x02;       // ETBEI
constexpr uint8_t IER_LINE_STATUS = 0x04;     // ELSI
constexpr uint8_t IER_MODEM_STATUS = 0x08;    // EDSSI

// IIR: bit 0 clear while an interrupt is pending; bits 1-3 say which.
constexpr uint8_t IIR_NO_INTERRUPT = 0x01;
constexpr uint8_t IIR_ID_MASK = 0x0E;
constexpr uint8_t IIR_MODEM_STATUS = 0x00;
constexpr uint8_t IIR_THR_EMPTY = 0x02;
constexpr uint8_t IIR_RECEIVED_DATA = 0x04;
constexpr uint8_t IIR_LINE_STATUS = 0x06;
constexpr uint8_t IIR_CHAR_TIMEOUT = 0x0C;
constexpr uint8_t IIR_ALWAYS_ZERO = 0x30;     // read 0 on every UART of the family
constexpr uint8_t IIR_FIFOS_ENABLED = 0xC0;

// FCR
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_CLEAR_RX = 0x02;
constexpr uint8_t FCR_CLEAR_TX = 0x04;
constexpr uint8_t FCR_TRIGGER_MASK = 0xC0;
constexpr uint8_t FCR_TRIGGER_1 = 0x00;
constexpr uint8_t FCR_TRIGGER_4 = 0x40;
constexpr uint8_t FCR_TRIGGER_8 = 0x80;
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;

// LCR
constexpr uint8_t LCR_WORD_LENGTH_MASK = 0x03;  // data bits - 5
constexpr uint8_t LCR_TWO_STOP_BITS = 0x04;
constexpr uint8_t LCR_PARITY_ENABLE = 0x08;
constexpr uint8_t LCR_EVEN_PARITY = 0x10;
constexpr uint8_t LCR_STICK_PARITY = 0x20;
constexpr uint8_t LCR_BREAK = 0x40;
constexpr uint8_t LCR_DLAB = 0x80;              // divisor latch access

// MCR
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;              // gates the interrupt onto the bus on a PC
constexpr uint8_t MCR_LOOP = 0x10;

// LSR
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t LSR_PARITY_ERROR = 0x04;
constexpr uint8_t LSR_FRAMING_ERROR = 0x08;
constexpr uint8_t LSR_BREAK = 0x10;
constexpr uint8_t LSR_THR_EMPTY = 0x20;
constexpr uint8_t LSR_TRANSMITTER_EMPTY = 0x40;
constexpr uint8_t LSR_FIFO_ERROR = 0x80;

// MSR: the low nibble holds the delta bits, cleared when MSR is read.
constexpr uint8_t MSR_DELTA_CTS = 0x01;
constexpr uint8_t MSR_DELTA_DSR = 0x02;
constexpr uint8_t MSR_TRAILING_RI = 0x04;
constexpr uint8_t MSR_DELTA_DCD = 0x08;
constexpr uint8_t MSR_DELTAS = 0x0F;
constexpr uint8_t MSR_CLEAR_TO_SEND = 0x10;
constexpr uint8_t MSR_DATA_SET_READY = 0x20;
constexpr uint8_t MSR_RING = 0x40;
constexpr uint8_t MSR_CARRIER_DETECT = 0x80;

}  // namespace uart
