// One `tomehall serve` on loopback with many nodes, on the demo board with
// build/tomehall, on the real clock:
//   - readers: N callers arrive at once, each a scripted caller that picks
//     an article of the almanac at random and pages through it ([Y] at each
//     MORE), reading everything the door sends, `rounds` articles each: time
//     from the connect to the door's first screen, throughput, the server's
//     and the doors' processor time, memory in all and per door (private,
//     from smaps_rollup), and callers turned away or stalled (10 s with
//     nothing while the script waits for the door);
//   - idle: M callers connected and sitting at the publication menu: memory
//     per node (the door's private memory and the server's per caller), the
//     server's processor time and wake-ups over a window, the doors' wake-ups,
//     the descriptors and tasks a node costs, the kernel's memory beside; the
//     server's processor time a caller seated, and a board's caller's over
//     rlogin with all M running;
//   - limits: the machine's and the processes' limits each beside what a node
//     costs of it, and two experiments: a server held to 64 descriptors
//     seating more callers than that, and a server in a pids cgroup of 100
//     tasks (what TasksMax= sets) with more callers than that.
// Wake-ups are context switches (/proc/PID/status); processor time is the
// scheduler's count in nanoseconds. Every process it starts ends with it,
// also on SIGINT, SIGTERM or SIGHUP: the server is told by SIGTERM (and by
// the kernel when this program is killed), the doors hang up with their
// callers, and what is left of its temporary board is killed.
//
// Usage: bench_serve_scale [readers] [idle nodes] [window s] [rounds]
//   (1000 readers, 10000 idle nodes, a 125 s window, 10 articles each;
//    0 skips a part; a window under 120 s gives floors, not figures)
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/plain_text.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t interrupted = 0;
pid_t server_pid = -1;
fs::path board_dir;
std::string cgroup_dir;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Parent pid and command line of a process; false when it is gone.
bool process_of(pid_t pid, pid_t* ppid, std::string* cmdline) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  char state = 0;
  int parent = 0;
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return false;
  *ppid = parent;
  *cmdline = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  return true;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr)
    if (pid_t pid = std::atoi(e->d_name); pid > 0) pids.push_back(pid);
  if (proc) closedir(proc);
  return pids;
}

// The server's doors: its children that run the board's configuration.
std::vector<pid_t> doors_of(pid_t server) {
  std::vector<pid_t> doors;
  for (pid_t pid : all_pids()) {
    pid_t ppid = 0;
    std::string cmd;
    if (process_of(pid, &ppid, &cmd) && ppid == server && cmd.find("REMOTE.CFG") != std::string::npos)
      doors.push_back(pid);
  }
  return doors;
}

