// What asking the caller's terminal (,detect) costs at the start: the time
// from the caller's connection to the door's first screen, for a terminal
// that answers at once, one that never answers, and a line that asks nothing
// (,cp437), over loopback TCP on the real clock with build/tomehall on the
// demo board. Medians of the sessions.
//
// Usage: bench_terminal_asking [sessions]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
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

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_terminal_asking: %s\n", what);
  std::exit(1);
}

// One session: the door started on a tcp-listen line with `options`; the
// caller connects, answers each cursor question when `answers` (as a UTF-8
// terminal of 80x25 at its top left would), and the time to the door's
// first clear of the screen is returned in milliseconds.
double first_screen_ms(const fs::path& board, const std::string& options, bool answers) {
  fs::path err = board / "door.err";
  fs::remove(err);  // the last session's port is not this one's
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    if (chdir(board.c_str()) != 0) _exit(127);
    setenv("TOMEHALL_CONSOLE", "none", 1);
    setenv("TOMEHALL_COM1", ("tcp-listen:127.0.0.1:0," + options).c_str(), 1);
    execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "REMOTE.CFG", static_cast<char*>(nullptr));
    _exit(127);
  }
  int port = 0;
  for (int i = 0; i < 1000 && port == 0; ++i) {
    std::ifstream f(err);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = text.find("127.0.0.1:");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) port = std::atoi(text.c_str() + at + 10);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (port == 0) fail("the door did not listen");
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;  // each answer goes out as the terminal gives it
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto start = Clock::now();
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("cannot connect");
  const char* replies[] = {"\x1b[1;1R", "\x1b[1;2R", "\x1b[25;80R", "\x1b[1;80R"};
  size_t answered = 0;
  std::string got;
  double ms = -1;
  while (ms < 0) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) fail(("the door sent nothing more after: " + got).c_str());
    char buf[4096];
    ssize_t n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) fail("the door hung up");
    got.append(buf, size_t(n));
    size_t asked = 0;
    for (size_t at = 0; (at = got.find("\x1b[6n", at)) != std::string::npos; at += 4) ++asked;
    for (; answers && answered < std::min(asked, std::size(replies)); ++answered)
      (void)!::send(s, replies[answered], std::strlen(replies[answered]), MSG_NOSIGNAL);
    if (got.find("\x1b[2J") != std::string::npos)
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  close(s);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::atoi(argv[1]) : 5;
  if (sessions < 1) sessions = 1;
  char tmpl[] = "/tmp/tomehall-bench-asking-XXXXXX";
  if (!mkdtemp(tmpl)) fail("no temporary folder");
  fs::path board = tmpl;
  fs::copy(fs::path(TOMEHALL_SOURCE_DIR) / "demo", board, fs::copy_options::recursive);
  struct Kind {
    const char* name;
    const char* options;
    bool answers;
  } kinds[] = {
      {"asking nothing (,cp437)", "cp437", false},
      {"asking a terminal that answers (,detect)", "detect", true},
      {"asking a terminal that never answers (,detect)", "detect", false},
  };
  for (const Kind& k : kinds) {
    std::vector<double> ms;
    for (int i = 0; i < sessions; ++i) ms.push_back(first_screen_ms(board, k.options, k.answers));
    std::printf("start-up to the first screen, %s: %.1f ms (median of %d)\n", k.name, median(ms), sessions);
  }
  fs::remove_all(board);
  return 0;
}
