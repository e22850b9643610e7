// What the door costs while it waits for the caller, and how soon it acts on
// a key the caller types, over loopback TCP on the real clock.
//
//   1. Idle: the door waits at its press-any-key prompt for a few seconds;
//      the CPU time it uses meanwhile is read from /proc (the scheduler's
//      nanosecond count), and its whole-run rusage when it has ended.
//   2. Echo: the same session layer, machine and host line as the door, with
//      an input wait that echoes each key (this program started again with
//      --echo-door); the time from writing one key to the caller's socket to
//      reading its echo, over many keys.
//   3. Answer: build/tomehall itself at its welcome prompt; the time from the
//      caller's key to the door's answer (the prompt erased), one per session.
//   4. A board's worth: many doors (100 unless told) idle at the prompt at
//      once, their processor time together over the idle window, and the
//      private memory of each (Private_Clean + Private_Dirty of smaps_rollup).
//
// Usage: bench_session_idle_latency [idle seconds] [keys] [sessions] [path of tomehall] [doors]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/page.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "host/os/clock.h"
#include "hw/cruntime.h"
#include "pc/boot.h"
#include "pc/machine.h"

#include "idle_board.h"
#include "support/loopback.h"
#include "support/wait_for.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "session_idle_latency: %s (%s)\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// ---- the echo door ------------------------------------------------------------

// An input wait as the door's prompts do it, answering each key with its echo.
[[noreturn]] void echo_session(const char* config) {
  dos_fclose(read_config_head(config));
  set_page_full_check(page_full_check);
  start_session();
  for (;;) {
    input_state.last_activity_time = dos_time();
    int16_t key;
    for (;;) {
      check_inactivity();
      key = poll_key();
      if (key != 0) break;
      idle_until_input();
    }
    if (key == 'Q') exit_door(EXIT_NORMAL);
    out_char(uint8_t(key));
  }
}

// The echo session in a machine of its own.
[[noreturn]] void echo_door(const char* config) {
  host::Settings settings;
  std::string error;
  if (!host::read_settings(&settings, &error) || !host::configure_clock(settings.clock.c_str())) std::exit(1);
  if (!pc::boot(settings)) std::exit(1);
  // As the door's entry: its end unwinds to here, and the code goes to exit.
  try {
    echo_session(config);
  } catch (const DoorEnd& end) {
    dos_exit(end.code);
  }
}

// ---- the board and the caller ---------------------------------------------------

std::string lay_out_board() {
  std::string dir = lay_out_idle_board("/tmp/bench-idle-XXXXXX");
  if (dir.empty()) fail("cannot lay out the board");
  return dir;
}

int listen_loopback(uint16_t* port) {
  int s = listen_on_loopback(port);
  if (s < 0) fail("listen on loopback");
  return s;
}

struct Door {
  pid_t pid = -1;
  int fd = -1;
  std::string received;
  size_t searched = 0;

  // Starts argv in dir with COM1 calling this program back over TCP.
  void start(const std::string& dir, const std::vector<std::string>& args) {
    uint16_t port = 0;
    int listener = listen_loopback(&port);
    pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      std::string line = "tcp-connect:127.0.0.1:" + std::to_string(port);
      setenv("TOMEHALL_COM1", line.c_str(), 1);
      setenv("TOMEHALL_CONSOLE", "none", 1);
      unsetenv("TOMEHALL_CLOCK");
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) fail("the door did not call");
    fd = accept(listener, nullptr, nullptr);
    close(listener);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }

  // Reads until pattern shows up after `searched`, which then moves past it;
  // false on timeout or close.
  bool read_until(const std::string& pattern, int timeout_ms) {
    size_t at = std::string::npos;
    testing_wait::read_until(
        fd, [&] { return (at = received.find(pattern, searched)) != std::string::npos; },
        [&](const char* bytes, size_t n) { received.append(bytes, n); }, timeout_ms);
    if (at == std::string::npos) return false;
    searched = at + pattern.size();
    return true;
  }

  void send(const std::string& bytes) {
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) fail("write to the door");
  }

  // CPU time the door has used, in nanoseconds (the scheduler's count).
  long long cpu_ns() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long on_cpu = -1;
    in >> on_cpu;
    return on_cpu;
  }

  // Times the door has gone to sleep and woken again.
  long wakeups() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atol(line.c_str() + 24);
    return -1;
  }

  // Private memory in kB (the pages no other process shares), or -1.
  long private_kb() const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long kb = 0;
    bool seen = false;
    while (std::getline(in, line)) {
      if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
        kb += std::atol(line.c_str() + line.find(':') + 1);
        seen = true;
      }
    }
    return seen ? kb : -1;
  }

  // Ends it (closing the line is a lost carrier) and returns its rusage.
  rusage finish() {
    close(fd);
    fd = -1;
    rusage usage{};
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      if (Clock::now() > deadline) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return usage;
  }
};

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
  return v[i];
}

void report_latencies(const char* name, const std::vector<double>& us) {
  std::printf("%s: %zu keys, median %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n", name, us.size(),
              percentile(us, 0.5), percentile(us, 0.9), percentile(us, 0.99), percentile(us, 1.0));
}

