// A node's lock, its drop file and the door's environment there.
#include "host/board_node.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/os/fd_io.h"

// Claims a node by a lock on an open descriptor, writes its drop file, and builds the door's
// environment as an array for execve. The node stays taken until the lock's descriptor and its
// inherited copies are closed.
extern char** environ;

namespace host {

int take_node_lock(const std::string& path, bool* held) {
  *held = false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  *held = true;
  ::close(fd);
  return -1;
}

bool write_node_file(const std::string& path, const std::string& text, std::string* why) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = write_fully(fd, text.data(), text.size());
  if (!ok) *why = std::strerror(errno);
  // A write error can surface only at close; an earlier failure keeps its own reason.
  if (::close(fd) != 0 && ok) {
    *why = std::strerror(errno);
    ok = false;
  }
  return ok;
}

std::string dos_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

std::string door32_sys_text(const Door32Sys& d) {
  // Readers go by position, so an empty name still takes its line.
  return dos_lines({"2", std::to_string(d.handle), "38400", d.bbs, "1", d.name, d.alias, std::to_string(d.security),
                    std::to_string(d.minutes), d.ansi ? "1" : "0", std::to_string(d.node)});
}

DoorEnvironment::DoorEnvironment(const std::string& com1, const std::string& console)
    : entries_{"TOMEHALL_COM1=" + com1, "TOMEHALL_CONSOLE=" + console} {
  // The first prefix has no "=", so it drops TOMEHALL_COM2 as well as TOMEHALL_COM1.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TOMEHALL_COM", 12) != 0 && std::strncmp(*e, "TOMEHALL_CONSOLE=", 17) != 0)
      entries_.push_back(*e);
  // Pointers are taken only once entries_ is full: a growing vector moves its strings.
  for (std::string& e : entries_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

}  // namespace host