// Ends the server (its doors hang up at once: the grace is 0) and then any
// process of this run still there: one of ours (this program is their
// subreaper) or one running the temporary board's files.
void end_everything() {
  if (server_pid > 0) {
    ::kill(server_pid, SIGTERM);
    for (int i = 0; i < 300 && ::waitpid(server_pid, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(server_pid, SIGKILL);
    ::waitpid(server_pid, nullptr, 0);
    server_pid = -1;
  }
  if (!board_dir.empty()) {
    for (int pass = 0; pass < 3; ++pass) {
      for (pid_t pid : all_pids()) {
        pid_t ppid = 0;
        std::string cmd;
        if (pid != ::getpid() && process_of(pid, &ppid, &cmd) &&
            (ppid == ::getpid() || cmd.find(board_dir.string()) != std::string::npos))
          ::kill(pid, SIGKILL);
      }
      while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (!cgroup_dir.empty()) {
    ::rmdir(cgroup_dir.c_str());
    cgroup_dir.clear();
  }
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_serve_scale: %s\n", what.c_str());
  end_everything();
  if (!board_dir.empty()) fs::remove_all(board_dir);
  std::exit(1);
}

void check_interrupted() {
  if (interrupted) fail("interrupted: every process it started is ended");
}

void sleep_ms(int ms) {
  for (int i = 0; i < ms / 50 + 1; ++i) {
    check_interrupted();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 50)));
  }
}

// Private memory of a process (Private_Clean + Private_Dirty), kB.
long private_kb(pid_t pid) {
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  long sum = 0;
  for (std::string line; std::getline(in, line);) {
    long kb = 0;
    char name[64];
    if (std::sscanf(line.c_str(), "%63[^:]: %ld kB", name, &kb) == 2 &&
        (std::strcmp(name, "Private_Clean") == 0 || std::strcmp(name, "Private_Dirty") == 0))
      sum += kb;
  }
  return sum;
}

double cpu_seconds(pid_t pid) {
  unsigned long long ns = 0;
  std::istringstream(read_text("/proc/" + std::to_string(pid) + "/schedstat")) >> ns;
  return double(ns) / 1e9;
}

// A field of /proc/PID/status, or of /proc/meminfo with pid 0.
long status_field(pid_t pid, const std::string& field) {
  std::istringstream in(read_text(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/meminfo"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

long wakeups(pid_t pid) {
  return status_field(pid, "voluntary_ctxt_switches") + status_field(pid, "nonvoluntary_ctxt_switches");
}

long descriptors(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

std::string first_line(const std::string& path) {
  std::string t = read_text(path);
  return t.substr(0, t.find('\n'));
}

struct Sum {
  double cpu = 0;
  long wake = 0, priv = 0, priv_max = 0;
};

Sum sum_of(const std::vector<pid_t>& pids, bool memory) {
  Sum s;
  for (pid_t p : pids) {
    s.cpu += cpu_seconds(p);
    s.wake += wakeups(p);
    if (memory) {
      long kb = private_kb(p);
      s.priv += kb;
      s.priv_max = std::max(s.priv_max, kb);
    }
  }
  return s;
}

// tomehall serve on the demo board with `nodes` nodes and one telnet
// listener; `setup` runs in the child before the exec.
// Its ports: telnet, then rlogin.
int rlogin_port = 0;

int start_server(int nodes, const char* tag, void (*setup)() = nullptr) {
  fs::path conf = board_dir / (std::string(tag) + ".conf");
  std::ofstream(conf) << "door " << (board_dir / "REMOTE.CFG").string() << "\nnodes " << (board_dir / "nodes").string()
                      << "\nnode-count " << nodes << "\nlog " << (board_dir / "serve.log").string()
                      << "\ngrace 0\nlisten telnet 127.0.0.1:0 public charset=cp437\n"
                      << "listen rlogin 127.0.0.1:0 charset=cp437\nboard ACME\nquota " << nodes << "\nsecret-file "
                      << (board_dir / "acme.secret").string() << "\n";
  fs::path err = board_dir / (std::string(tag) + ".err");
  fs::remove(err);
  server_pid = ::fork();
  if (server_pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    if (setup) setup();
    ::execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "serve", conf.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string said = "telnet callers on 127.0.0.1:", board_said = "rlogin callers on 127.0.0.1:";
  for (int i = 0; i < 500; ++i) {
    std::string text = read_text(err);
    size_t at = text.find(said), board_at = text.find(board_said);
    if (at != std::string::npos && board_at != std::string::npos && text.find('\n', board_at) != std::string::npos) {
      rlogin_port = std::atoi(text.c_str() + board_at + board_said.size());
      return std::atoi(text.c_str() + at + said.size());
    }
    sleep_ms(10);
  }
  fail("the server did not start: " + read_text(err));
}

void stop_server() {
  if (server_pid <= 0) return;
  ::kill(server_pid, SIGTERM);
  ::waitpid(server_pid, nullptr, 0);
  server_pid = -1;
}

// A scripted caller: the steps of the demo board, then reading or idling.
enum class Step { welcome, publications, intro, articles, reading, idle, done, gone };

struct Caller {
  int fd = -1;
  Step step = Step::welcome;
  bool reader = false;
  int rounds_left = 0;
  std::string seen;  // what has come since the last key, without ESC [ sequences
  testing_text::TextWithoutSequences plain;
  std::string raw_head;
  Clock::time_point dialled, first_byte{}, first_screen{}, last_byte{};
  size_t bytes = 0;
  bool turned_away = false, stalled = false, screen = false;
};

class Callers {
 public:
  explicit Callers(int port) : port_(port), epoll_(::epoll_create1(EPOLL_CLOEXEC)), random_(12345) {}
  ~Callers() {
    for (Caller& c : callers_)
      if (c.fd >= 0) ::close(c.fd);
    ::close(epoll_);
  }
  std::vector<Caller>& all() { return callers_; }
  void reserve(size_t n) { callers_.reserve(n); }

  // A board's caller over rlogin: its opening names the board and its key.
  static std::string board_opening() {
    return std::string("\0a-shared-secret-of-boards\0[ACME]Bench\0ansi/38400\0", 50);
  }

  void dial(bool reader, int rounds, int port = 0, const std::string& opening = "\xff\xfc\x1f\xff\xfc\x18") {
    Caller c;
    c.reader = reader;
    c.rounds_left = rounds;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c.fd < 0) fail(std::string("cannot make a caller's socket: ") + std::strerror(errno));
    int on = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port ? port : port_));
    c.dialled = c.last_byte = Clock::now();
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
      fail(std::string("cannot connect: ") + std::strerror(errno));
    // A telnet client that will tell neither its window nor its type (or a
    // board's opening); the kernel keeps it until the connection is made.
    send(c, opening);
    callers_.push_back(std::move(c));
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.u64 = callers_.size() - 1;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, callers_.back().fd, &e);
  }

  // Runs the callers until `done` holds or the deadline.
  template <class Done>
  bool pump(Done done, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<epoll_event> events(1024);
    while (!done()) {
      check_interrupted();
      if (Clock::now() > deadline) return false;
      int n = ::epoll_wait(epoll_, events.data(), int(events.size()), 100);
      for (int i = 0; i < n; ++i) take(callers_[events[size_t(i)].data.u64]);
      auto now = Clock::now();
      for (Caller& c : callers_)
        if (c.step != Step::idle && c.step != Step::done && c.step != Step::gone &&
            ms_between(c.last_byte, now) > 10000)
          c.stalled = true;
    }
    return true;
  }

  size_t count(Step s) const {
    return size_t(std::count_if(callers_.begin(), callers_.end(), [s](const Caller& c) { return c.step == s; }));
  }
  size_t settled() const {
    return size_t(std::count_if(callers_.begin(), callers_.end(), [](const Caller& c) {
      return c.step == Step::idle || c.step == Step::done || c.step == Step::gone;
    }));
  }
  size_t on_node() const {
    return size_t(std::count_if(callers_.begin(), callers_.end(), [](const Caller& c) { return c.screen; }));
  }

 private:
  static void send(Caller& c, const std::string& keys) { (void)!::send(c.fd, keys.data(), keys.size(), MSG_NOSIGNAL); }

  void key(Caller& c, const std::string& keys, Step next) {
    c.seen.clear();
    c.step = next;
    send(c, keys);
  }

  bool saw(const Caller& c, const char* text) const { return c.seen.find(text) != std::string::npos; }

  void take(Caller& c) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) {
        if (!c.screen) c.turned_away = true;
        if (c.step != Step::done) c.step = Step::gone;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        ::close(c.fd);
        c.fd = -1;
        return;
      }
      auto now = Clock::now();
      if (c.bytes == 0) c.first_byte = now;
      c.bytes += size_t(n);
      c.last_byte = now;
      if (!c.screen) {
        c.raw_head.append(buf, size_t(n));
        if (c.raw_head.find("\x1b[2J") != std::string::npos) {
          c.screen = true;
          c.first_screen = now;
        }
        if (c.raw_head.find("STATUS: ") != std::string::npos) c.turned_away = true;
      }
      c.plain.take(buf, size_t(n), &c.seen);
    }
    advance(c);
  }

  void advance(Caller& c) {
    switch (c.step) {
      case Step::welcome:
        if (saw(c, "Press [Any Key]")) key(c, "x", Step::publications);
        break;
      case Step::publications:
        if (!saw(c, "of choice")) break;
        if (c.reader)
          key(c, "2\r", Step::intro);
        else
          c.step = Step::idle;
        break;
      case Step::intro:
        if (saw(c, "Essays for long evenings")) key(c, "\r", Step::articles);
        break;
      case Step::articles:
        if (saw(c, "[A]utoRead")) key(c, std::to_string(1 + random_() % 5) + "\r", Step::reading);
        break;
      case Step::reading:
        if (saw(c, "MORE - [Y]es"))
          key(c, "Y", Step::reading);
        else if (saw(c, "Press [Any Key]")) {
          if (--c.rounds_left > 0)
            key(c, "x", Step::articles);
          else
            c.step = Step::done;
        }
        break;
      default: break;
    }
  }

  int port_;
  int epoll_;
  std::minstd_rand random_;
  std::vector<Caller> callers_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

