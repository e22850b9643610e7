// `tomehall web NODES_DIR`: the board's nodes in a browser. A web server of
// its own process: the list of the nodes whose console sockets are in
// NODES_DIR, a live view of each node's screen over the console protocol
// (with the sysop's keys when the page takes them), and the caller page.
#pragma once

namespace web {

// Runs the web server when the command line is `web ...`, and returns its
// exit code; otherwise returns -1 and the command line is not its own.
int web_command(int argc, char** argv);

}  // namespace web
