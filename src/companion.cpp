// Finding and running the programs of tomehall's servers.
#include "companion.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/os/report.h"

namespace {

// Gives an empty string when the link cannot be read, which the callers test for. readlink adds no
// terminator, so the length comes from its result.
std::string this_program() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  return n > 0 ? std::string(self, size_t(n)) : std::string();
}

// The arguments with this program's path first.
std::vector<char*> arguments(std::string& self, char** argv) {
  std::vector<char*> args;
  // The pointer goes into the caller's string, which must outlive the returned vector.
  args.push_back(self.empty() ? argv[0] : self.data());
  for (char** a = argv + 1; *a; ++a) args.push_back(*a);
  // execv finds the end of the arguments by this null.
  args.push_back(nullptr);
  return args;
}

}  // namespace

std::string companion_program(const char* name) {
  std::string self = this_program();
  if (!self.empty()) {
    // Keeping the slash turns "/opt/th/tomehall" into "/opt/th/" plus the name.
    std::string beside = self.substr(0, self.rfind('/') + 1) + name;
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return std::string(TOMEHALL_COMPANION_DIR) + "/" + name;
}

int run_companion(const char* name, char** argv) {
  std::string program = companion_program(name);
  std::string self = this_program();
  std::vector<char*> args = arguments(self, argv);
  // Returns only on failure, so what follows is the error path.
  execv(program.c_str(), args.data());
  host::report("cannot run %s: %s", program.c_str(), std::strerror(errno));
  return 1;
}

int call_companion(const char* name, char** argv) {
  std::string program = companion_program(name);
  std::string self = this_program();
  std::vector<char*> args = arguments(self, argv);
  // Puts output still buffered here ahead of the companion's.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    host::report("cannot run %s: %s", program.c_str(), std::strerror(errno));
    return -1;
  }
  if (pid == 0) {
    execv(program.c_str(), args.data());
    std::fprintf(stderr, "tomehall: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
    // Skips the exit handlers and buffers copied from the parent; 127 is the mark that the parent
    // turns into -1.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, which is then repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 127) return WEXITSTATUS(status);
  return -1;
}
