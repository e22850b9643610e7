// The console that TOMEHALL_CONSOLE chose, and the consoles behind the
// settings.
#pragma once

#include <string>

#include "host/console/console.h"
#include "host/console/console_setting.h"

namespace host {

// The console that TOMEHALL_CONSOLE chose (never null after install_video).
Console* console();
void set_console(Console* c);
// The setting the current console was chosen by.
const ConsoleSetting& console_setting();

// Opens the console a setting names and makes it the current one. False,
// with a one-line message naming the setting, when it cannot.
bool select_console(const ConsoleSetting& setting, std::string* error);
// Parses, then as above: for tests and tools that hold a setting's text.
bool select_console(const char* setting, std::string* error);

// The consoles behind the settings.
Console* open_none_console();
// nullptr: the own terminal: standard input and output when they are one and
// do not carry the caller, else the controlling terminal.
Console* open_tty_console(const char* device, bool caller_on_stdio, std::string* error);
// The console served on a Unix domain socket at path, for `tomehall --attach`.
Console* open_socket_console(const char* path, std::string* error);
// The scripted console of the session tests (TOMEHALL_CONSOLE=script:ARG).
Console* open_script_console(const char* arg, std::string* error);

}  // namespace host
