// The caller's port: the one the drop file names, wired into the machine and
// opened through the serial driver when the session starts.
#pragma once

#include <cstdint>

// How the program wires the machine for the caller's port before the driver
// opens it, as a board's card is jumpered and its cable plugged in. Installed
// by the program at start; without it the machine stays as it was built.
struct PortWiring {
  // The board handed the caller's connection over as descriptor `fd`
  // (DOOR32.SYS): it becomes COM `com_number`'s line, speaking telnet when
  // `telnet`. False, after a message, when it cannot.
  bool (*connect_descriptor)(int com_number, int fd, bool telnet) = nullptr;
  // COM3 or COM4's card goes to `base` and `irq`, where the configuration
  // says; false when another port's UART already answers there.
  bool (*place_port)(int com_number, uint16_t base, int irq) = nullptr;
};

void set_port_wiring(const PortWiring& wiring);

// Opens the caller's port for the session (nothing in a local session) at
// 8 data bits, no parity, one stop bit and the drop file's rate, with the
// session's answer to a lost carrier installed. A port that cannot be opened
// ends the door with EXIT_PORT_NOT_OPENED after saying why.
void open_serial_port();
