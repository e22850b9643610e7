// How fast an article reaches an ANSI caller over loopback TCP, against a
// plain write of the same bytes to a loopback socket in the same run.
//
// A one-publication board is laid out in a temporary directory with a colour
// art article (colour art runs without page pauses). The door is started as
// a board would start it, connecting COM1 to this program; the program plays
// the caller: it picks the article and times the bytes from its answer to the
// press-any-key prompt after the article. The door runs twice, with the
// article and with three times it, so that start-up cancels out of the cost
// of a byte; each run once with no sysop screen and once drawing on a
// terminal (a pty this program reads). The plain write pushes the same
// number of bytes through a bare loopback connection, 4096 at a time.
//
// With --callgrind (valgrind installed) both sizes also run under callgrind:
// instructions per article byte for the door and for the plain write.
//
// Usage: bench_article_throughput [--callgrind] [article bytes] [path of tomehall]
#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "article_throughput: %s (%s)\n", what, std::strerror(errno));
  std::exit(1);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) fail(("cannot write " + path).c_str());
}

// A colour art file: the marker line, then 80-column lines of coloured text.
std::string colour_art(size_t size) {
  std::string art = "[ANSIART]\r\n";
  static const char* colours[] = {"\x1b[0;1;31m", "\x1b[0;1;32m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
  int n = 0;
  while (art.size() < size) {
    std::string line = colours[n % 4];
    for (int i = 0; i < 78; ++i) line += char('A' + (n + i) % 26);
    line += "\r\n";
    art += line;
    ++n;
  }
  art.resize(size);
  return art;
}

void lay_out_board(const std::string& dir, size_t article_bytes) {
  std::filesystem::create_directories(dir + "/PUB");
  write_file(dir + "/TOMEHALL.CFG",
             dir + "\nBench Board\n4\n3E8\nline 5\nline 6\nline 7\nNOWELCOME\nNOCLOSING\n"
             "Bench Publication\n" + dir + "/PUB\nNO\n\n");
  write_file(dir + "/PUB/TOMEHALL.TOC", "BENCH.ZIP\nNOINTRO\nBench\nOne long article\nBIG The big one\n");
  write_file(dir + "/PUB/BIG", colour_art(article_bytes));
  std::string door_sys;
  const char* lines[] = {"COM1:", "38400", "8", "1", "38400", "Y", "Y", "N", "Y", "Bench Caller",
                         "Loopback", "555-0100", "555-0101", "SECRET", "100", "7", "01/01/24",
                         "0", "60", "GR", "24"};
  for (const char* l : lines) door_sys += std::string(l) + "\r\n";
  for (int i = 22; i <= 52; ++i) door_sys += (i == 35 ? "Sysop" : i == 41 ? "14" : "0") + std::string("\r\n");
  write_file(dir + "/DOOR.SYS", door_sys);
}

struct Caller {
  int fd = -1;
  std::string received;
  size_t searched = 0;

  // Reads until pattern shows up after `searched`; false on timeout or close.
  bool read_until(const std::string& pattern, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t at = received.find(pattern, searched);
      if (at != std::string::npos) {
        searched = at + pattern.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      received.append(buf, size_t(n));
    }
  }
  void send(const char* text) {
    if (write(fd, text, std::strlen(text)) < 0) fail("write to the door");
  }
};

int listen_loopback(uint16_t* port) {
  int s = listen_on_loopback(port);
  if (s < 0) fail("listen on loopback");
  return s;
}

int accept_within(int s, int timeout_ms) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return -1;
  return accept(s, nullptr, nullptr);
}

// Bytes per second of the door's article, as the caller receives it.
// Also gives the door's processor time (user and system) for the whole session.
struct DoorRun {
  bool console = false;          // draw on a terminal (a pty)
  std::string callgrind_out;     // run under callgrind, its counts here
};

