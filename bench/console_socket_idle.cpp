// What the sysop console on a socket costs a door at rest: the real door
// waits at its press-any-key prompt for a caller on loopback TCP, with
// TOMEHALL_CONSOLE=none, with socket:PATH and nobody attached, and with a
// terminal attached that reads what it is sent. The CPU time of the idle
// window is the scheduler's count from /proc.
//
// Usage: bench_console_socket_idle [idle seconds] [rounds] [path of tomehall]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/console/console_protocol.h"

#include "idle_board.h"
#include "support/loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "console_socket_idle: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

std::string lay_out_board() {
  std::string dir = lay_out_idle_board("/tmp/bench-console-XXXXXX");
  if (dir.empty()) fail("cannot lay out the board");
  return dir;
}

long long cpu_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long on_cpu = -1;
  in >> on_cpu;
  return on_cpu;
}

// A terminal attached to the door's socket that reads and drops what comes.
struct Reader {
  int fd = -1;
  std::atomic<bool> stop{false};
  std::thread thread;
  size_t bytes = 0;

  bool attach(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    uint8_t hello[2] = {host::attach::PROTOCOL_VERSION, host::attach::PURPOSE_ATTACH};
    std::string bytes_out = host::attach::encode(host::attach::MSG_HELLO, hello, sizeof hello);
    if (write(fd, bytes_out.data(), bytes_out.size()) != ssize_t(bytes_out.size())) return false;
    thread = std::thread([this] {
      char buf[8192];
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        bytes += size_t(n);
      }
    });
    return true;
  }
  ~Reader() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }
};

// The door with the given console at its prompt: CPU milliseconds in the window.
double idle_cpu_ms(const std::string& binary, const std::string& dir, const std::string& console, bool attach,
                   double seconds) {
  uint16_t port = 0;
  int listener = listen_on_loopback(&port);
  if (listener < 0) fail("listen on loopback");
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TOMEHALL_COM1", ("tcp-connect:127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("TOMEHALL_CONSOLE", console.c_str(), 1);
    unsetenv("TOMEHALL_CLOCK");
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    execl(binary.c_str(), binary.c_str(), "TOMEHALL.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, 30000) <= 0) fail("the door did not call");
  int caller = accept(listener, nullptr, nullptr);
  close(listener);
  std::string seen;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (seen.find("Continue") == std::string::npos) {
    if (Clock::now() > deadline) fail("no press-any-key prompt");
    char buf[4096];
    pollfd c{caller, POLLIN, 0};
    if (poll(&c, 1, 100) == 1) {
      ssize_t n = read(caller, buf, sizeof buf);
      if (n <= 0) fail("the caller's line closed");
      seen.append(buf, size_t(n));
    }
  }
  Reader reader;
  if (attach && !reader.attach(console.substr(7))) fail("cannot attach");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // start-up and the attach settle
  long long before = cpu_ns(pid);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long long after = cpu_ns(pid);
  // The board ends the door; one that does not go is killed.
  kill(pid, SIGTERM);
  int status;
  auto end_by = Clock::now() + std::chrono::seconds(5);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end_by) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(caller);
  if (before < 0 || after < 0) fail("/proc/PID/schedstat not readable");
  return double(after - before) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  std::string binary = argc > 3 ? argv[3] : TOMEHALL_BINARY;
  signal(SIGPIPE, SIG_IGN);
  std::string dir = lay_out_board();
  std::string socket = "socket:" + dir + "/node.sock";
  struct Setting {
    const char* name;
    std::string console;
    bool attach;
  } settings[] = {
      {.name = "none", .console = "none", .attach = false},
      {.name = "socket, nobody attached", .console = socket, .attach = false},
      {.name = "socket, a terminal attached", .console = socket, .attach = true},
  };
  for (const Setting& s : settings) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) ms.push_back(idle_cpu_ms(binary, dir, s.console, s.attach, seconds));
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s idle %.1f s: CPU median %.3f ms (%.4f%% of a core), min %.3f, max %.3f\n", s.name, seconds,
                ms[ms.size() / 2], ms[ms.size() / 2] / (seconds * 10.0), ms.front(), ms.back());
  }
  std::filesystem::remove_all(dir);
  return 0;
}
