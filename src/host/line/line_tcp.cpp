// TCP lines: waiting for one caller, or calling out.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/line/line_backends.h"
#include "host/line/waiting_console.h"
#include "host/os/signals.h"

namespace host {
namespace {

// Produces connected TCP lines in one of two ways: tcp_connect_line calls out, while
// tcp_listen_socket opens a listening socket that accept_caller then waits on for a single caller.
// Both openers go through resolve and socket_on_first_address, which tries each resolved address
// in turn until one works. Either way the connected descriptor gets TCP_NODELAY and is wrapped in
// an FdLine; failures come back as -1 or nullptr with a message in *error.
void set_interactive(int fd) {
  int on = 1;
  // Gathered output leaves in batches already; a lone keystroke echo must not wait.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

addrinfo* resolve(const std::string& host, const std::string& port, bool passive, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* list = nullptr;
  // An empty host becomes a null node: with AI_PASSIVE that resolves to the wildcard address,
  // without it to loopback. On success the caller owns the list and must free it with
  // freeaddrinfo.
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    *error = "cannot resolve " + host + ":" + port + ": " + gai_strerror(rc);
    return nullptr;
  }
  return list;
}

// A socket on the first address of the list for which `use` succeeds; -1
// and *last_errno, the cause of the last failure, when none does.
template <class Use>
int socket_on_first_address(addrinfo* list, int* last_errno, Use use) {
  for (addrinfo* a = list; a; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      *last_errno = errno;
      continue;
    }
    // The errno left by `use` has to be saved before close, which may overwrite it.
    if (use(fd, a)) return fd;
    *last_errno = errno;
    close(fd);
  }
  return -1;
}

}  // namespace

int tcp_listen_socket(const std::string& host, const std::string& port, int* port_out, std::string* error) {
  addrinfo* list = resolve(host, port, true, error);
  if (!list) return -1;
  int last_errno = 0;
  int fd = socket_on_first_address(list, &last_errno, [](int s, const addrinfo* a) {
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return bind(s, a->ai_addr, a->ai_addrlen) == 0 && listen(s, SOMAXCONN) == 0;
  });
  freeaddrinfo(list);
  if (fd < 0) {
    *error = "cannot listen on " + host + ":" + port + ": " + std::strerror(last_errno);
    return -1;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int bound = addr.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (port_out) *port_out = bound;
  return fd;
}

int sooner_timeout(int a_ms, int b_ms) {
  if (a_ms < 0) return b_ms;
  if (b_ms < 0) return a_ms;
  return a_ms < b_ms ? a_ms : b_ms;
}

std::unique_ptr<Line> accept_caller(int listen_fd, std::string* error) {
  // The wait ends with a caller, or with the board's signal to end; the
  // sysop's console answers meanwhile.
  int fd = -1;
  int err = 0;
  // A caller who leaves between the wait and the accept leaves nothing to wait on.
  fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    ConsoleWait sysop = serve_console_while_waiting();
    pollfd p[3] = {{listen_fd, POLLIN, 0}, {end_signal_fd(), POLLIN, 0}, {sysop.fd, POLLIN, 0}};
    int ready = poll(p, 3, sysop.limit_ms);
    if (end_requested()) {
      err = EINTR;
      break;
    }
    if (ready <= 0 || (p[0].revents & POLLIN) == 0) continue;
    fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) break;
    err = errno;
    if (err != EINTR && err != EAGAIN && err != ECONNABORTED) break;
  }
  close(listen_fd);
  if (fd < 0) {
    *error = std::string("no caller connected: ") + std::strerror(err);
    return nullptr;
  }
  set_interactive(fd);
  return std::make_unique<FdLine>(fd, fd, true);
}

std::unique_ptr<Line> tcp_connect_line(const std::string& host, const std::string& port, std::string* error) {
  addrinfo* list = resolve(host, port, false, error);
  if (!list) return nullptr;
  int last_errno = 0;
  int fd = socket_on_first_address(list, &last_errno, [](int s, const addrinfo* a) {
    int rc = connect(s, a->ai_addr, a->ai_addrlen);
    // Calling connect again would not report the first attempt's outcome, so SO_ERROR is read once
    // the socket is writable.
    if (rc < 0 && errno == EINTR) {
      // The attempt goes on in the background; wait for its outcome.
      pollfd p{s, POLLOUT, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      int err = 0;
      socklen_t len = sizeof err;
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
      rc = err == 0 ? 0 : -1;
      // socket_on_first_address reads errno after a failure, so the outcome is put there.
      errno = err;
    }
    return rc == 0;
  });
  freeaddrinfo(list);
  if (fd < 0) {
    *error = "cannot connect to " + host + ":" + port + ": " + std::strerror(last_errno);
    return nullptr;
  }
  set_interactive(fd);
  return std::make_unique<FdLine>(fd, fd, true);
}

}  // namespace host
