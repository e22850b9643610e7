// The caller's port: the drop file and the configuration say which port and
// how fast; the machine is wired for it (a DOOR32.SYS handle, a COM3 or COM4
// card at the configured place), and the serial driver opens and programs it.
#include "door/caller_port.h"

#include <cstdio>

#include "door/config.h"
#include "door/input.h"
#include "door/session.h"
#include "door/texts.h"
#include "hw/cruntime.h"
#include "hw/serial.h"

namespace {

PortWiring wiring;

// DOOR32.SYS hands the caller's connection over as an inherited descriptor,
// which becomes the line behind the port: 0, or 1 when it cannot be used.
int take_comm_handle() {
  if (!caller.door32 || caller.comm_type == 0) return 0;
  bool telnet = caller.comm_type == COMM_TYPE_TELNET;
  if (!wiring.connect_descriptor) return 0;
  return wiring.connect_descriptor(caller.port_number + 1, int(caller.comm_handle), telnet) ? 0 : 1;
}

// Why the port did not open where the values alone allowed it, with the
// setting it concerns, for the sysop's log: under a board the local screen is
// seen by nobody.
void report_port_failure(int result) {
  char why[320];
  int com = caller.port_number + 1;
  bool configured = caller.port_number == 2 || caller.port_number == 3;
  if (const char* line = port_line_failure(caller.port_number)) {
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

[[noreturn]] void refuse_port(const char* why) {
  for (const char* p = CANNOT_OPEN_PORT; *p; ++p) dos_put_char(*p);
  if (why != nullptr) {
    char message[sizeof PortProblem::text + 64];
    std::snprintf(message, sizeof message, "tomehall: Cannot Open Communications Port! %s\n", why);
    dos_write_stderr(message);
  }
  exit_door(EXIT_PORT_NOT_OPENED);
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

bool find_port_problem(PortProblem* problem) {
  *problem = PortProblem{};
  if (caller.local_mode) return false;
  char* why = problem->text;
  size_t size = sizeof problem->text;
  int com = caller.port_number + 1;
  if (caller.door32 && caller.comm_type != 0) {
    problem->in_drop_file = true;
    if (caller.comm_type != COMM_TYPE_SERIAL && caller.comm_type != COMM_TYPE_TELNET) {
      problem->line = 1;
      std::snprintf(why, size,
                    "line 1 of DOOR32.SYS gives comm type %d; the door knows 0 (local), 1 (serial) and 2 (telnet)",
                    int(caller.comm_type));
      return true;
    }
    std::string reason;
    bool socket = caller.comm_type == COMM_TYPE_TELNET;
    if (wiring.descriptor_usable && !wiring.descriptor_usable(com, int(caller.comm_handle), socket, &reason)) {
      problem->line = 2;
      std::snprintf(why, size, "line 2 of DOOR32.SYS gives handle %ld: %s", long(caller.comm_handle), reason.c_str());
      return true;
    }
  }
  bool configured = caller.port_number == 2 || caller.port_number == 3;
  if (caller.port_number < 0 || caller.port_number > 3) {
    problem->in_drop_file = true;
    problem->line = 1;
    std::snprintf(why, size, "line 1 of DOOR.SYS names COM%d; the door drives COM1 to COM4", com);
  } else if (caller.dte_rate < LOWEST_DTE_RATE) {
    problem->in_drop_file = true;
    problem->line = caller.door32 ? 3 : 5;
    std::snprintf(why, size, "%s gives a port rate of %u", caller.door32 ? "line 3 of DOOR32.SYS" : "line 5 of DOOR.SYS",
                  unsigned(caller.dte_rate));
  } else if (configured && (door_settings.port_irq < LOWEST_COM_IRQ || door_settings.port_irq > HIGHEST_COM_IRQ)) {
    problem->line = 3;
    std::snprintf(why, size, "COM%d needs an IRQ of 2 to 7; line 3 of the configuration file gives %d", com,
                  int(door_settings.port_irq));
  } else {
    return false;
  }
  return true;
}

void open_serial_port() {
  if (caller.local_mode) return;
  set_carrier_lost_handler(on_carrier_lost);
  PortProblem problem;
  if (find_port_problem(&problem)) {
    trace_start("port refused: %s", problem.text);
    refuse_port(problem.text);
  }
  // A handle the board passed that cannot be used has said why already.
  if (take_comm_handle() != 0) refuse_port(nullptr);
  int result = open_caller_port();
  if (result != 0) {
    report_port_failure(result);
    refuse_port(nullptr);
  }
  set_line_format(8, 0, caller.dte_rate);
  trace_start("port COM%d open at %u bps", caller.port_number + 1, unsigned(caller.dte_rate));
}
