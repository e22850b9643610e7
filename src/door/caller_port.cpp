// The caller's port: the drop file and the configuration say which port and
// how fast; the machine is wired for it (a DOOR32.SYS handle, a COM3 or COM4
// card at the configured place), and the serial driver opens and programs it.
#include "door/caller_port.h"

#include <cstdio>

#include "door/config.h"
#include "door/input.h"
#include "door/session.h"
#include "hw/cruntime.h"
#include "hw/serial.h"

namespace {

const char* const CANNOT_OPEN = "Cannot Open Communications Port!\r\n";

PortWiring wiring;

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
  if (!wiring.connect_descriptor) return 0;
  return wiring.connect_descriptor(caller.port_number + 1, int(caller.comm_handle), telnet) ? 0 : 1;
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
  } else if (configured && (door_settings.port_irq < LOWEST_COM_IRQ || door_settings.port_irq > HIGHEST_COM_IRQ)) {
    std::snprintf(why, sizeof why, "COM%d needs an IRQ of 2 to 7; line 3 of the configuration file gives %d", com,
                  int(door_settings.port_irq));
  } else if (const char* line = port_line_failure(caller.port_number)) {
    // The line behind the port said why: that is the whole story.
    std::snprintf(why, sizeof why, "%s", line);
  } else if (result == 2) {
    std::snprintf(why, sizeof why, "COM%d: the modem did not raise clear-to-send", com);
  } else {
    unsigned base = com_port_base(caller.port_number, door_settings.port_base_address);
    std::snprintf(why, sizeof why, "no UART answers for COM%d at %03Xh: TOMEHALL_COM%d names its line%s", com, base,
                  com, configured ? ", line 4 of the configuration file its address" : "");
  }
  char message[sizeof why + 64];
  std::snprintf(message, sizeof message, "tomehall: Cannot Open Communications Port! %s\n", why);
  dos_write_stderr(message);
}

// The configured place of COM3 or COM4; true for COM1 and COM2, whose places
// are fixed, and for an IRQ the driver refuses anyway.
bool place_configured_port() {
  if (caller.port_number != 2 && caller.port_number != 3) return true;
  if (!wiring.place_port) return true;
  if (door_settings.port_irq < LOWEST_COM_IRQ || door_settings.port_irq > HIGHEST_COM_IRQ) return true;
  return wiring.place_port(caller.port_number + 1, door_settings.port_base_address, door_settings.port_irq);
}

int open_caller_port() {
  if (!place_configured_port()) return 1;
  return open_port(caller.port_number, door_settings.port_base_address, door_settings.port_irq, RX_BUFFER_SIZE);
}

}  // namespace

void set_port_wiring(const PortWiring& with) { wiring = with; }

void open_serial_port() {
  if (caller.local_mode) return;
  set_carrier_lost_handler(on_carrier_lost);
  int handle = 0, result = 1;
  if (caller.dte_rate < LOWEST_DTE_RATE || (handle = take_comm_handle()) != 0 || (result = open_caller_port()) != 0) {
    for (const char* p = CANNOT_OPEN; *p; ++p) dos_put_char(*p);
    // A handle the board passed that cannot be used has said why already.
    if (handle == 0) report_port_failure(result);
    exit_door(EXIT_PORT_NOT_OPENED);
  }
  set_line_format(8, 0, caller.dte_rate);
}