double door_throughput(const std::string& binary, size_t article_bytes, const DoorRun& how, size_t* counted,
                       double* cpu_seconds) {
  char pattern[] = "/tmp/bench-board-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  std::string dir = pattern;
  lay_out_board(dir, article_bytes);

  uint16_t port = 0;
  int listener = listen_loopback(&port);
  // The sysop's terminal: a pty whose output this program reads and drops.
  int pty_master = -1, pty_slave = -1;
  std::string console = "none";
  if (how.console) {
    char name[256];
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&pty_master, &pty_slave, name, nullptr, &ws) != 0) fail("openpty");
    console = std::string("tty:") + name;
  }
  std::thread screen_reader;
  if (pty_master >= 0) {
    screen_reader = std::thread([pty_master] {
      char buf[65536];
      while (read(pty_master, buf, sizeof buf) > 0) {
      }
    });
  }
  pid_t door = fork();
  if (door < 0) fail("fork");
  if (door == 0) {
    if (pty_master >= 0) {
      close(pty_master);
      close(pty_slave);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::string line = "tcp-connect:127.0.0.1:" + std::to_string(port);
    setenv("TOMEHALL_COM1", line.c_str(), 1);
    setenv("TOMEHALL_CONSOLE", console.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    if (!how.callgrind_out.empty()) {
      std::string out = "--callgrind-out-file=" + how.callgrind_out;
      dup2(devnull, 2);
      execlp("valgrind", "valgrind", "--tool=callgrind", out.c_str(), binary.c_str(), "TOMEHALL.CFG",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    execl(binary.c_str(), binary.c_str(), "TOMEHALL.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }

  Caller c;
  c.fd = accept_within(listener, 30000);
  if (c.fd < 0) fail("the door did not call");
  if (!c.read_until("[A]utoRead : ", 30000)) {
    std::fprintf(stderr, "received: %s\n", c.received.c_str());
    fail("no article menu");
  }
  auto start = Clock::now();
  size_t before = c.received.size();
  c.send("1\r");
  if (!c.read_until("\x1b[23H", 600000)) fail("the article did not end");
  if (!c.read_until("Press [", 30000)) fail("no press-any-key prompt after the article");
  auto end = Clock::now();
  *counted = c.received.size() - before;
  c.send(" ");
  if (c.read_until("[A]utoRead : ", 30000)) c.send("Q\r");
  c.read_until("Returning to", 30000);

  int status = 0;
  rusage usage{};
  pid_t reaped = 0;
  for (int i = 0; i < 1000 && (reaped = wait4(door, &status, WNOHANG, &usage)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped == 0) {
    kill(door, SIGKILL);
    wait4(door, &status, 0, &usage);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "article_throughput: the door did not end by itself with exit code 0\n");
  }
  *cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  close(c.fd);
  close(listener);
  if (pty_slave >= 0) close(pty_slave);
  if (screen_reader.joinable()) {
    // The reader ends when the last holder of the terminal has gone.
    screen_reader.join();
    close(pty_master);
  }
  std::filesystem::remove_all(dir);
  double seconds = std::chrono::duration<double>(end - start).count();
  return double(*counted) / seconds;
}

// Writes `bytes` to 127.0.0.1:port in 4096-byte pieces, as the line backend
// does; the writer's processor time in *cpu_seconds when asked.
void plain_write(uint16_t port, size_t bytes, double* cpu_seconds) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) fail("connect");
  timespec t0{}, t1{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
  std::string chunk(4096, 'x');
  size_t sent = 0;
  while (sent < bytes) {
    size_t n = std::min(chunk.size(), bytes - sent);
    ssize_t w = write(s, chunk.data(), n);
    if (w <= 0) fail("loopback write");
    sent += size_t(w);
  }
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
  if (cpu_seconds) *cpu_seconds = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) / 1e9;
  close(s);
}

// Reads everything one connection on the listener sends; the byte count.
size_t drain_one(int listener) {
  int fd = accept_within(listener, 60000);
  if (fd < 0) fail("loopback accept");
  size_t got = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  return got;
}

// Bytes per second that a bare loopback connection carries, and the
// writer's processor time.
double line_throughput(size_t bytes, double* cpu_seconds) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  std::thread writer([port, bytes, cpu_seconds] { plain_write(port, bytes, cpu_seconds); });
  auto start = Clock::now();
  drain_one(listener);
  auto end = Clock::now();
  writer.join();
  close(listener);
  return double(bytes) / std::chrono::duration<double>(end - start).count();
}

// The instructions a callgrind file counted in all.
double callgrind_total(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  double total = -1;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) total = std::atof(line.c_str() + line.find(':') + 1);
  }
  std::remove(path.c_str());
  return total;
}

