// How fast an article reaches an ANSI caller over loopback TCP, in each form
// of line and sysop console, against a plain write of the same bytes to a
// loopback socket in the same run.
//
// A one-publication board is laid out in a temporary directory with a colour
// art article (colour art runs without page pauses; its shades and blocks are
// code page 437 above 0x7F, as such art is). The door is started as a board
// would start it, connecting COM1 to this program; the program plays the
// caller: it picks the article and times the bytes from its answer to the
// press-any-key prompt after the article. Each form runs the door with a
// 1 MB and a 10 MB article: megabytes a second of the larger, processor
// nanoseconds an article byte from the difference (start-up cancels out).
// The forms: a plain line, `,telnet`, `,utf8`, `,detect` with a caller whose
// terminal answers as a UTF-8 one, the console drawn on a
// terminal (a pty this program reads), with and without `,utf8`, and the
// console served on a socket with nobody attached and with `tomehall
// --attach` on a pty.
//
// Instructions an article byte (user space, the same difference) are counted
// by perf stat on those runs where perf counts (a perf that prints
// "<not supported>" does not); otherwise, or with --callgrind, by callgrind
// on runs of their own with a 1 MB and a 5 MB article; with neither, they are
// "not measured". Callgrind runs the door some eighty times slower, so a
// drawn console's redraws, which come at a bounded rate in real time, would
// weigh far more there: the screen's timed redraws (the video bridge's pump)
// are counted apart and left out of the figure, which is then the work an
// article byte. Processor time an article byte is set beside two references
// run side by side with the door in the same run, each as a program of its
// own sending the same article file to a loopback socket, from 1 MB to
// 10 MB: a minimal writer (read() and write() in 4 KB blocks) and socat.
// Every figure is the median of three runs (one with --brief: then only the
// goals are printed), and the goals come last, each beside its figure.
//
// Usage: bench_article_throughput [--brief] [--callgrind] [--only FORM] [path of tomehall]
#include <arpa/inet.h>
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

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

