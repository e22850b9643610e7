// Waiting in a test for what a program does on the real clock: a condition
// asked again and again, or a descriptor read until a text has come.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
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

// Reads fd until found() holds (true); false at the deadline, or when fd
// ends first (then *ended is set, when given), found() asked a last time.
// Each read's bytes go to take(bytes, n), which keeps them where found()
// looks: as they came, or decoded as the caller's terminal would have them
// (a telnet codec's data, the text without escape sequences). An fd below 0
// has nothing more to give.
template <typename Found, typename Take>
bool read_until(int fd, Found found, Take take, int timeout_ms, bool* ended = nullptr) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!found()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) return false;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      if (ended) *ended = true;
      return found();
    }
    take(buf, size_t(n));
  }
  return true;
}

// Reads fd into `got`, as it comes, until `want` is in it.
inline bool read_until(int fd, std::string& got, const std::string& want, int timeout_ms) {
  return read_until(
      fd, [&] { return got.find(want) != std::string::npos; }, [&](const char* bytes, size_t n) { got.append(bytes, n); },
      timeout_ms);
}

}  // namespace testing_wait