struct Tally {
  size_t away = 0, stalled = 0, gone = 0;
};

Tally tally(Callers& callers) {
  Tally t;
  for (const Caller& c : callers.all()) {
    t.away += c.turned_away;
    t.stalled += c.stalled;
    t.gone += c.step == Step::gone && !c.turned_away;
  }
  return t;
}

void readers(int n, int rounds) {
  int port = start_server(n, "readers");
  double server_cpu0 = cpu_seconds(server_pid);
  long server_priv0 = private_kb(server_pid);
  Callers callers(port);
  callers.reserve(size_t(n));
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) callers.dial(true, rounds);
  // Memory is read once all are in their doors; the doors' processor time
  // is their whole lives, as each began in this run.
  bool on = callers.pump(
      [&] { return callers.on_node() + tally(callers).away >= size_t(n) || callers.settled() == size_t(n); }, 120000);
  std::vector<pid_t> doors = doors_of(server_pid);
  long server_priv = private_kb(server_pid);
  Sum at_start = sum_of(doors, true);
  bool all = callers.pump([&] { return callers.settled() == size_t(n); }, 600000);
  auto end = Clock::now();
  Sum at_end = sum_of(doors, false);
  double server_cpu = cpu_seconds(server_pid) - server_cpu0;
  std::vector<double> first;
  size_t bytes = 0;
  for (const Caller& c : callers.all()) {
    if (c.screen) first.push_back(ms_between(c.dialled, c.first_screen));
    bytes += c.bytes;
  }
  Tally t = tally(callers);
  double seconds = ms_between(start, end) / 1000;
  std::printf("%d callers reading at once (%d articles each, paged with [Y]):\n", n, rounds);
  std::printf("  in their doors: %zu; turned away %zu, gone early %zu, stalled (10 s with nothing) %zu%s%s\n",
              callers.on_node(), t.away, t.gone, t.stalled, on ? "" : "; not all had a node in 120 s",
              all ? "" : "; not all had finished in 600 s");
  std::printf("  connect to the door's first screen: median %.1f ms, 90th %.1f ms, 99th %.1f ms, most %.1f ms\n",
              percentile(first, 0.5), percentile(first, 0.9), percentile(first, 0.99), percentile(first, 1.0));
  std::printf("  %zu bytes to the callers in %.2f s: %.2f MB/s in all\n", bytes, seconds,
              double(bytes) / 1e6 / seconds);
  std::printf(
      "  processor time: the server %.3f s (%.2f %% of a core), the doors %.2f s (%.2f cores; %.2f ms a door)\n",
      server_cpu, 100 * server_cpu / seconds, at_end.cpu, at_end.cpu / seconds,
      1000 * at_end.cpu / double(std::max<size_t>(1, doors.size())));
  std::printf(
      "  memory, private: the server %ld kB (%ld kB with no caller), the doors %ld kB in all, %ld kB a door "
      "on average, %ld kB at most (%zu doors)\n",
      server_priv, server_priv0, at_start.priv, at_start.priv / long(std::max<size_t>(1, doors.size())),
      at_start.priv_max, doors.size());
  stop_server();
}

