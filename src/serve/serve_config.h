// The door server's configuration file, read once into a type.
#pragma once

#include <string>
#include <vector>

#include "host/line/line_setting.h"

namespace serve {

// The most nodes a server takes: a door process each, so a host runs out of
// processes (a common pid_max is 32768) before it reaches more.
constexpr int NODES_MAX = 32768;

enum class ListenerKind { telnet, rlogin, ssh, ws };
const char* kind_word(ListenerKind kind);

struct Listener {
  ListenerKind kind = ListenerKind::telnet;
  std::string host, port;
  bool is_public = false;   // takes callers without a board
  bool disabled = false;    // turns every caller away, saying so
  bool proxy = false;       // a balancer in front sends a PROXY header first
  std::string socket_name;  // the socket systemd passes by this name, if it does
  int minutes = 60;         // the time each caller is given
  host::Charset charset = host::Charset::detect;
  std::string host_key;     // ssh: the server's key, made on first start
  int line = 0;             // where it was written, for messages
};

struct Board {
  std::string tag;          // [TAG] in a caller's user name
  std::string name;         // the BBS in the caller's drop file
  int quota = 1;            // nodes the board's callers may hold at once
  bool disabled = false;
  std::string secret;       // rlogin: read from its secret file
  std::vector<std::string> ssh_keys;  // "TYPE BASE64"
  int line = 0;
};

struct ServeConfig {
  std::string file;         // the configuration file as named
  std::string door_config;  // the door's configuration file, absolute
  std::string nodes_dir;    // NODES: N.lock, N.sock and N/DOOR32.SYS
  int node_count = 0;
  std::string name = "The Tome Hall";  // the BBS of a public caller
  std::string guest = "Guest";         // a public caller with no name of its own
  std::string log_file;                // "" : standard output
  std::string status_host, status_port;  // health and metrics over HTTP; "" : none
  int status_line = 0;
  int grace_seconds = 0;  // on a stop, the running doors' time to end by themselves
  std::vector<Listener> listeners;
  std::vector<Board> boards;

  const Board* board(const std::string& tag) const;
};

// One finding: FILE:LINE: TEXT.
struct ConfigError {
  int line = 0;
  std::string text;
};

// Reads the file; every finding is added to errors, and the result is usable
// only when there is none.
ServeConfig read_serve_config(const std::string& path, std::vector<ConfigError>* errors);

// True when the file reads as a door server's configuration: its first word
// is one of this file's, which never begins a door's configuration.
bool looks_like_serve_config(const std::string& path);

}  // namespace serve
