// The programs tomehall runs for its servers: each a program of its own, so
// that a door does not load their libraries (TLS, SSH), whose relocated
// pages would be memory of every door's own.
#pragma once

#include <string>

// Where the companion program `name` is: beside this program (a build, or a
// copy of both), else where the package installs it.
std::string companion_program(const char* name);

// Runs the companion with these arguments in place of this program; argv[0]
// becomes this program's own path. Returns only when it could not be run,
// having said why on standard error: then 1.
int run_companion(const char* name, char** argv);

// Runs the companion with these arguments as a child and waits for it: its
// exit code, or -1 when it could not be run (said on standard error).
int call_companion(const char* name, char** argv);
