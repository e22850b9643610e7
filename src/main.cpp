// Wires host, machine and door together and runs the door's entry.
#include <cstdio>
#include <string>

#include "app/publications.h"
#include "command_line.h"
#include "door/caller_port.h"
#include "host/os/clock.h"
#include "host/console/console.h"
#include "host/settings.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/serial_devices.h"
#include "web/web.h"

int main(int argc, char** argv) {
  int answered = answer_program_option(argc, argv);
  if (answered >= 0) return answered;
  // The board's nodes in a browser: a server of its own, no door runs.
  if (int code = web::web_command(argc, argv); code >= 0) return code;
  host::Settings settings;
  std::string error;
  bool read = host::read_settings(&settings, &error);
  if (!host::configure_clock(settings.clock.c_str())) {
    std::fprintf(stderr, "tomehall: TOMEHALL_CLOCK=%s is not a clock setting\n", settings.clock.c_str());
    return 1;
  }
  // The sysop's tools: check a board, show a file.
  if (int code = answer_tool_command(argc, argv); code >= 0) return code;
  // The sysop's console of a running door: attach a terminal, or list the nodes.
  if (int code = host::console_command(argc, argv); code >= 0) return code;
  if (!read) {
    std::fprintf(stderr, "tomehall: %s\n", error.c_str());
    return 1;
  }
  if (!pc::boot(settings)) {
    pc::run_shutdown_hooks();
    return 1;
  }
  // The session wires the caller's port into the machine through these.
  set_port_wiring({.connect_descriptor = pc::connect_com_descriptor,
                   .place_port = pc::place_com_port,
                   .descriptor_usable = pc::com_descriptor_usable});
  int code = door_main(argc, argv);
  pc::terminate(code);
}
