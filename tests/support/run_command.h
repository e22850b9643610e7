// A shell command run from a test: what it printed and how it ended.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace testing_command {

struct CommandRun {
  int exit_code = -1;  // -1 when it was ended by a signal or could not start
  std::string output;  // its standard output
};

// Runs a command line through the shell and waits for it to end.
inline CommandRun run_command(const std::string& command) {
  CommandRun run;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
  int status = pclose(p);
  if (status != -1 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

inline std::string command_output(const std::string& command) { return run_command(command).output; }

}  // namespace testing_command
