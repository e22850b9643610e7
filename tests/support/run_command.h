// A shell command run from a test: what it printed and how it ended.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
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

#ifdef TOMEHALL_BINARY
struct ProgramRun {
  int exit_code = -1;  // 124 when it was ended at its limit
  std::string output;  // standard output
  std::string errors;  // standard error
};

// The door's program in a board's folder `dir` with the arguments after the
// settings in `env` ("NAME=VALUE ..."), standard input empty, standard
// output and error apart; ended after limit_s seconds.
inline ProgramRun run_program(const std::string& dir, const std::string& arguments, const std::string& env = "",
                              int limit_s = 30) {
  char errors_path[] = "/tmp/tomehall-errors-XXXXXX";
  int fd = mkstemp(errors_path);
  if (fd >= 0) close(fd);
  CommandRun ran = run_command("cd '" + dir + "' && " + env + " timeout " + std::to_string(limit_s) + " '" TOMEHALL_BINARY
                               "' " + arguments + " </dev/null 2>'" + errors_path + "'");
  ProgramRun run{ran.exit_code, ran.output, ""};
  std::ifstream errors(errors_path, std::ios::binary);
  run.errors.assign(std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>());
  unlink(errors_path);
  return run;
}
#endif

}  // namespace testing_command