// A colour art file: the marker line, then 80-column lines of coloured
// letters and code page 437 shades and blocks.
std::string colour_art(size_t size) {
  std::string art = "[ANSIART]\r\n";
  static const char* colours[] = {"\x1b[0;1;31m", "\x1b[0;1;32m", "\x1b[0;1;33m", "\x1b[0;1;36m"};
  static const char shades[] = {'\xB0', '\xB1', '\xB2', '\xDB'};
  int n = 0;
  while (art.size() < size) {
    std::string line = colours[n % 4];
    for (int i = 0; i < 60; ++i) line += char('A' + (n + i) % 26);
    for (int i = 0; i < 18; ++i) line += shades[(n + i / 4) % 4];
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
      // No match starts before the last pattern's length, so nothing before
      // it is searched again, nor kept once it grows large.
      if (received.size() >= pattern.size()) searched = std::max(searched, received.size() - pattern.size() + 1);
      if (searched > (size_t(1) << 20)) {
        received.erase(0, searched);
        dropped += searched;
        searched = 0;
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
  size_t total() const { return dropped + received.size(); }
  void send(const char* text) {
    if (write(fd, text, std::strlen(text)) < 0) fail("write to the door");
  }
  size_t dropped = 0;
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

enum class Console { none, tty, socket, attached };

struct Form {
  const char* name;
  const char* line_suffix;  // after the tcp-connect line setting
  Console console;
  bool answers = false;     // the caller's terminal answers the door's questions as a UTF-8 one
};

const Form FORMS[] = {
    {"plain line", "", Console::none},
    {",telnet", ",telnet", Console::none},
    {",utf8", ",utf8", Console::none},
    {",detect, found UTF-8", ",detect", Console::none, true},
    {"console drawn", "", Console::tty},
    {"console drawn, ,utf8", ",utf8", Console::tty},
    {"socket console, none attached", "", Console::socket},
    {"socket console, attached", "", Console::attached},
};

// A terminal this program plays: a pty whose output it reads and drops.
struct Terminal {
  int master = -1, slave = -1;
  std::string name;
  std::thread reader;

  void open() {
    char path[256];
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, path, nullptr, &ws) != 0) fail("openpty");
    name = path;
    int fd = master;
    reader = std::thread([fd] {
      char buf[65536];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
  }
  // The reader ends when the last holder of the terminal has gone.
  void close_when_done() {
    if (master < 0) return;
    ::close(slave);
    reader.join();
    ::close(master);
  }
};

// `tomehall --attach PATH` on a terminal of its own, once the socket is there.
pid_t start_attach(const std::string& binary, const std::string& socket_path, Terminal& term) {
  for (int i = 0; i < 3000 && access(socket_path.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    setsid();
    ioctl(term.slave, TIOCSCTTY, 0);
    dup2(term.slave, 0);
    dup2(term.slave, 1);
    dup2(term.slave, 2);
    ::close(term.master);
    setenv("TERM", "xterm-256color", 1);
    execl(binary.c_str(), binary.c_str(), "--attach", socket_path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// The core the door and the references run on, and the one this program
// (their caller) runs on; -1 where the scheduler chooses.
int child_cpu = -1, caller_cpu = -1;

void pin_to(int cpu) {
  if (cpu < 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) fail("sched_setaffinity");
}

// The two cores that were idlest over a second, by /proc/stat: the idle and
// iowait ticks of each core, read twice. False when they cannot be read.
bool quiet_core_pair(int* first, int* second, double* idle_share) {
  auto sample = [] {
    std::vector<std::pair<double, double>> cores;  // idle ticks, all ticks
    std::ifstream in("/proc/stat");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("cpu", 0) != 0 || !std::isdigit(static_cast<unsigned char>(line[3]))) continue;
      size_t n = size_t(std::atoi(line.c_str() + 3));
      std::vector<double> f;
      const char* p = line.c_str() + line.find(' ');
      char* end = nullptr;
      for (double v = std::strtod(p, &end); end != p; p = end, v = std::strtod(p, &end)) f.push_back(v);
      if (f.size() < 5) continue;
      if (cores.size() <= n) cores.resize(n + 1);
      double all = 0;
      for (double v : f) all += v;
      cores[n] = {f[3] + f[4], all};
    }
    return cores;
  };
  auto before = sample();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto after = sample();
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  std::vector<std::pair<double, int>> idle;  // share idle, core
  for (size_t c = 0; c < std::min(before.size(), after.size()); ++c) {
    double all = after[c].second - before[c].second;
    if (all <= 0 || !CPU_ISSET(c, &allowed)) continue;
    idle.emplace_back((after[c].first - before[c].first) / all, int(c));
  }
  if (idle.size() < 2) return false;
  std::sort(idle.rbegin(), idle.rend());
  *first = idle[0].second;
  *second = idle[1].second;
  idle_share[0] = idle[0].first;
  idle_share[1] = idle[1].first;
  return true;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// How a run counts the door's instructions (user space).
enum class Counter { none, perf, callgrind };

struct DoorRun {
  double bytes_per_second = 0;  // of the article, as the caller receives it
  double cpu_seconds = 0;       // the door's, user and system, for the whole session
  double system_seconds = 0;    // of it, in the kernel (the scheduler's tick samples)
  double instructions = -1;     // the door's, for the whole session
  double redraws = 0;           // of them, the screen's timed redraws (callgrind)
};

// Where a counted run leaves its count: named for this program, not the child.
const std::string& count_file() {
  static const std::string path = "/tmp/bench-door-" + std::to_string(getpid()) + ".count";
  return path;
}

// What the video bridge's pump is called in callgrind's profile: the
// screen's timed redraws.
constexpr const char* REDRAWS = "ScreenBridge::pump(";

struct Counted {
  double total = -1;    // instructions; -1 when none were counted
  double redraws = 0;   // of them, in the screen's timed redraws (callgrind only)
};

// The instructions that `perf stat -x,` or callgrind wrote to a file. In a
// callgrind profile, the inclusive cost of each call to the redraws follows
// its "calls=" line; names are given once with their number, "(n) name",
// and by the number alone after that.
Counted counted_instructions(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  Counted c;
  std::vector<std::string> names;
  bool redraw_call = false, cost_next = false;
  while (std::getline(in, line)) {
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0) c.total = std::atof(line.c_str() + line.find(':') + 1);
    if (line.find(",instructions") != std::string::npos && std::isdigit(static_cast<unsigned char>(line[0])))
      c.total = std::atof(line.c_str());
    if (cost_next) {
      size_t space = line.find(' ');
      if (redraw_call && space != std::string::npos) c.redraws += std::atof(line.c_str() + space + 1);
      cost_next = false;
      continue;
    }
    if (line.rfind("calls=", 0) == 0) {
      cost_next = true;
      continue;
    }
    size_t open = line.find("=(");
    if (open == std::string::npos || open > 3) continue;
    size_t close = line.find(')', open);
    if (close == std::string::npos) continue;
    size_t id = size_t(std::atol(line.c_str() + open + 2));
    if (names.size() <= id) names.resize(id + 1);
    if (close + 2 <= line.size()) names[id] = line.substr(close + 2);
    if (line.rfind("cfn=", 0) == 0) redraw_call = names[id].find(REDRAWS) != std::string::npos;
  }
  std::remove(path.c_str());
  return c;
}

// Runs argv with its instructions counted into `out`, as the counter says.
[[noreturn]] void exec_counted(Counter counter, const std::string& out, std::vector<std::string> args) {
  std::vector<std::string> full;
  if (counter == Counter::perf) full = {"perf", "stat", "-e", "instructions:u", "-x,", "-o", out, "--"};
  if (counter == Counter::callgrind) full = {"valgrind", "--tool=callgrind", "--callgrind-out-file=" + out};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// One session: the caller reads the article once.
DoorRun run_door(const std::string& binary, size_t article_bytes, const Form& form, Counter counter) {
  char pattern[] = "/tmp/bench-board-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("mkdtemp");
  std::string dir = pattern;
  lay_out_board(dir, article_bytes);

  uint16_t port = 0;
  int listener = listen_loopback(&port);
  Terminal screen, attach_term;
  std::string console = "none";
  std::string socket_path = dir + "/node.sock";
  if (form.console == Console::tty) {
    screen.open();
    console = "tty:" + screen.name;
  } else if (form.console != Console::none) {
    console = "socket:" + socket_path;
  }
  pid_t door = fork();
  if (door < 0) fail("fork");
  if (door == 0) {
    pin_to(child_cpu);
    if (screen.master >= 0) {
      ::close(screen.master);
      ::close(screen.slave);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::string line = "tcp-connect:127.0.0.1:" + std::to_string(port) + form.line_suffix;
    setenv("TOMEHALL_COM1", line.c_str(), 1);
    setenv("TOMEHALL_CONSOLE", console.c_str(), 1);
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    if (counter != Counter::none) dup2(devnull, 2);
    exec_counted(counter, count_file(), {binary, "TOMEHALL.CFG"});
  }

  Caller c;
  c.fd = accept_within(listener, 30000);
  if (c.fd < 0) fail("the door did not call");
  if (form.answers) {
    // Where the cursor is, where it went after a character of two bytes
    // of UTF-8 (one column on), the far corner (the screen's size), and
    // the top row's last column after a glyph there (held at the edge).
    for (const char* report : {"\x1b[1;1R", "\x1b[1;2R", "\x1b[25;80R", "\x1b[1;80R"}) {
      if (!c.read_until("\x1b[6n", 30000)) fail("the door did not ask the terminal");
      c.send(report);
    }
  }
  if (!c.read_until("[A]utoRead : ", 60000)) fail("no article menu");
  pid_t attach = -1;
  if (form.console == Console::attached) {
    attach_term.open();
    attach = start_attach(binary, socket_path, attach_term);
    // Attached once the sysop's terminal shows the menu.
    std::this_thread::sleep_for(std::chrono::milliseconds(counter == Counter::callgrind ? 2000 : 300));
  }
  auto start = Clock::now();
  size_t before = c.total();
  c.send("1\r");
  if (!c.read_until("\x1b[23H", 600000)) fail("the article did not end");
  if (!c.read_until("Press [", 30000)) fail("no press-any-key prompt after the article");
  auto end = Clock::now();
  size_t counted = c.total() - before;
  c.send(" ");
  if (c.read_until("[A]utoRead : ", 30000)) c.send("Q\r");
  c.read_until("Returning to", 30000);

  int status = 0;
  rusage usage{};
  pid_t reaped = 0;
  for (int i = 0; i < 3000 && (reaped = wait4(door, &status, WNOHANG, &usage)) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reaped == 0) {
    kill(door, SIGKILL);
    wait4(door, &status, 0, &usage);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "article_throughput: the door did not end by itself with exit code 0\n");
  }
  if (attach > 0) {
    kill(attach, SIGTERM);
    waitpid(attach, nullptr, 0);
  }
  DoorRun r;
  if (counter != Counter::none) {
    Counted counted = counted_instructions(count_file());
    r.instructions = counted.total;
    r.redraws = counted.redraws;
  }
  r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.system_seconds = seconds(usage.ru_stime);
  close(c.fd);
  close(listener);
  screen.close_when_done();
  attach_term.close_when_done();
  std::filesystem::remove_all(dir);
  r.bytes_per_second = double(counted) / std::chrono::duration<double>(end - start).count();
  return r;
}

// The minimal writer: the file to 127.0.0.1:port, read() and write() in
// 4096-byte blocks.
void plain_write(uint16_t port, const char* path) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) fail("connect");
  int in = open(path, O_RDONLY);
  if (in < 0) fail("open the article");
  char block[4096];
  for (;;) {
    ssize_t n = read(in, block, sizeof block);
    if (n < 0) fail("read the article");
    if (n == 0) break;
    for (ssize_t sent = 0; sent < n;) {
      ssize_t w = write(s, block + sent, size_t(n - sent));
      if (w <= 0) fail("loopback write");
      sent += w;
    }
  }
  close(in);
  close(s);
}

// Reads everything one connection on the listener sends; the byte count.
size_t drain_one(int listener) {
  int fd = accept_within(listener, 600000);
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

// A reference that sends the article file to a loopback socket, as a
// program of its own.
enum class Reference { writer, socat };

struct ReferenceRun {
  double bytes_per_second = 0;
  double cpu_seconds = 0;  // user and system
  double system_seconds = 0;
  double instructions = -1;
};

ReferenceRun run_reference(const std::string& self, Reference which, size_t bytes, Counter counter) {
  char pattern[] = "/tmp/bench-article-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) fail("mkstemp");
  close(fd);
  std::string path = pattern;
  write_file(path, colour_art(bytes));
  uint16_t port = 0;
  int listener = listen_loopback(&port);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    pin_to(child_cpu);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 2);
    if (which == Reference::writer)
      exec_counted(counter, count_file(), {self, "--plain-writer", std::to_string(port), path});
    exec_counted(counter, count_file(), {"socat", "-u", "OPEN:" + path, "TCP:127.0.0.1:" + std::to_string(port)});
  }
  size_t got = drain_one(listener);
  auto end = Clock::now();
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  close(listener);
  std::remove(path.c_str());
  if (got != bytes) std::fprintf(stderr, "article_throughput: a reference sent %zu bytes of %zu\n", got, bytes);
  ReferenceRun r;
  r.bytes_per_second = double(got) / std::chrono::duration<double>(end - start).count();
  r.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  r.system_seconds = seconds(usage.ru_stime);
  if (counter != Counter::none) r.instructions = counted_instructions(count_file()).total;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

constexpr size_t SMALL_ARTICLE = 1'000'000;
constexpr size_t LARGE_ARTICLE = 10'000'000;
// Callgrind runs some eighty times slower: smaller articles do.
constexpr size_t SMALL_COUNTED = 1'000'000;
constexpr size_t LARGE_COUNTED = 5'000'000;

struct Figures {
  double mb_per_second = 0;   // of the 10 MB article
  double ns_per_byte = 0;     // processor time an article byte
  double instructions = -1;   // an article byte; -1 not counted
  double redraws = 0;         // an article byte, counted apart (callgrind)
};

// perf stat counts the real runs themselves; callgrind runs of its own.
Figures measure(const std::string& binary, const Form& form, int runs, Counter counter) {
  std::vector<double> speed, ns, ir, redraws;
  Counter real = counter == Counter::perf ? Counter::perf : Counter::none;
  for (int i = 0; i < runs; ++i) {
    DoorRun small = run_door(binary, SMALL_ARTICLE, form, real);
    DoorRun large = run_door(binary, LARGE_ARTICLE, form, real);
    speed.push_back(large.bytes_per_second / 1e6);
    ns.push_back((large.cpu_seconds - small.cpu_seconds) * 1e9 / double(LARGE_ARTICLE - SMALL_ARTICLE));
    if (counter == Counter::perf && small.instructions >= 0 && large.instructions >= 0)
      ir.push_back((large.instructions - small.instructions) / double(LARGE_ARTICLE - SMALL_ARTICLE));
    if (counter == Counter::callgrind) {
      DoorRun counted_small = run_door(binary, SMALL_COUNTED, form, counter);
      DoorRun counted_large = run_door(binary, LARGE_COUNTED, form, counter);
      if (counted_small.instructions < 0 || counted_large.instructions < 0) continue;
      double bytes = double(LARGE_COUNTED - SMALL_COUNTED);
      double apart = counted_large.redraws - counted_small.redraws;
      ir.push_back((counted_large.instructions - counted_small.instructions - apart) / bytes);
      redraws.push_back(apart / bytes);
    }
  }
  Figures f;
  f.mb_per_second = median(speed);
  f.ns_per_byte = median(ns);
  f.instructions = median(ir);
  if (!redraws.empty()) f.redraws = median(redraws);
  return f;
}

// The middle half and the extremes of a set of figures.
struct Spread {
  double median = -1, low = -1, high = -1, least = -1, most = -1;
};

Spread spread(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  auto at = [&v](double q) {  // linear between the nearest ranks
    double r = q * double(v.size() - 1);
    size_t i = size_t(r);
    return i + 1 < v.size() ? v[i] + (r - double(i)) * (v[i + 1] - v[i]) : v[i];
  };
  s.median = at(0.5);
  s.low = at(0.25);
  s.high = at(0.75);
  s.least = v.front();
  s.most = v.back();
  return s;
}

// The plain line and the minimal writer, pair after pair in one run: in
// each pair both send a 1 MB and a 10 MB article, the door first in even
// pairs and the writer first in odd ones, so that a change of the machine's
// load meets both alike.
struct BesideWriter {
  int pairs = 0;
  Spread door, writer, ratio;       // ns a byte, ns a byte, door over writer of each pair
  Spread door_system, writer_system;  // the kernel's share of each one's time
  double ratio_of_medians = -1;
};

BesideWriter measure_beside_writer(const std::string& binary, const std::string& self, int pairs) {
  const Form& plain = FORMS[0];
  const double bytes = double(LARGE_ARTICLE - SMALL_ARTICLE);
  std::vector<double> door, writer, ratio, door_system, writer_system;
  for (int i = 0; i < pairs; ++i) {
    double door_ns = 0, writer_ns = 0;
    auto run_door_pair = [&] {
      DoorRun small = run_door(binary, SMALL_ARTICLE, plain, Counter::none);
      DoorRun large = run_door(binary, LARGE_ARTICLE, plain, Counter::none);
      double cpu = large.cpu_seconds - small.cpu_seconds;
      door_ns = cpu * 1e9 / bytes;
      if (cpu > 0) door_system.push_back((large.system_seconds - small.system_seconds) / cpu);
    };
    auto run_writer_pair = [&] {
      ReferenceRun small = run_reference(self, Reference::writer, SMALL_ARTICLE, Counter::none);
      ReferenceRun large = run_reference(self, Reference::writer, LARGE_ARTICLE, Counter::none);
      double cpu = large.cpu_seconds - small.cpu_seconds;
      writer_ns = cpu * 1e9 / bytes;
      if (cpu > 0) writer_system.push_back((large.system_seconds - small.system_seconds) / cpu);
    };
    if (i % 2 == 0) {
      run_door_pair();
      run_writer_pair();
    } else {
      run_writer_pair();
      run_door_pair();
    }
    door.push_back(door_ns);
    writer.push_back(writer_ns);
    if (writer_ns > 0) ratio.push_back(door_ns / writer_ns);
  }
  BesideWriter b;
  b.pairs = pairs;
  b.door = spread(door);
  b.writer = spread(writer);
  b.ratio = spread(ratio);
  b.door_system = spread(door_system);
  b.writer_system = spread(writer_system);
  if (b.writer.median > 0) b.ratio_of_medians = b.door.median / b.writer.median;
  return b;
}

void print_beside_writer(const BesideWriter& b) {
  auto line = [](const char* name, const Spread& s, const Spread& system) {
    std::printf("  %-15s %5.2f ns a byte (middle half %.2f to %.2f, all %.2f to %.2f); in the kernel %.0f %%\n", name,
                s.median, s.low, s.high, s.least, s.most, system.median * 100);
  };
  std::printf("plain line beside the minimal writer, %d pairs run in turn (processor time from 1 MB to 10 MB, "
              "medians; the kernel's share from the scheduler's tick samples):\n",
              b.pairs);
  line("plain line", b.door, b.door_system);
  line("minimal writer", b.writer, b.writer_system);
  std::printf("  %-15s %5.2f times the writer's, the medians' ratio; of each pair: median %.2f, middle half %.2f to "
              "%.2f, all %.2f to %.2f\n",
              "ratio", b.ratio_of_medians, b.ratio.median, b.ratio.low, b.ratio.high, b.ratio.least, b.ratio.most);
}

// Whether perf stat counts instructions here: it may run and print
// "<not supported>" for the count.
bool perf_counts() {
  char path[] = "/tmp/bench-perf-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return false;
  close(fd);
  std::string command = std::string("perf stat -e instructions:u -x, -o ") + path + " true >/dev/null 2>&1";
  bool ran = std::system(command.c_str()) == 0;
  double counted = counted_instructions(path).total;
  return ran && counted > 0;
}

bool valgrind_runs() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

bool is(const Form* form, const char* name) { return std::strcmp(form->name, name) == 0; }

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 4 && std::strcmp(argv[1], "--plain-writer") == 0) {
    plain_write(uint16_t(std::atoi(argv[2])), argv[3]);
    return 0;
  }
  count_file();
  bool brief = false;
  Counter counter = perf_counts() ? Counter::perf : valgrind_runs() ? Counter::callgrind : Counter::none;
  std::string only;
  std::string binary = TOMEHALL_BINARY;
  int pairs = 0;
  bool beside_writer_only = false;
  const char* cpus = "quiet";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--brief") == 0) brief = true;
    else if (std::strcmp(argv[i], "--callgrind") == 0) counter = Counter::callgrind;
    else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) only = argv[++i];
    else if (std::strcmp(argv[i], "--beside-writer") == 0 && i + 1 < argc) pairs = std::atoi(argv[++i]), beside_writer_only = true;
    else if (std::strcmp(argv[i], "--cpus") == 0 && i + 1 < argc) cpus = argv[++i];
    else binary = argv[i];
  }
  int runs = brief ? 1 : 3;
  if (pairs <= 0) pairs = brief ? 5 : 15;

  // The door and the references on one core, their caller on another: the
  // two idlest of the machine unless named (--cpus A,B; --cpus none leaves
  // the choice to the scheduler).
  char where[160] = "cores as the scheduler chose";
  if (std::strcmp(cpus, "quiet") == 0) {
    double idle[2];
    if (quiet_core_pair(&child_cpu, &caller_cpu, idle))
      std::snprintf(where, sizeof where, "the door on core %d, its caller on core %d (%.0f %% and %.0f %% idle in the second before)",
                    child_cpu, caller_cpu, idle[0] * 100, idle[1] * 100);
  } else if (std::strcmp(cpus, "none") != 0 && std::sscanf(cpus, "%d,%d", &child_cpu, &caller_cpu) == 2) {
    std::snprintf(where, sizeof where, "the door on core %d, its caller on core %d", child_cpu, caller_cpu);
  }
  pin_to(caller_cpu);
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  std::printf("pinned: %s; load average %.2f (a machine shared with other work)\n", where, load);
  if (beside_writer_only) {
    print_beside_writer(measure_beside_writer(binary, argv[0], pairs));
    return 0;
  }
  const char* counted_by = counter == Counter::perf ? "perf stat, user space, from 1 MB to 10 MB"
                           : counter == Counter::callgrind
                               ? "callgrind, from 1 MB to 5 MB, the screen's timed redraws counted apart"
                               : "not measured (perf stat does not count here, and there is no valgrind)";
  bool have_socat = std::system("socat -V >/dev/null 2>&1") == 0;

  // The door's forms and the references side by side, run after run.
  std::vector<const Form*> forms;
  for (const Form& form : FORMS)
    if (only.empty() || only == form.name) forms.push_back(&form);
  std::vector<std::vector<Figures>> per_form(forms.size());
  std::vector<double> writer_ns, writer_speed, socat_ns, writer_ir;
  for (int i = 0; i < runs; ++i) {
    for (size_t f = 0; f < forms.size(); ++f) per_form[f].push_back(measure(binary, *forms[f], 1, counter));
    ReferenceRun small = run_reference(argv[0], Reference::writer, SMALL_ARTICLE, Counter::none);
    ReferenceRun large = run_reference(argv[0], Reference::writer, LARGE_ARTICLE, Counter::none);
    writer_ns.push_back((large.cpu_seconds - small.cpu_seconds) * 1e9 / double(LARGE_ARTICLE - SMALL_ARTICLE));
    writer_speed.push_back(large.bytes_per_second / 1e6);
    if (have_socat) {
      ReferenceRun socat_small = run_reference(argv[0], Reference::socat, SMALL_ARTICLE, Counter::none);
      ReferenceRun socat_large = run_reference(argv[0], Reference::socat, LARGE_ARTICLE, Counter::none);
      socat_ns.push_back((socat_large.cpu_seconds - socat_small.cpu_seconds) * 1e9 /
                         double(LARGE_ARTICLE - SMALL_ARTICLE));
    }
  }
  if (counter != Counter::none) {
    size_t small = counter == Counter::perf ? SMALL_ARTICLE : SMALL_COUNTED;
    size_t large = counter == Counter::perf ? LARGE_ARTICLE : LARGE_COUNTED;
    double a = run_reference(argv[0], Reference::writer, small, counter).instructions;
    double b = run_reference(argv[0], Reference::writer, large, counter).instructions;
    if (a >= 0 && b >= 0) writer_ir.push_back((b - a) / double(large - small));
  }
  // The ratio to the writer, from pairs of its own.
  BesideWriter beside;
  for (const Form* form : forms)
    if (is(form, "plain line")) beside = measure_beside_writer(binary, argv[0], pairs);
  std::vector<std::pair<const Form*, Figures>> results;
  for (size_t f = 0; f < forms.size(); ++f) {
    std::vector<double> speed, ns, ir, redraws;
    for (const Figures& r : per_form[f]) {
      speed.push_back(r.mb_per_second);
      ns.push_back(r.ns_per_byte);
      if (r.instructions >= 0) ir.push_back(r.instructions);
      redraws.push_back(r.redraws);
    }
    Figures m{median(speed), median(ns), median(ir), median(redraws)};
    results.emplace_back(forms[f], m);
    if (!brief) {
      std::printf("%-31s %7.1f MB/s  %6.2f ns of processor a byte", forms[f]->name, m.mb_per_second, m.ns_per_byte);
      if (m.instructions >= 0) std::printf("  %6.1f instructions a byte", m.instructions);
      if (m.redraws > 0) std::printf(" (and %.1f in timed redraws)", m.redraws);
      std::printf("\n");
    }
  }
  double writer = median(writer_ns), socat = median(socat_ns);
  char references[200];
  int at = std::snprintf(references, sizeof references, "minimal writer %.2f ns a byte (%.0f MB/s)", writer,
                         median(writer_speed));
  if (!writer_ir.empty())
    at += std::snprintf(references + at, sizeof references - size_t(at), ", %.2f instructions a byte", writer_ir[0]);
  if (have_socat) std::snprintf(references + at, sizeof references - size_t(at), "; socat %.2f ns a byte", socat);
  if (!brief) {
    std::printf("references, side by side in this run: %s\n", references);
    std::printf("(medians of %d runs; MB/s of a 10 MB article, processor time from 1 MB to 10 MB; instructions by %s)\n",
                runs, counted_by);
    if (beside.pairs > 0) print_beside_writer(beside);
  }

  std::printf("article goals, each beside its measured value (median of %d; %s):\n", runs, references);
  for (const auto& [form, f] : results) {
    double limit = is(form, "plain line") ? 40
                   : is(form, ",telnet") || is(form, ",utf8") || is(form, ",detect, found UTF-8") ||
                           is(form, "console drawn")
                       ? 50
                       : 0;
    if (limit == 0) continue;
    if (f.instructions >= 0) {
      std::printf("  %-31s at most %2.0f instructions an article byte:  %6.1f  %s\n", form->name, limit, f.instructions,
                  f.instructions <= limit ? "met" : "NOT MET");
    } else {
      std::printf("  %-31s at most %2.0f instructions an article byte:  %s\n", form->name, limit, counted_by);
    }
  }
  for (const auto& [form, f] : results) {
    if (!is(form, "plain line")) continue;
    double ratio = beside.ratio_of_medians;
    if (ratio > 0) {
      std::printf("  %-31s at most 3 times the minimal writer's processor time a byte: %5.2f times (%.2f ns against "
                  "%.2f ns, medians of %d pairs run in turn; each pair's ratio %.2f to %.2f, middle half %.2f to %.2f), %s\n",
                  form->name, ratio, beside.door.median, beside.writer.median, beside.pairs, beside.ratio.least,
                  beside.ratio.most, beside.ratio.low, beside.ratio.high, ratio <= 3 ? "met" : "NOT MET");
      if (have_socat && socat > 0) std::printf("  %-31s (beside socat: %.2f times)\n", "", beside.door.median / socat);
    } else {
      std::printf("  %-31s at most 3 times the minimal writer's processor time a byte: not measured\n", form->name);
    }
  }
  for (const auto& [form, f] : results) {
    double goal = is(form, "plain line") ? 50 : is(form, ",utf8") || is(form, "console drawn") ? 40 : 0;
    if (goal == 0) continue;
    std::printf("  %-31s at least %2.0f MB/s, one caller, 10 MB:     %6.1f  %s\n", form->name, goal, f.mb_per_second,
                f.mb_per_second >= goal ? "met" : "NOT MET");
  }
  return 0;
}
