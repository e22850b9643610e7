// One SSH connection, in a process of its own beside the server: the key
// exchange, the board's authentication by its key (or a public caller's by
// none), the caller's shell, and then the relay between the SSH channel and
// the door's line. The server is asked for the node and tells the door's
// exit code at the end, over a control socket.
#pragma once

#include <string>

#include "serve/serve_config.h"

struct ssh_bind_struct;

namespace serve {

// The server's host key at `path`: read, or made (0600) when there is none;
// a bind that hands it to each connection. nullptr with a message.
ssh_bind_struct* ssh_host_bind(const std::string& path, std::string* error);
// Lets go of a bind no listener uses any more.
void ssh_host_unbind(ssh_bind_struct* bind);

// Serves the connection `fd` and returns the process's exit code.
int serve_ssh_connection(ssh_bind_struct* bind, int fd, int control, const ServeConfig& config,
                         const Listener& listener);

// A board's key as the configuration writes it ("TYPE BASE64"): true when
// it reads as a public key.
bool ssh_key_usable(const std::string& key);

// The control messages: the helper's request and the server's answers.
struct NodeRequest {
  std::string board, name, terminal;
  int columns = 0, rows = 0;
};
std::string request_text(const NodeRequest& r);
bool read_request(const std::string& text, NodeRequest* r);

}  // namespace serve