struct Meminfo {
  long available = 0, slab = 0, page_tables = 0, kernel_stack = 0;
  static Meminfo now() {
    return {status_field(0, "MemAvailable"), status_field(0, "Slab"), status_field(0, "PageTables"),
            status_field(0, "KernelStack")};
  }
};

void idle(int n, int window) {
  Meminfo before = Meminfo::now();
  int port = start_server(n + 20, "idle");  // and 20 for a board's callers
  long server_fds0 = descriptors(server_pid), server_priv0 = private_kb(server_pid);
  long server_tasks0 = status_field(server_pid, "Threads");
  Callers callers(port);
  callers.reserve(size_t(n) + 20);
  double seat_cpu0 = cpu_seconds(server_pid);
  auto start = Clock::now();
  // The callers come as fast as the server seats them, 48 waiting at most.
  int dialled = 0;
  while (dialled < n) {
    size_t waiting = size_t(dialled) - callers.settled();
    int more = std::min(n - dialled, int(48 - std::min<size_t>(48, waiting)));
    for (int i = 0; i < more; ++i, ++dialled) callers.dial(false, 0);
    if (!callers.pump([&] { return size_t(dialled) - callers.settled() < 48 || callers.settled() == size_t(dialled); },
                      60000))
      fail("callers wait more than 60 s for their nodes");
  }
  callers.pump([&] { return callers.settled() == size_t(n); }, 60000);
  double seat_s = ms_between(start, Clock::now()) / 1000;
  double seat_cpu = cpu_seconds(server_pid) - seat_cpu0;
  Tally t = tally(callers);
  size_t at_prompt = callers.count(Step::idle);
  sleep_ms(2000);
  std::vector<pid_t> doors = doors_of(server_pid);
  Meminfo after = Meminfo::now();
  long server_priv = private_kb(server_pid), server_fds = descriptors(server_pid);
  Sum doors0 = sum_of(doors, true);
  long door_fds = 0, door_tasks = 0;
  size_t sample = std::min<size_t>(doors.size(), 100);
  for (size_t i = 0; i < sample; ++i) {
    door_fds += descriptors(doors[i]);
    door_tasks += status_field(doors[i], "Threads");
  }
  double server_cpu0 = cpu_seconds(server_pid);
  long server_wake0 = wakeups(server_pid);
  auto window_start = Clock::now();
  callers.pump([&] { return ms_between(window_start, Clock::now()) >= window * 1000.0; }, window * 1000 + 1000);
  double measured = ms_between(window_start, Clock::now()) / 1000;
  double server_cpu = cpu_seconds(server_pid) - server_cpu0;
  long server_wake = wakeups(server_pid) - server_wake0;
  Sum doors1 = sum_of(doors, false);
  Tally t1 = tally(callers);
  // A board's callers seated beside them, one at a time.
  double board_cpu0 = cpu_seconds(server_pid);
  for (int i = 0; i < 20; ++i) {
    callers.dial(false, 0, rlogin_port, Callers::board_opening());
    if (!callers.pump([&] { return callers.settled() == size_t(n + i + 1); }, 30000))
      fail("a board's caller was not seated");
  }
  double board_cpu = (cpu_seconds(server_pid) - board_cpu0) / 20;
  double d = double(std::max<size_t>(1, doors.size()));
  const char* floor = window < 120 ? " (a floor: the window is under 2 minutes)" : "";
  std::printf(
      "%d idle nodes at the publication menu (seated in %.1f s, 48 callers waiting at most; the server's "
      "processor time %.3f ms a caller seated, %.3f ms a board's caller over rlogin with all %d running):\n",
      n, seat_s, 1000 * seat_cpu / n, 1000 * board_cpu, n);
  std::printf(
      "  at the prompt: %zu, doors %zu; turned away %zu, gone %zu, stalled %zu; during the window %zu more gone\n",
      at_prompt, doors.size(), t.away, t.gone, t.stalled, (t1.gone + t1.away) - (t.gone + t.away));
  std::printf(
      "  memory, private: a door %.0f kB on average, %ld kB at most, %.2f GB in all; the server %ld kB "
      "(%ld kB with no caller: %.3f kB a node); a node %.0f kB\n",
      double(doors0.priv) / d, doors0.priv_max, double(doors0.priv) / 1e6, server_priv, server_priv0,
      double(server_priv - server_priv0) / d, double(doors0.priv + server_priv - server_priv0) / d);
  std::printf(
      "  the kernel's beside (system-wide, other work included): page tables %.1f kB, kernel stacks %.1f kB, "
      "slab %.1f kB a node; MemAvailable fell %.0f kB a node\n",
      double(after.page_tables - before.page_tables) / d, double(after.kernel_stack - before.kernel_stack) / d,
      double(after.slab - before.slab) / d, double(before.available - after.available) / d);
  std::printf(
      "  over %.0f s%s: the server %.3f ms of processor, %ld wake-ups (%.3f a second); the doors %.1f ms in all "
      "(%.4f %% of a core), %ld wake-ups (%.4f a door a second, %.2f a door a minute)\n",
      measured, floor, 1000 * server_cpu, server_wake, double(server_wake) / measured, 1000 * (doors1.cpu - doors0.cpu),
      100 * (doors1.cpu - doors0.cpu) / measured, doors1.wake - doors0.wake,
      double(doors1.wake - doors0.wake) / d / measured, 60 * double(doors1.wake - doors0.wake) / d / measured);
  std::printf(
      "  a node's cost: descriptors: the door %.1f (of %zu sampled), the server %.3f (%ld with no caller, %ld "
      "now), the caller's end 1; tasks: the door's process with %.1f thread(s), the server %ld\n",
      double(door_fds) / double(std::max<size_t>(1, sample)), sample, double(server_fds - server_fds0) / d, server_fds0,
      server_fds, double(door_tasks) / double(std::max<size_t>(1, sample)), server_tasks0);
  stop_server();
}

