// Wires host, machine and door together and runs the door's entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/publications.h"
#include "command_line.h"
#include "companion.h"
#include "door/caller_port.h"
#include "door/config.h"
#include "host/console/console_attach.h"
#include "host/line/line_record.h"
#include "host/os/clock.h"
#include "host/os/report.h"
#include "host/os/trace.h"
#include "host/settings.h"
#include "hw/cruntime.h"
#include "node.h"
#include "pc/boot.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/devices/serial_devices.h"

namespace {

void trace_start_line(const char* text) { host::trace("%s", text); }

// The board's handle (DOOR32.SYS) as the caller's line; one that cannot be is
// said to the sysop.
bool connect_board_handle(int number, int fd, bool telnet) {
  std::string why;
  if (pc::connect_com_descriptor(number, fd, telnet, &why)) return true;
  if (!why.empty()) host::report("%s", why.c_str());
  return false;
}
void end_trace() { host::close_trace(); }

// The trace and the recording the sysop asked for; one that cannot be made
// is said on standard error and the door serves its caller without it.
void start_sysop_tools(const host::Settings& settings, int argc, char** argv) {
  std::string why;
  if (settings.trace && !host::open_trace(*settings.trace, &why)) {
    host::report("%s; the door runs without a trace", why.c_str());
  } else if (settings.trace) {
    std::atexit(end_trace);
    std::string command;
    for (int i = 1; i < argc; ++i) command += std::string(i > 1 ? " " : "") + argv[i];
    host::trace("tomehall %s starts: %s", door_version, command.c_str());
    for (size_t i = 0; i < settings.com.size(); ++i)
      if (settings.com[i])
        host::trace("COM%zu: line setting %s%s", i + 1, settings.com[i]->text.c_str(),
                    settings.com[i]->by_default ? " (the default)" : "");
    set_start_trace(trace_start_line);
  }
  if (settings.record && !host::record_directory_usable(settings.record->directory, &why)) {
    host::report("%s", why.c_str());
  } else if (settings.record) {
    host::record_sessions(*settings.record);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int answered = answer_program_option(argc, argv);
  if (answered >= 0) return answered;
  // The board's nodes in a browser: a server of its own, no door runs.
  if (argc > 1 && std::strcmp(argv[1], "web") == 0) return run_companion("tomehall-web", argv);
  // The door server: a listener that starts a door per caller.
  if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return run_companion("tomehall-serve", argv);
  // A board's launcher for one connection: it becomes the door on a free node.
  if (int code = node_command(argc, argv); code >= 0) return code;
  host::Settings settings;
  std::string error;
  bool read = host::read_settings(&settings, &error);
  if (!host::configure_clock(settings.clock.c_str())) {
    host::report("TOMEHALL_CLOCK=%s is not a clock setting", settings.clock.c_str());
    return 1;
  }
  // The sysop's tools: check a board, show a file.
  if (int code = answer_tool_command(argc, argv); code >= 0) return code;
  // The sysop's console of a running door: attach a terminal, or list the nodes.
  if (int code = host::console_command(argc, argv); code >= 0) return code;
  if (!read) {
    host::report("%s", error.c_str());
    return 1;
  }
  start_sysop_tools(settings, argc, argv);
  pc::dos::set_refusal_teller(host::report_refused_file);
  if (!pc::boot(settings, &error)) {
    host::report("%s", error.c_str());
    pc::run_shutdown_hooks();
    return 1;
  }
  // The session wires the caller's port into the machine through these.
  set_port_wiring({.connect_descriptor = connect_board_handle,
                   .place_port = pc::place_com_port,
                   .descriptor_usable = pc::com_descriptor_usable});
  // As a DOS program's start-up code: main's result goes to exit, which
  // closes the files left open and terminates through DOS.
  dos_exit(door_main(argc, argv));
}
