// The caller's port: the one the drop file names, wired into the machine and
// opened through the serial driver when the session starts.
#pragma once

#include <cstdint>
#include <string>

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
  // Whether descriptor `fd` can be COM `com_number`'s line (a socket, when
  // `socket`); false with the reason in `why` when not.
  bool (*descriptor_usable)(int com_number, int fd, bool socket, std::string* why) = nullptr;
};

void set_port_wiring(const PortWiring& wiring);

// What keeps the caller's port from opening, known from the drop file's and
// the configuration's values alone: the comm type and handle of DOOR32.SYS,
// the port, its rate and the IRQ of COM3 or COM4. The door refuses the port
// with `text`; the board's check reports it at `line` of its file.
struct PortProblem {
  bool in_drop_file = false;  // else the configuration file
  int line = 0;
  char text[200] = "";
};
// True, with the first problem, when the port cannot open; false for a local session.
bool find_port_problem(PortProblem* problem);

// Opens the caller's port for the session (nothing in a local session) at
// 8 data bits, no parity, one stop bit and the drop file's rate, with the
// session's answer to a lost carrier installed. A port that cannot be opened
// ends the door with EXIT_PORT_NOT_OPENED after saying why.
void open_serial_port();