// The server under a limit: how many of `n` callers got a node.
size_t seated_under(int n, int nodes, const char* tag, void (*setup)()) {
  int port = start_server(nodes, tag, setup);
  Callers callers(port);
  int dialled = 0;
  while (dialled < n) {
    for (int i = 0; i < 16 && dialled < n; ++i, ++dialled) callers.dial(false, 0);
    callers.pump([&] { return callers.settled() == size_t(dialled); }, 30000);
  }
  size_t seated = callers.count(Step::idle);
  stop_server();
  return seated;
}

void limit_descriptors() {
  rlimit r{64, 64};
  ::setrlimit(RLIMIT_NOFILE, &r);
}

void join_cgroup() { std::ofstream(cgroup_dir + "/cgroup.procs") << ::getpid() << "\n"; }

void limits() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  rlimit procs{};
  ::getrlimit(RLIMIT_NPROC, &procs);
  auto limit_text = [](rlim_t v) { return v == RLIM_INFINITY ? std::string("unlimited") : std::to_string(v); };
  std::printf("limits on this machine (%u cores, %.1f GB, load average %s):\n", std::thread::hardware_concurrency(),
              double(status_field(0, "MemTotal")) / 1e6, first_line("/proc/loadavg").c_str());
  std::printf("  this run's descriptors (raised as far as it may): %s; processes (RLIMIT_NPROC): %s%s\n",
              limit_text(files.rlim_cur).c_str(), limit_text(procs.rlim_cur).c_str(),
              ::geteuid() == 0 ? " (not held against root)" : "");
  std::printf("  kernel: pid_max %s, threads-max %s, file-max %s, nr_open %s, somaxconn %s, local ports %s\n",
              first_line("/proc/sys/kernel/pid_max").c_str(), first_line("/proc/sys/kernel/threads-max").c_str(),
              first_line("/proc/sys/fs/file-max").c_str(), first_line("/proc/sys/fs/nr_open").c_str(),
              first_line("/proc/sys/net/core/somaxconn").c_str(),
              first_line("/proc/sys/net/ipv4/ip_local_port_range").c_str());
  std::printf("  processes running on the machine now: %zu\n", all_pids().size());

  // A server held to 64 descriptors: it keeps none for a seated caller.
  size_t seated = seated_under(200, 200, "fds", limit_descriptors);
  std::printf("  the server held to 64 descriptors: %zu of 200 callers seated\n", seated);

  // A pids cgroup of 100 tasks, as TasksMax=100 makes one: the server and
  // its doors share it.
  std::string base = "/sys/fs/cgroup/pids";
  if (!fs::exists(base + "/cgroup.procs")) base = "/sys/fs/cgroup";
  std::string dir = base + "/tomehall-bench-" + std::to_string(::getpid());
  if (::mkdir(dir.c_str(), 0755) == 0 && fs::exists(dir + "/pids.max")) {
    cgroup_dir = dir;
    std::ofstream(dir + "/pids.max") << "100\n";
    seated = seated_under(150, 150, "tasks", join_cgroup);
    std::string told = read_text(board_dir / "tasks.err");
    size_t cannot = 0;
    for (size_t at = told.find("cannot start the door"); at != std::string::npos;
         at = told.find("cannot start the door", at + 1))
      ++cannot;
    std::printf(
        "  the server in a pids cgroup of 100 tasks (TasksMax=100): %zu of 150 callers seated, the rest told "
        "BUSY (%zu 'cannot start the door' on its standard error)\n",
        seated, cannot);
    end_everything();
  } else {
    if (fs::exists(dir)) ::rmdir(dir.c_str());
    std::printf("  a pids cgroup cannot be made here: TasksMax= not tried\n");
  }
}

