// The console setting (TOMEHALL_CONSOLE) as a type, parsed once at start.
#pragma once

#include <string>

namespace host {

struct ConsoleSetting {
  enum class Kind {
    automatic,  // unset: tty when the process has a terminal that is not the caller's line, else none
    none,
    tty,        // the sysop's own terminal, or another one (device)
    socket,     // served to attaching terminals on a Unix socket (path)
    script,     // the scripted console of the tests (argument)
  };
  Kind kind = Kind::automatic;
  std::string argument;          // tty's device ("" for the own terminal), socket's path, script's argument
  bool caller_on_stdio = false;  // standard input and output carry the caller, not the sysop
  std::string text;              // as written, for messages
};

// Parses "tty", "tty:DEVICE", "socket:PATH", "none", "script:ARG", or nothing
// (nullptr or ""). False, with a one-line message naming the setting, for
// anything else.
bool parse_console_setting(const char* text, bool caller_on_stdio, ConsoleSetting* setting, std::string* error);

}  // namespace host