// The real door at its welcome prompt: CPU over the idle window.
void measure_idle(const std::string& binary, const std::string& dir, double seconds) {
  Door door;
  door.start(dir, {binary, "TOMEHALL.CFG"});
  if (!door.read_until("Continue", 30000)) fail("no press-any-key prompt");
  // Let the start-up's last output leave before the window opens.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long long before = door.cpu_ns();
  long woke_before = door.wakeups();
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  long long after = door.cpu_ns();
  long woke = door.wakeups() - woke_before;
  double window = std::chrono::duration<double>(Clock::now() - t0).count();
  rusage usage = door.finish();
  double run_cpu_ms = (double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3);
  if (before < 0 || after < 0) {
    std::printf("idle: /proc/PID/schedstat not readable; whole run %.1f ms CPU\n", run_cpu_ms);
    return;
  }
  double idle_ms = double(after - before) / 1e6;
  std::printf("idle at the prompt: %.3f ms CPU in %.2f s (%.4f%% of one core), %.4f wake-ups a second; "
              "whole run %.1f ms CPU (rusage, start-up included)\n",
              idle_ms, window, idle_ms / (window * 10.0), double(woke) / window, run_cpu_ms);
}

// Many real doors at their welcome prompt at once, as a board's nodes.
void measure_many_idle(const std::string& binary, const std::string& dir, int count, double seconds) {
  std::vector<Door> doors(static_cast<size_t>(count));
  for (Door& d : doors) {
    d.start(dir, {binary, "TOMEHALL.CFG"});
    if (!d.read_until("Continue", 30000)) fail("no press-any-key prompt");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long long before = 0, after = 0;
  long woke_before = 0, woke = 0;
  for (const Door& d : doors) {
    before += d.cpu_ns();
    woke_before += d.wakeups();
  }
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  for (const Door& d : doors) {
    after += d.cpu_ns();
    woke += d.wakeups();
  }
  double window = std::chrono::duration<double>(Clock::now() - t0).count();
  long most_kb = 0, total_kb = 0;
  for (const Door& d : doors) {
    long kb = d.private_kb();
    most_kb = std::max(most_kb, kb);
    total_kb += kb;
  }
  // Their rusage is not wanted: the nodes go at once.
  for (Door& d : doors) {
    close(d.fd);
    kill(d.pid, SIGKILL);
  }
  for (Door& d : doors) waitpid(d.pid, nullptr, 0);
  double ms = double(after - before) / 1e6;
  std::printf("%d doors idle at the prompt: %.2f ms CPU in %.2f s together (%.3f%% of one core), "
              "%.4f wake-ups a second each; private memory %.0f kB a door on average, %ld kB at most\n",
              count, ms, window, ms / (window * 10.0), double(woke - woke_before) / window / count,
              double(total_kb) / count, most_kb);
}

// Keys to the echo door, one at a time, each timed to its echo.
void measure_echo(const std::string& dir, int keys) {
  Door door;
  door.start(dir, {"/proc/self/exe", "--echo-door", "TOMEHALL.CFG"});
  // The start-up clears the caller's screen; after it the door waits for keys.
  if (!door.read_until("\x1b[2J", 30000)) fail("the echo door did not start");
  std::vector<double> us;
  for (int i = 0; i < keys; ++i) {
    std::string key(1, char('A' + i % 26));
    if (key == "Q") key = "R";
    // An idle pause first, so each key finds the door in its idle wait.
    std::this_thread::sleep_for(std::chrono::microseconds(i % 10 == 0 ? 20000 : 2000));
    auto t0 = Clock::now();
    door.send(key);
    if (!door.read_until(key, 5000)) fail("no echo of " + key);
    us.push_back(micros(Clock::now() - t0));
  }
  door.send("Q");
  door.read_until("Returning to", 10000);
  door.finish();
  report_latencies("key to echo (session layer, input wait)", us);
}

// The real door: the key at the welcome prompt to its answer.
void measure_answer(const std::string& binary, const std::string& dir, int sessions) {
  std::vector<double> us;
  for (int i = 0; i < sessions; ++i) {
    Door door;
    door.start(dir, {binary, "TOMEHALL.CFG"});
    if (!door.read_until("Continue\x1b[0m ", 30000)) fail("no press-any-key prompt");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto t0 = Clock::now();
    door.send(" ");
    if (!door.read_until("\x1b[28D\x1b[K", 5000)) fail("the prompt was not erased");
    us.push_back(micros(Clock::now() - t0));
    door.finish();
  }
  report_latencies("key to answer (tomehall, welcome prompt)", us);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--echo-door") == 0) echo_door(argv[2]);
  double idle_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  int keys = argc > 2 ? std::atoi(argv[2]) : 500;
  int sessions = argc > 3 ? std::atoi(argv[3]) : 20;
  std::string binary = argc > 4 ? argv[4] : TOMEHALL_BINARY;
  int doors = argc > 5 ? std::atoi(argv[5]) : 100;
  signal(SIGPIPE, SIG_IGN);

  std::string dir = lay_out_board();
  measure_idle(binary, dir, idle_seconds);
  measure_echo(dir, keys);
  measure_answer(binary, dir, sessions);
  if (doors > 0) measure_many_idle(binary, dir, doors, idle_seconds);
  std::filesystem::remove_all(dir);
  return 0;
}
