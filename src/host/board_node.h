// A board's node as the programs that start the door on one keep it (the
// door server's nodes, the launcher of one connection): NODES/N.lock held by
// the door's process for as long as it runs, the node's drop file, and the
// door's environment naming its line and its console.
#pragma once

#include <string>
#include <vector>

namespace host {

// Takes the lock file `path` (made 0600 where there is none; never through a
// link planted at its name): the descriptor that holds it, close-on-exec, or
// -1, with *held true when another process holds the lock.
int take_node_lock(const std::string& path, bool* held);

// Writes `text` as the whole of the file `path` (0600, never through a link);
// false with the reason when it is not all written.
bool write_node_file(const std::string& path, const std::string& text, std::string* why);

// Lines as a DOS program reads them, each ended by CR LF.
std::string dos_lines(const std::vector<std::string>& lines);

// DOOR32.SYS: comm type 2 (telnet), the line's handle, rate, board, record,
// real name, alias, security level, minutes left, emulation (1 ANSI, 0
// ASCII), node.
struct Door32Sys {
  int handle = 0;
  std::string bbs, name, alias;
  int security = 10;
  int minutes = 60;
  bool ansi = true;
  int node = 1;
};
std::string door32_sys_text(const Door32Sys& drop);

// The environment the door is started in on a node: its COM1 line and its
// console as given, in place of any line or console setting the starter had,
// and the rest of the starter's. Made before a fork, for execve.
class DoorEnvironment {
 public:
  DoorEnvironment(const std::string& com1, const std::string& console);
  DoorEnvironment(const DoorEnvironment&) = delete;
  DoorEnvironment& operator=(const DoorEnvironment&) = delete;
  char** envp() { return envp_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> envp_;
};

}  // namespace host
