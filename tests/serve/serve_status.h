// Asking a door server's status endpoint, as a balancer's check does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "serve/serve_board.h"

namespace serve_test {

// The status port the server said, or 0.
inline int status_port(const ServeBoard& board) {
  // The configuration may ask for port 0, so the real port is known only from what the server
  // prints, which may come a little after the start.
  auto deadline = Clock::now() + std::chrono::milliseconds(5000);
  while (Clock::now() < deadline) {
    std::string err = board.messages();
    const std::string said = "status on 127.0.0.1:";
    if (size_t at = err.find(said); at != std::string::npos) return std::atoi(err.c_str() + at + said.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// Sends `request` to 127.0.0.1:port and reads the answer to its end.
inline std::string http_exchange(int port, const std::string& request, const std::string& host = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  a.sin_port = htons(uint16_t(port));
  std::string answer;
  // When the connection is refused the answer stays empty, and http_code makes 0 of that.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)!::write(fd, request.data(), request.size());
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // The wait is for each piece, not for the whole answer. On a timeout, what came so far is
      // returned.
      if (::poll(&p, 1, WAIT_MS) != 1) break;
      char buf[4096];
      ssize_t n = ::read(fd, buf, sizeof buf);
      // The end of the answer is the server closing the connection; Content-Length is not looked
      // at.
      if (n <= 0) break;
      answer.append(buf, size_t(n));
    }
  }
  ::close(fd);
  return answer;
}

// Returns the head and the body together, as they came.
inline std::string http_get(int port, const std::string& path, const std::string& host = "127.0.0.1") {
  return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: status\r\n\r\n", host);
}

inline int http_code(const std::string& answer) {
  // The digits start after the nine characters of "HTTP/1.1 ", so "HTTP/1.1 503 ..." gives 503. An
  // answer that begins otherwise gives 0, which no expected code equals.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

}  // namespace serve_test
