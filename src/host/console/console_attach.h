// The sysop's own terminal attached to a door's console socket, and the
// listing of the nodes whose sockets a folder holds.
#pragma once

namespace host {

// Attaches this process's terminal to the door whose console socket is at
// path, until the sysop detaches or the door ends. Returns the exit code.
int attach_console(const char* path);
// Lists the console sockets in dir with who is on each node.
int list_consoles(const char* dir);
// Runs `--attach SOCKET` or `--list DIRECTORY` when the command line is one
// of them and returns the exit code; -1 for any other command line.
int console_command(int argc, char** argv);

}  // namespace host
