// What a telnet caller who floods option changes and never reads costs the
// door in memory: build/tomehall on the demo board over loopback TCP with
// ,telnet; the caller reads up to the welcome prompt, then sends pairs of
// IAC DONT ECHO / IAC DO ECHO (each owed an answer) and reads nothing more.
// The door's peak resident size (VmHWM in /proc) is shown before and after.
//
// Usage: bench_telnet_flood [MiB to send] [path of tomehall]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "telnet_flood: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// A field of /proc/PID/status in KiB, -1 when the process is gone.
long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? size_t(std::atol(argv[1])) : 64;
  std::string door = argc > 2 ? argv[2] : TOMEHALL_BINARY;
  uint16_t port = 0;
  int listener = listen_on_loopback(&port);
  if (listener < 0) fail("listen");

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(TOMEHALL_SOURCE_DIR "/demo") != 0) _exit(126);
    std::string line = "TOMEHALL_COM1=tcp-connect:127.0.0.1:" + std::to_string(port) + ",telnet";
    putenv(line.data());
    setenv("TOMEHALL_CONSOLE", "none", 1);
    unsetenv("TOMEHALL_CLOCK");
    freopen("/dev/null", "w", stdout);
    execl(door.c_str(), door.c_str(), "REMOTE.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  int caller = accept(listener, nullptr, nullptr);
  if (caller < 0) fail("accept");
  close(listener);

  // Up to the welcome screen's prompt, as a caller would.
  std::string seen;
  auto give_up = Clock::now() + std::chrono::seconds(30);
  while (seen.find("Press") == std::string::npos && Clock::now() < give_up) {
    pollfd p{caller, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(caller, buf, sizeof buf, 0);
    if (n <= 0) fail("the door ended before its prompt");
    seen.append(buf, size_t(n));
  }
  long before = status_kib(pid, "VmHWM:");

  std::vector<uint8_t> flips;
  for (int i = 0; i < 4096; ++i) flips.insert(flips.end(), {0xFF, 0xFE, 0x01, 0xFF, 0xFD, 0x01});
  size_t total = megabytes << 20, sent = 0;
  auto start = Clock::now();
  while (sent < total) {
    ssize_t n = send(caller, flips.data(), std::min(flips.size(), total - sent), MSG_NOSIGNAL);
    if (n <= 0) fail("send");
    sent += size_t(n);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The door has taken the flood once the socket's queue toward it drains.
  usleep(500000);
  long after = status_kib(pid, "VmHWM:");
  long now = status_kib(pid, "VmRSS:");
  std::printf("sent %zu MiB of option changes (%zu answers owed) in %.1f s, reading none of the answers\n",
              megabytes, sent / 3, seconds);
  std::printf("door peak RSS: %ld KiB at the prompt, %ld KiB after the flood (%+ld KiB); RSS now %ld KiB\n", before,
              after, after - before, now);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(caller);
  return after >= 0 && after - before < 8 * 1024 ? 0 : 1;
}
