// Waiting in a test for what a program does on the real clock: a condition
// asked again and again, or a descriptor read until a text has come.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace testing_wait {

// Asks ok() every every_ms until it says yes (true) or timeout_ms have gone,
// when it is asked a last time.
template <typename F>
bool wait_for(F ok, int timeout_ms, int every_ms = 50) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(every_ms));
  }
  return ok();
}

// Reads fd into `got` until `want` is in it (true); false at the deadline, or
// when fd ends without it.
inline bool read_until(int fd, std::string& got, const std::string& want, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find(want) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got.find(want) != std::string::npos;
    got.append(buf, size_t(n));
  }
  return true;
}

}  // namespace testing_wait
