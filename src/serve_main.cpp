// The door server's own program, which `tomehall serve` runs: the server and
// its SSH libraries stay out of the doors it starts, each of which would
// otherwise carry their relocated pages as memory of its own. Its doors are
// the program that ran it (argv[0]). `tomehall check` asks it about a file
// that may be a door server's configuration.
#include <cstdio>
#include <cstring>

#include "host/os/report.h"
#include "serve/serve.h"

namespace {

// What `check FILE` answers for a file that is no door server's configuration.
constexpr int NOT_SERVE_CONFIG = 64;

}  // namespace

int main(int argc, char** argv) {
  host::set_report_name("tomehall serve");
  if (argc == 3 && std::strcmp(argv[1], "check") == 0)
    return serve::is_serve_config(argv[2]) ? serve::check_serve_config(argv[2]) : NOT_SERVE_CONFIG;
  int code = serve::serve_command(argc, argv);
  if (code >= 0) return code;
  std::fprintf(stderr, "tomehall-serve: run by tomehall serve SERVE.CONF\n");
  return 1;
}
