// The door server's own cost, on the demo board over loopback with
// build/tomehall, on the real clock:
//   - connection to first byte: from the caller's connect to the first byte
//     of the door's first screen (its clear), per transport, beside the door
//     alone started the same way per connection by a launcher that does
//     nothing else (fork, exec, the socket as descriptor 3), and the door
//     already waiting on a tcp-listen line; medians of the sessions;
//   - memory: the server's resident and private memory with N nodes running;
//   - processor time: the server's (and for ssh its connections' processes')
//     while N callers read an article at once, run on without pausing.
//
// Usage: bench_serve_nodes [sessions] [nodes] [transport...]
//   (10 sessions, 100 nodes; each caller reads the article 20 times)
//   transports: telnet rlogin ssh (all when none is named)
#include <arpa/inet.h>
#include <dirent.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"
#include "support/plain_text.h"
#include "support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::vector<pid_t> servers;  // ended on a failure too, with their doors

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_serve_nodes: %s\n", what.c_str());
  for (pid_t pid : servers) ::kill(pid, SIGTERM);
  std::exit(1);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fail("cannot connect");
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Reads until `want` has come (in the text without ESC [ sequences unless
// `raw`); false at the deadline or the end. *bytes counts what came.
bool read_until(int fd, std::string* seen, const std::string& want, int timeout_ms = 20000, bool raw = false,
                size_t* bytes = nullptr) {
  testing_text::TextWithoutSequences text;
  return testing_wait::read_until(
      fd, [&] { return seen->find(want) != std::string::npos; },
      [&](const char* buf, size_t n) {
        if (bytes) *bytes += n;
        if (raw) seen->append(buf, n);
        else text.take(buf, n, seen);
      },
      timeout_ms);
}

void send_text(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// What a transport's client sends first: a telnet client that will tell
// neither size nor type, a board's rlogin opening.
std::string opening(const std::string& transport) {
  if (transport == "telnet") return "\xff\xfc\x1f\xff\xfc\x18";
  if (transport == "rlogin") return std::string("\0secret\0Bench\0ansi/38400\0", 25);
  return "";
}

// The door's first screen starts with its clear.
const std::string FIRST_SCREEN = "\x1b[2J";

struct Server {
  pid_t pid = -1;
  int port = 0;
  fs::path dir;
  ~Server() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// tomehall serve with one listener on the board in `dir`.
void start_server(Server& s, const fs::path& dir, const std::string& transport, int nodes, bool disabled = false) {
  s.dir = dir;
  std::ofstream(dir / "serve.conf") << "door REMOTE.CFG\nnodes nodes\nnode-count " << nodes << "\nlog serve.log\n"
                                    << "listen " << transport << " 127.0.0.1:0 public charset=cp437"
                                    << (disabled ? " disabled" : "")
                                    << (transport == "ssh" ? " host-key=host_key\n" : "\n");
  fs::remove(dir / "serve.err");
  s.pid = fork();
  if (s.pid == 0) {
    int err = ::open((dir / "serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "serve", "serve.conf", static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string said = "callers on 127.0.0.1:";
  for (int i = 0; i < 500 && s.port == 0; ++i) {
    std::string err = read_text(dir / "serve.err");
    size_t at = err.find(said);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) s.port = std::atoi(err.c_str() + at + said.size());
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  servers.push_back(s.pid);
  if (s.port == 0) fail("the server did not start: " + read_text(dir / "serve.err"));
}

// An ssh client session through the system's ssh in a pty-less batch run is
// not what a caller is; the ssh figures use the client with -tt.
pid_t start_ssh(int port, int* fd_out) {
  int sv[2];
  ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::string p = std::to_string(port);
    execlp("ssh", "ssh", "-tt", "-F", "none", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
           "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-o", "IdentityFile=none", "-o",
           "LogLevel=ERROR", "-p", p.c_str(), "Bench@127.0.0.1", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(sv[1]);
  *fd_out = sv[0];
  return pid;
}

// One caller of the server: milliseconds from the connection to the first screen.
double server_first_byte(const Server& s, const std::string& transport, const std::string& want = FIRST_SCREEN) {
  auto t = Clock::now();
  std::string seen;
  if (transport == "ssh") {
    int fd = -1;
    pid_t pid = start_ssh(s.port, &fd);
    bool ok = read_until(fd, &seen, want, 20000, true);
    double ms = ms_since(t);
    ::close(fd);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    if (!ok) fail("no first screen over ssh");
    return ms;
  }
  int fd = dial(s.port);
  send_text(fd, opening(transport));
  bool ok = read_until(fd, &seen, FIRST_SCREEN, 20000, true);
  double ms = ms_since(t);
  ::close(fd);
  if (!ok) fail("no first screen over " + transport + ": " + read_text(s.dir / "serve.err"));
  return ms;
}

// The door alone, started per connection by a launcher that does nothing
// else: accept, fork, exec with the socket as descriptor 3 and its DOOR32.SYS.
double launcher_first_byte(const fs::path& dir, const std::string& transport) {
  uint16_t port = 0;
  int listener = listen_on_loopback(&port);
  if (listener < 0) fail("cannot listen on loopback");
  std::ofstream(dir / "DOOR32.SYS") << "2\r\n3\r\n38400\r\nBench\r\n1\r\nBench\r\nBench\r\n10\r\n60\r\n1\r\n1\r\n";
  auto t = Clock::now();
  int fd = dial(port);
  int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(caller, 3);
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TOMEHALL_CONSOLE", "none", 1);
    setenv("TOMEHALL_COM1", transport == "telnet" ? "fd:3,telnet,cp437" : "fd:3,cp437", 1);
    execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "REMOTE.CFG", "DOOR32.SYS", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(caller);
  std::string seen;
  bool ok = read_until(fd, &seen, FIRST_SCREEN, 20000, true);
  double ms = ms_since(t);
  ::close(fd);
  ::close(listener);
  ::waitpid(pid, nullptr, 0);
  if (!ok) fail("no first screen from the door alone");
  return ms;
}

// The door already waiting for its caller on a tcp-listen line.
double waiting_door_first_byte(const fs::path& dir) {
  fs::remove(dir / "door.err");
  pid_t pid = fork();
  if (pid == 0) {
    int err = ::open((dir / "door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("TOMEHALL_CONSOLE", "none", 1);
    setenv("TOMEHALL_COM1", "tcp-listen:127.0.0.1:0,telnet,cp437", 1);
    execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "REMOTE.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  int port = 0;
  std::string said = "waiting for a caller on 127.0.0.1:";
  for (int i = 0; i < 500 && port == 0; ++i) {
    std::string err = read_text(dir / "door.err");
    size_t at = err.find(said);
    if (at != std::string::npos && err.find('\n', at) != std::string::npos) port = std::atoi(err.c_str() + at + said.size());
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (port == 0) fail("the waiting door did not start");
  auto t = Clock::now();
  int fd = dial(port);
  send_text(fd, opening("telnet"));
  std::string seen;
  bool ok = read_until(fd, &seen, FIRST_SCREEN, 20000, true);
  double ms = ms_since(t);
  ::close(fd);
  ::waitpid(pid, nullptr, 0);
  if (!ok) fail("no first screen from the waiting door");
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Resident and private memory of a process, in kB.
void memory_kb(pid_t pid, long* rss, long* priv) {
  *rss = *priv = 0;
  std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  for (std::string line; std::getline(in, line);) {
    long kb = 0;
    char name[64];
    if (std::sscanf(line.c_str(), "%63[^:]: %ld kB", name, &kb) != 2) continue;
    if (std::strcmp(name, "Rss") == 0) *rss = kb;
    if (std::strcmp(name, "Private_Clean") == 0 || std::strcmp(name, "Private_Dirty") == 0) *priv += kb;
  }
}

// Processor time of a process, in seconds, to the nanosecond the
// scheduler counts (the clock ticks of /proc/PID/stat round a short run to 0).
double cpu_seconds(pid_t pid) {
  unsigned long long ns = 0;
  std::istringstream(read_text("/proc/" + std::to_string(pid) + "/schedstat")) >> ns;
  return double(ns) / 1e9;
}

// The server's children that are not doors: the ssh connections' processes.
std::vector<pid_t> children(pid_t parent) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = read_text("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent)
      found.push_back(pid);
  }
  if (proc) closedir(proc);
  return found;
}

struct Reader {
  int fd = -1;
  pid_t ssh = -1;
  std::string seen;
  size_t bytes = 0;
};

// N callers at the menu of an article, then all run on through it at once.
void many_callers(const fs::path& dir, const std::string& transport, int n, int rounds) {
  Server s;
  start_server(s, dir, transport, n);
  std::vector<Reader> readers(static_cast<size_t>(n));
  auto t = Clock::now();
  // The callers come in groups, each when the last is in its doors: the
  // server negotiates with so many at once at most.
  constexpr size_t GROUP = 32;
  for (size_t first = 0; first < readers.size(); first += GROUP) {
    size_t end = std::min(readers.size(), first + GROUP);
    for (size_t i = first; i < end; ++i) {
      Reader& r = readers[i];
      if (transport == "ssh") r.ssh = start_ssh(s.port, &r.fd);
      else {
        r.fd = dial(s.port);
        send_text(r.fd, opening(transport));
      }
    }
    for (size_t i = first; i < end; ++i)
      if (!read_until(readers[i].fd, &readers[i].seen, "Press [Any Key]", 60000)) fail("a caller got no node");
  }
  // Each caller to the article's first page: welcome, menu, intro, article menu.
  const std::pair<const char*, const char*> steps[] = {
      {"", "x"}, {"of choice", "2\r"}, {"Essays for long evenings", "\r"}, {"[A]utoRead", "1\r"}};
  for (const auto& [want, keys] : steps)
    for (Reader& r : readers) {
      if (*want && !read_until(r.fd, &r.seen, want, 60000)) fail(std::string("a caller did not see ") + want);
      r.seen.clear();
      send_text(r.fd, keys);
    }
  for (Reader& r : readers)
    if (!read_until(r.fd, &r.seen, "MORE", 60000)) fail("a caller did not reach the article");
  double started_ms = ms_since(t);
  long rss = 0, priv = 0;
  memory_kb(s.pid, &rss, &priv);
  std::vector<pid_t> helpers = transport == "ssh" ? children(s.pid) : std::vector<pid_t>{};
  long relays_kb = 0;
  for (pid_t h : helpers) {
    long h_rss = 0, h_priv = 0;
    if (read_text("/proc/" + std::to_string(h) + "/cmdline").find("REMOTE.CFG") != std::string::npos) continue;
    memory_kb(h, &h_rss, &h_priv);
    relays_kb += h_priv;
  }
  auto process_cpu = [&] {
    double sum = cpu_seconds(s.pid);
    double relays = 0;
    for (pid_t h : helpers) {
      std::string cmd = read_text("/proc/" + std::to_string(h) + "/cmdline");
      if (cmd.find("REMOTE.CFG") == std::string::npos) relays += cpu_seconds(h);
    }
    return std::make_pair(sum, relays);
  };
  auto [server_before, relays_before] = process_cpu();
  // Run on without pausing, everyone at once, to the article's end, then
  // open it again: `rounds` times.
  auto read_start = Clock::now();
  size_t total = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Reader& r : readers) {
      r.seen.clear();
      send_text(r.fd, "C");
    }
    for (Reader& r : readers)
      if (!read_until(r.fd, &r.seen, "Press [Any Key]", 120000, false, &total)) fail("a caller did not read to the end");
    if (round + 1 == rounds) break;
    for (const auto& [want, keys] : {std::pair<const char*, const char*>{"", "x"}, {"[A]utoRead", "1\r"}, {"MORE", ""}})
      for (Reader& r : readers) {
        if (*want && !read_until(r.fd, &r.seen, want, 60000)) fail(std::string("a caller did not see ") + want);
        r.seen.clear();
        send_text(r.fd, keys);
      }
  }
  double read_s = ms_since(read_start) / 1000;
  auto [server_after, relays_after] = process_cpu();
  std::printf("%s, %d nodes: %d callers in their doors after %.1f s; the server's memory %ld kB resident, %ld kB private",
              transport.c_str(), n, n, started_ms / 1000, rss, priv);
  if (transport == "ssh") std::printf(", its connections' processes %ld kB private in all", relays_kb);
  std::printf("\n");
  std::printf("%s, %d callers reading an article %d times at once: %zu bytes in %.2f s; the server's processor time %.3f s (%.2f %% of a core)",
              transport.c_str(), n, rounds, total, read_s, server_after - server_before,
              100 * (server_after - server_before) / read_s);
  if (transport == "ssh")
    std::printf(", its connections' processes %.3f s (%.2f %% of a core)", relays_after - relays_before,
                100 * (relays_after - relays_before) / read_s);
  std::printf("\n");
  for (Reader& r : readers) {
    ::close(r.fd);
    if (r.ssh > 0) {
      ::kill(r.ssh, SIGTERM);
      ::waitpid(r.ssh, nullptr, 0);
    }
  }
  s.stop();
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::atoi(argv[1]) : 10;
  int nodes = argc > 2 ? std::atoi(argv[2]) : 100;
  int rounds = 20;
  std::vector<std::string> transports;
  for (int i = 3; i < argc; ++i) transports.push_back(argv[i]);
  if (transports.empty()) transports = {"telnet", "rlogin", "ssh"};
  ::signal(SIGPIPE, SIG_IGN);
  struct rlimit files {};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);

  char tmpl[] = "/tmp/tomehall-bench-serve-XXXXXX";
  if (!mkdtemp(tmpl)) fail("no temporary folder");
  fs::path dir = tmpl;
  fs::copy(fs::path(TOMEHALL_SOURCE_DIR) / "demo", dir, fs::copy_options::recursive);

  std::vector<double> waiting;
  for (int i = 0; i < sessions; ++i) waiting.push_back(waiting_door_first_byte(dir));
  std::printf("connection to first screen, medians of %d (ms):\n", sessions);
  std::printf("  %-8s the door already waiting on tcp-listen:     %7.2f\n", "telnet", median(waiting));
  for (const std::string& t : transports) {
    std::vector<double> alone, served;
    if (t != "ssh")
      for (int i = 0; i < sessions; ++i) alone.push_back(launcher_first_byte(dir, t));
    Server s;
    start_server(s, dir, t, 4);
    for (int i = 0; i < sessions; ++i) served.push_back(server_first_byte(s, t));
    s.stop();
    if (t == "ssh") {
      // The door has no SSH of its own: beside it, the same session to a
      // disabled listener, whose refusal line needs no door.
      std::vector<double> refused;
      Server d;
      start_server(d, dir, t, 4, true);
      for (int i = 0; i < sessions; ++i) refused.push_back(server_first_byte(d, t, "STATUS"));
      d.stop();
      std::printf("  %-8s tomehall serve, a disabled listener's line: %7.2f (key exchange included)\n", t.c_str(),
                  median(refused));
      std::printf("  %-8s tomehall serve:                             %7.2f (%+.2f: the door's start and the relay)\n",
                  t.c_str(), median(served), median(served) - median(refused));
    } else {
      std::printf("  %-8s the door alone, started per connection:    %7.2f\n", t.c_str(), median(alone));
      std::printf("  %-8s tomehall serve:                             %7.2f (%+.2f; goal at most +10)\n", t.c_str(),
                  median(served), median(served) - median(alone));
    }
  }
  if (nodes > 0)
    for (const std::string& t : transports) many_callers(dir, t, nodes, rounds);
  fs::remove_all(dir);
  return 0;
}
