// The web server's own program, which `tomehall web` runs: the server and
// its TLS libraries stay out of the doors, each of which would otherwise
// carry their relocated pages, some 500 kB, as memory of its own.
#include <cstdio>

#include "host/os/report.h"
#include "web/web.h"

int main(int argc, char** argv) {
  host::set_report_name("tomehall web");
  int code = web::web_command(argc, argv);
  if (code >= 0) return code;
  std::fprintf(stderr, "tomehall-web: run by tomehall web NODES_DIR ...\n");
  return 1;
}