// The plain write of `bytes` under callgrind, as a program of its own.
double plain_write_instructions(const std::string& self, size_t bytes) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  std::string out = "/tmp/bench-plain-" + std::to_string(getpid()) + ".callgrind";
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 2);
    std::string file = "--callgrind-out-file=" + out;
    std::string p = std::to_string(port), n = std::to_string(bytes);
    execlp("valgrind", "valgrind", "--tool=callgrind", file.c_str(), self.c_str(), "--plain-writer", p.c_str(),
           n.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  drain_one(listener);
  int status = 0;
  waitpid(pid, &status, 0);
  close(listener);
  return callgrind_total(out);
}

struct Figures {
  double bytes_per_second = 0;
  double ns_per_byte = 0;
};

// The door at two article sizes: bytes per second of the larger, processor
// nanoseconds per byte from the difference.
Figures measure_door(const std::string& binary, size_t small, bool console) {
  DoorRun how;
  how.console = console;
  size_t counted_small = 0, counted_large = 0;
  double cpu_small = 0, cpu_large = 0;
  door_throughput(binary, small, how, &counted_small, &cpu_small);
  Figures f;
  f.bytes_per_second = door_throughput(binary, 3 * small, how, &counted_large, &cpu_large);
  f.ns_per_byte = (cpu_large - cpu_small) * 1e9 / double(counted_large - counted_small);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::strcmp(argv[1], "--plain-writer") == 0) {
    plain_write(uint16_t(std::atoi(argv[2])), size_t(std::atol(argv[3])), nullptr);
    return 0;
  }
  int arg = 1;
  bool callgrind = arg < argc && std::strcmp(argv[arg], "--callgrind") == 0;
  if (callgrind) ++arg;
  size_t article_bytes = arg < argc ? size_t(std::atol(argv[arg++])) : size_t(1) << 20;
  std::string binary = arg < argc ? argv[arg++] : TOMEHALL_BINARY;

  Figures off = measure_door(binary, article_bytes, false);
  Figures on = measure_door(binary, article_bytes, true);
  double plain_cpu = 0;
  double line = line_throughput(3 * article_bytes, &plain_cpu);
  double plain_ns = plain_cpu * 1e9 / double(3 * article_bytes);

  std::printf("article of %zu and %zu bytes to an ANSI caller over loopback\n", article_bytes, 3 * article_bytes);
  std::printf("door, no sysop screen:    %8.1f MB/s  %7.1f ns of processor a byte\n", off.bytes_per_second / 1e6,
              off.ns_per_byte);
  std::printf("door, sysop screen drawn: %8.1f MB/s  %7.1f ns of processor a byte\n", on.bytes_per_second / 1e6,
              on.ns_per_byte);
  std::printf("plain write, same bytes:  %8.1f MB/s  %7.2f ns of processor a byte\n", line / 1e6, plain_ns);
  std::printf("door / plain write:       %8.4f of the speed, %.1f times the processor time a byte\n",
              off.bytes_per_second / line, plain_ns > 0 ? off.ns_per_byte / plain_ns : 0.0);

  if (callgrind) {
    // Callgrind runs some fifty times slower: smaller articles do.
    size_t small = std::min<size_t>(article_bytes, 100000);
    std::string out = "/tmp/bench-door-" + std::to_string(getpid()) + ".callgrind";
    DoorRun how;
    how.callgrind_out = out;
    size_t counted_small = 0, counted_large = 0;
    double cpu = 0;
    door_throughput(binary, small, how, &counted_small, &cpu);
    double ir_small = callgrind_total(out);
    door_throughput(binary, 3 * small, how, &counted_large, &cpu);
    double ir_large = callgrind_total(out);
    double door_ir = (ir_large - ir_small) / double(counted_large - counted_small);
    double plain_small = plain_write_instructions(argv[0], counted_small);
    double plain_large = plain_write_instructions(argv[0], counted_large);
    double plain_ir = (plain_large - plain_small) / double(counted_large - counted_small);
    std::printf("instructions a byte (callgrind, %zu vs %zu bytes): door %.1f, plain write %.3f\n", small,
                3 * small, door_ir, plain_ir);
  }
  return 0;
}
