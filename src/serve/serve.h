// tomehall serve: the door server. It listens, negotiates with each caller
// what a board negotiates, gives the caller a node and starts the door there
// with the connection as its line; it never serves a caller itself.
#pragma once

#include <string>

namespace serve {

// When the command line is `serve ...`: runs the server until SIGTERM or
// SIGINT and returns its exit code. Otherwise returns -1.
int serve_command(int argc, char** argv);

// tomehall check of a door server's configuration: its findings as
// FILE:LINE: error: TEXT on standard output; 0 clean, 2 with errors.
int check_serve_config(const std::string& path);

// True when the file reads as a door server's configuration.
bool is_serve_config(const std::string& path);

}  // namespace serve
