// A test program that opens a session exactly as the door does and then runs
// the session-layer operations named on its command line, one per argument:
//
//   session_driver CONFIG COMMAND...
//
//   say:TEXT         out_string(TEXT)
//   char:TEXT        out_char of each byte of TEXT
//   ansi:TEXT        out_ansi(TEXT)
//   print:B:N:TEXT   print_text(TEXT, B, N)
//   nl:N             out_newlines(N)
//   erase:N          erase_chars(N)
//   clear            clear_screen()
//   lines:N          N numbered lines "Line 1" ... with print_text
//   status:N         show_status_line(N)
//   wait             wait_any_key()
//   line:N           blank_field(buffer, N); input_line(buffer); then says "LINE=[...]\r\n"
//   keys:N           N input waits (the input-wait rule); each says "KEY=<code>\r\n"
//   quiet:N          N input waits that say nothing
//   delay:N          delay_ticks(N): the door neither polls nor sends meanwhile
//   time             check_time_limit(); says "LEFT=<input_state.minutes_left>\r\n"
//   suspend:1|0      suspend_time_limit(1 or 0)
//   chat:1|0         input_state.chat_active = 1 or 0
//   exit:N           exit_door(N)
//
// TEXT may hold \r, \n, \e (ESC), \\ and \xNN. After the last command the
// driver ends with exit_door(0), as the door's entry does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/page.h"
#include "door/caller_port.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/status.h"
#include "host/os/clock.h"
#include "host/os/report.h"
#include "hw/cruntime.h"
#include "hw/ticks.h"
#include "pc/boot.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/devices/serial_devices.h"
#include "support/environment_settings.h"

namespace {

std::string unescape(const char* s) {
  std::string out;
  for (; *s; ++s) {
    if (*s != '\\' || s[1] == '\0') {
      out += *s;
      continue;
    }
    ++s;
    switch (*s) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'e': out += '\x1b'; break;
      case 'x': {
        char hex[3] = {s[1], s[1] ? s[2] : '\0', '\0'};
        out += char(std::strtol(hex, nullptr, 16));
        s += 2;
        break;
      }
      default: out += *s; break;
    }
  }
  return out;
}

void say(const char* format, long value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  out_string(text);
}

// One input wait as the door's prompts do it: returns the first key.
int16_t wait_key() {
  input_state.last_activity_time = dos_time();
  for (;;) {
    check_inactivity();
    int16_t key = poll_key();
    if (key != 0) return key;
    idle_until_input();
  }
}

void run(const char* command) {
  std::string c = command;
  auto arg = [&](size_t skip) { return unescape(command + skip); };
  auto number = [&](size_t skip) { return std::atol(command + skip); };
  if (c.rfind("say:", 0) == 0) {
    out_string(arg(4).c_str());
  } else if (c.rfind("char:", 0) == 0) {
    for (char ch : arg(5)) out_char(uint8_t(ch));
  } else if (c.rfind("ansi:", 0) == 0) {
    out_ansi(arg(5).c_str());
  } else if (c.rfind("print:", 0) == 0 && c.size() >= 10) {
    print_text(arg(10).c_str(), uint8_t(c[6] - '0'), uint8_t(c[8] - '0'));
  } else if (c.rfind("nl:", 0) == 0) {
    out_newlines(uint8_t(number(3)));
  } else if (c.rfind("erase:", 0) == 0) {
    erase_chars(int16_t(number(6)));
  } else if (c == "clear") {
    clear_screen();
  } else if (c.rfind("lines:", 0) == 0) {
    for (long i = 1; i <= number(6); ++i) {
      char text[32];
      std::snprintf(text, sizeof text, "Line %ld", i);
      print_text(text, 0, 1);
    }
  } else if (c.rfind("status:", 0) == 0) {
    show_status_line(int(number(7)));
  } else if (c == "wait") {
    wait_any_key();
  } else if (c.rfind("line:", 0) == 0) {
    char buffer[128];
    blank_field(buffer, int16_t(std::min(number(5), long(sizeof buffer))));
    input_line(buffer);
    out_string("LINE=[");
    out_string(buffer);
    out_string("]\r\n");
  } else if (c.rfind("keys:", 0) == 0) {
    for (long i = 0; i < number(5); ++i) say("KEY=%ld\r\n", wait_key());
  } else if (c.rfind("quiet:", 0) == 0) {
    for (long i = 0; i < number(6); ++i) wait_key();
  } else if (c.rfind("delay:", 0) == 0) {
    delay_ticks(uint16_t(number(6)));
  } else if (c == "time") {
    check_time_limit();
    say("LEFT=%ld\r\n", input_state.minutes_left);
  } else if (c.rfind("suspend:", 0) == 0) {
    suspend_time_limit(int(number(8)));
  } else if (c.rfind("chat:", 0) == 0) {
    input_state.chat_active = uint8_t(number(5));
  } else if (c.rfind("exit:", 0) == 0) {
    exit_door(int16_t(number(5)));
  } else {
    std::fprintf(stderr, "session_driver: unknown command '%s'\n", command);
    exit_door(1);
  }
}

// The session as the door runs it, from its configuration to exit_door.
[[noreturn]] void serve(int argc, char** argv) {
  DosFile* config = read_config_head(argv[1]);
  dos_fclose(config);
  // Wired as the program wires the door.
  set_port_wiring({.connect_descriptor =
                       [](int number, int fd, bool telnet) {
                         std::string why;
                         if (pc::connect_com_descriptor(number, fd, telnet, &why)) return true;
                         if (!why.empty()) host::report("%s", why.c_str());
                         return false;
                       },
                   .place_port = pc::place_com_port});
  set_page_full_check(page_full_check);
  start_session();
  for (int i = 2; i < argc; ++i) run(argv[i]);
  exit_door(EXIT_NORMAL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: session_driver CONFIG COMMAND...\n");
    return 1;
  }
  const char* clock = std::getenv("TOMEHALL_CLOCK");
  if (!host::configure_clock(clock)) {
    std::fprintf(stderr, "session_driver: TOMEHALL_CLOCK=%s is not a clock setting\n", clock);
    return 1;
  }
  pc::dos::set_refusal_teller(host::report_refused_file);
  std::string why;
  if (!pc::boot(environment_settings(), &why)) {
    host::report("%s", why.c_str());
    pc::run_shutdown_hooks();
    return 1;
  }
  // The door's entry's part: every end of the door comes back here, and its
  // code goes to exit.
  try {
    serve(argc, argv);
  } catch (const DoorEnd& end) {
    dos_exit(end.code);
  }
}
