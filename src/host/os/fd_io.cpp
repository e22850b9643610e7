/*
 * Repeats write(2) or send(2) until a whole buffer is out, and checks descriptors and puts socket
 * addresses into words.
 */
#include "host/os/fd_io.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace host {
namespace {

bool put_fully(int fd, const void* buf, size_t n, bool socket) {
  const auto* p = static_cast<const uint8_t*>(buf);
  while (n > 0) {
    ssize_t w = socket ? ::send(fd, p, n, MSG_NOSIGNAL) : ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Other errors end the loop, EAGAIN on a non-blocking descriptor included; bytes already taken
    // stay written.
    if (w <= 0) return false;
    // After a short write the rest goes next: 4 of 10 bytes taken leaves 6.
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

bool write_fully(int fd, const void* buf, size_t n) { return put_fully(fd, buf, n, false); }

bool send_fully(int fd, const void* buf, size_t n) { return put_fully(fd, buf, n, true); }

}  // namespace host

namespace host {

bool descriptor_usable(int fd, bool socket, std::string* why) {
  struct stat st;
  if (fd < 0) {
    *why = "not a descriptor";
  } else if (::fstat(fd, &st) != 0) {
    *why = "descriptor " + std::to_string(fd) + " is not open";
  } else if (socket && !S_ISSOCK(st.st_mode)) {
    *why = "descriptor " + std::to_string(fd) + " is no socket";
  } else {
    return true;
  }
  return false;
}

std::string socket_address_text(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  // The numeric flags avoid a name lookup, which could block.
  if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "";
  // Brackets keep the port's colon apart from those within an IPv6 host.
  return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

}  // namespace host
