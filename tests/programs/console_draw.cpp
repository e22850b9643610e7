// Draws a file through the local screen's ANSI interpreter on the console
// that TOMEHALL_CONSOLE names, then waits for keys: "q" ends it normally,
// "a" aborts, "s" faults. Used by the terminal tests.
//
//   console_draw FILE PIDFILE
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/config.h"
#include "hw/local_keyboard.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "host/os/report.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/video.h"
#include "support/environment_settings.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console_draw FILE PIDFILE\n");
    return 2;
  }
  pc::reset();
  std::string why;
  if (!pc::install_video(environment_settings().console, &why) || !pc::install_keyboard() || !pc::install_speaker()) {
    if (!why.empty()) host::report("%s", why.c_str());
    pc::run_shutdown_hooks();
    return 1;
  }
  caller.caller_ansi = 1;
  caller.default_colour = 7;
  init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
  show_cursor();

  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) {
    std::perror(argv[1]);
    pc::terminate(1);
  }
  for (int c; (c = std::fgetc(f)) != EOF;) local_put_char(uint8_t(c));
  std::fclose(f);
  pc::idle(0);

  FILE* pid = std::fopen(argv[2], "w");
  if (pid) {
    std::fprintf(pid, "%d\n", int(getpid()));
    std::fclose(pid);
  }
  for (;;) {
    int16_t key = read_local_key();
    if (key == 'q') pc::terminate(0);
    if (key == 'a') std::abort();
    if (key == 's') std::raise(SIGSEGV);
  }
}