void on_signal(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
  int readers_n = argc > 1 ? std::atoi(argv[1]) : 1000;
  int idle_n = argc > 2 ? std::atoi(argv[2]) : 10000;
  int window = argc > 3 ? std::atoi(argv[3]) : 125;
  int rounds = argc > 4 ? std::atoi(argv[4]) : 10;
  struct sigaction sa {};
  sa.sa_handler = on_signal;  // no SA_RESTART: a wait returns at once
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Doors whose server ended come to this program, which ends them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Descriptors: a caller's end each here; as far as root may raise them.
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  rlim_t want = rlim_t(std::atol(first_line("/proc/sys/fs/nr_open").c_str()));
  rlimit raised{want, want};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  char tmpl[] = "/tmp/tomehall-bench-scale-XXXXXX";
  if (!mkdtemp(tmpl)) fail("no temporary folder");
  board_dir = tmpl;
  fs::copy(fs::path(TOMEHALL_SOURCE_DIR) / "demo", board_dir, fs::copy_options::recursive);
  std::ofstream(board_dir / "acme.secret") << "a-shared-secret-of-boards\n";
  ::chmod((board_dir / "acme.secret").c_str(), 0600);

  limits();
  if (readers_n > 0) readers(readers_n, rounds);
  if (idle_n > 0) idle(idle_n, window);
  std::printf("load average at the end: %s\n", first_line("/proc/loadavg").c_str());
  end_everything();
  fs::remove_all(board_dir);
  return 0;
}
