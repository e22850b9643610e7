// How fast an article reaches an ANSI caller over loopback TCP, against what
// the same loopback connection carries on its own.
//
// A one-publication board is laid out in a temporary directory with a colour
// art article of 1 MB (colour art runs without page pauses). The door is
// started as a board would start it, connecting COM1 to this program; the
// program plays the caller: it picks the article and times the bytes from its
// answer to the press-any-key prompt after the article. Then the same
// number of bytes is pushed through a bare loopback connection.
//
// Usage: bench_article_throughput [article bytes] [path of tomehall]
#include <arpa/inet.h>
#include <fcntl.h>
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
double door_throughput(const std::string& binary, size_t article_bytes, size_t* counted,
                       double* cpu_seconds) {
  char pattern[] = "/tmp/bench-board-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  std::string dir = pattern;
  lay_out_board(dir, article_bytes);

  uint16_t port = 0;
  int listener = listen_loopback(&port);
  pid_t door = fork();
  if (door < 0) fail("fork");
  if (door == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::string line = "tcp-connect:127.0.0.1:" + std::to_string(port);
    setenv("TOMEHALL_COM1", line.c_str(), 1);
    setenv("TOMEHALL_CONSOLE", "none", 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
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
  if (WIFEXITED(status)) {
    std::printf("the door ended with exit code %d\n", WEXITSTATUS(status));
  } else {
    std::printf("the door did not end by itself\n");
  }
  *cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  close(c.fd);
  close(listener);
  std::filesystem::remove_all(dir);
  double seconds = std::chrono::duration<double>(end - start).count();
  return double(*counted) / seconds;
}

// Bytes per second that a bare loopback connection carries, written in
// 4096-byte pieces as the line backend does.
double line_throughput(size_t bytes) {
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  std::thread writer([port, bytes] {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) fail("connect");
    std::string chunk(4096, 'x');
    size_t sent = 0;
    while (sent < bytes) {
      size_t n = std::min(chunk.size(), bytes - sent);
      ssize_t w = write(s, chunk.data(), n);
      if (w <= 0) fail("loopback write");
      sent += size_t(w);
    }
    close(s);
  });
  int fd = accept_within(listener, 10000);
  if (fd < 0) fail("loopback accept");
  auto start = Clock::now();
  size_t got = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got += size_t(n);
  }
  auto end = Clock::now();
  writer.join();
  close(fd);
  close(listener);
  return double(got) / std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  size_t article_bytes = argc > 1 ? size_t(std::atol(argv[1])) : size_t(1) << 20;
  std::string binary = argc > 2 ? argv[2] : TOMEHALL_BINARY;

  size_t counted = 0;
  double cpu_seconds = 0;
  double door = door_throughput(binary, article_bytes, &counted, &cpu_seconds);
  double line = line_throughput(counted);
  std::printf("article of %zu bytes, %zu bytes received by the caller\n", article_bytes, counted);
  std::printf("door over loopback:       %12.0f bytes/s\n", door);
  std::printf("loopback alone:           %12.0f bytes/s\n", line);
  std::printf("door / loopback:          %12.4f\n", door / line);
  std::printf("door's processor time:    %12.3f s for the session, %.0f bytes per processor second\n",
              cpu_seconds, cpu_seconds > 0 ? double(counted) / cpu_seconds : 0.0);
  const double modem_rates[] = {2400, 9600, 28800, 33600, 57600, 115200};
  for (double bps : modem_rates) {
    // 8N1: ten bits on the wire per byte.
    std::printf("a %6.0f bps serial line carries %8.0f bytes/s: door is %8.1f times faster\n", bps,
                bps / 10, door / (bps / 10));
  }
  return 0;
}
