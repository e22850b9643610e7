// The server's nodes: which are free, who holds the others, and starting the
// door on one. A node is held by a lock on NODES/N.lock that the door's
// process keeps, so a server started again while nodes of an earlier one
// still run sees those nodes as taken until they end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/line/line_setting.h"
#include "serve/serve_config.h"

namespace serve {

using Clock = std::chrono::steady_clock;

// Who a node serves, for the log and the board's quota.
struct NodeCaller {
  std::string listener;  // "telnet 127.0.0.1:2323"
  std::string address;   // the caller's address and port
  std::string board;     // the board's tag; "" for a public caller
  std::string bbs;       // the board's name, or the server's for a public caller
  std::string name;      // the caller's name
  int minutes = 60;
  bool ansi = true;
  pid_t helper = 0;      // the process that relays an SSH caller
};

// How the door is started on a node: the caller's line after "fd:3".
struct NodeLine {
  bool telnet = false;
  bool web_page = false;  // a WebSocket whose handshake the door answers
  host::Charset charset = host::Charset::detect;
  int columns = 0, rows = 0;
  std::string type;
};

class Nodes {
 public:
  // `program` is the door's program (this one).
  Nodes(const ServeConfig& config, std::string program);
  ~Nodes();

  // Makes the nodes folder; false with a message when it cannot.
  bool prepare(std::string* error);

  // A free node for a caller of `board` ("" public): its number, or 0 when
  // all are taken (busy) or the board holds its quota (*over_quota).
  int take(const std::string& board, int quota, bool* over_quota);
  // Starts the door on node `number` (taken just before) with the caller's
  // connection `fd`; the door's process id, or -1 with a message. The node
  // is free again when it fails.
  pid_t start(int number, int fd, const NodeCaller& caller, const NodeLine& line, std::string* error);

  // A door that has ended: its node, or 0 when the process was none of ours.
  // The node is free again and whatever is left of its process group ended.
  int ended(pid_t pid, NodeCaller* caller, Clock::time_point* since);

  // Ends every running door as a hang-up does (SIGTERM to its group).
  void hang_up_all(int signal_number);
  int running() const;

 private:
  struct Slot {
    pid_t pid = 0;
    int lock_fd = -1;  // held between take() and start()
    bool foreign = false;  // last found locked by a door this server did not start
    NodeCaller caller;
    Clock::time_point since;
  };
  // The board's name of a node an earlier server started (its drop file).
  std::string foreign_bbs(int number) const;
  std::string path(int number, const char* what) const;

  const ServeConfig& config_;
  std::string program_;
  std::vector<Slot> slots_;  // slots_[N - 1]
};

// The drop file of a node's caller: DOOR32.SYS's eleven lines.
std::string door32_text(const NodeCaller& caller, int handle, int node);

// A name from outside (a user name of rlogin or ssh) as it may stand in a
// drop file and the log: printable, no more than 30 characters, trimmed.
std::string plain_name(const std::string& name);

}  // namespace serve
