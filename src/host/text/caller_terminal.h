// What the caller's line has found out about its caller, for whoever tells
// the sysop (the console socket, a listing of the nodes).
#pragma once

#include <string>

namespace host {

// The caller's terminal as the line found it ("UTF-8 80x25 XTERM"); "" until
// the line has been asked.
void set_caller_terminal(const std::string& terminal);
const std::string& caller_terminal();
// What the door's line waits for ("waiting for a caller on 127.0.0.1:2323"),
// told in the terminal's place while it waits; "" once the caller is there.
void set_line_waiting(const std::string& what);
const std::string& line_waiting();

// A terminal type a caller's client told (telnet's, rlogin's, ssh's) that is
// not known to read no ANSI; none told is taken to read it.
bool terminal_type_speaks_ansi(const std::string& type);

}  // namespace host
