// Wires host, machine and door together and runs the door's entry.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/publications.h"
#include "host/clock.h"
#include "host/console.h"
#include "pc/boot.h"
#include "pc/machine.h"

int main(int argc, char** argv) {
  // The sysop's console of a running door: attach a terminal, or list the nodes.
  bool attach = argc >= 2 && std::strcmp(argv[1], "--attach") == 0;
  if (attach || (argc >= 2 && std::strcmp(argv[1], "--list") == 0)) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: tomehall --attach SOCKET   (Ctrl-] detaches)\n"
                           "       tomehall --list DIRECTORY\n");
      return 1;
    }
    return attach ? host::attach_console(argv[2]) : host::list_consoles(argv[2]);
  }

  const char* clock = std::getenv("TOMEHALL_CLOCK");
  if (!host::configure_clock(clock)) {
    std::fprintf(stderr, "tomehall: TOMEHALL_CLOCK=%s is not a clock setting\n", clock);
    return 1;
  }
  if (!pc::boot()) {
    pc::run_shutdown_hooks();
    return 1;
  }
  int code = door_main(argc, argv);
  pc::terminate(code);
}
