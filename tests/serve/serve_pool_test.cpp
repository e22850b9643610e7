// A pool of two door servers, on 127.0.0.2 and 127.0.0.3, behind Debian's
// HAProxy on 127.0.0.1 with the example configuration: callers spread over
// both, each logged by its own address; a server told to stop keeps its
// callers while new ones all reach the other; started again, it takes
// callers again.
#include <gtest/gtest.h>

#include <set>

#include "serve/serve_status.h"

namespace {

using namespace serve_test;

// A scripted caller from an address of its own (127.0.1.N).
class PoolCaller {
 public:
  PoolCaller(int port, int n) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    address_ = "127.0.1." + std::to_string(1 + n % 250);
    ::inet_pton(AF_INET, address_.c_str(), &from.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    socklen_t len = sizeof from;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&from), &len);
    address_ += ":" + std::to_string(ntohs(from.sin_port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (connected_) (void)!::write(fd_, REFUSE_SIZE_AND_TYPE.data(), REFUSE_SIZE_AND_TYPE.size());
  }
  ~PoolCaller() { hang_up(); }
  // Reads until the door's first screen asks for a key.
  bool served() {
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (connected_ && seen_.find("To Continue") == std::string::npos && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) != 1) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, size_t(n));
    }
    return seen_.find("To Continue") != std::string::npos;
  }
  bool open() {
    pollfd p{fd_, POLLIN, 0};
    char buf[4096];
    while (::poll(&p, 1, 0) == 1)
      if (::read(fd_, buf, sizeof buf) <= 0) return false;
    return true;
  }
  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string address_, seen_;
};

struct Host {
  std::string address;
  int port = 0, status = 0;
  std::unique_ptr<ServeBoard> board;
};

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Calls `count` callers at once through the balancer; all must be served.
std::vector<std::unique_ptr<PoolCaller>> call(int port, int count, int* numbered) {
  std::vector<std::unique_ptr<PoolCaller>> callers;
  for (int i = 0; i < count; ++i) callers.push_back(std::make_unique<PoolCaller>(port, (*numbered)++));
  for (auto& c : callers) EXPECT_TRUE(c->served()) << c->address();
  return callers;
}

size_t lines_with(const std::string& log, const std::string& what) {
  size_t n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

void hang_up_and_wait(std::vector<std::unique_ptr<PoolCaller>>& callers, Host (&hosts)[2]) {
  for (auto& c : callers) c->hang_up();
  for (auto& c : callers) {
    std::string where = "address=" + c->address() + " ";
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < deadline && hosts[0].board->log().find(where) == std::string::npos &&
           hosts[1].board->log().find(where) == std::string::npos)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ServePool, TwoServersBehindHAProxyShareCallersAndHandOverOnAStop) {
  if (run("command -v haproxy").empty() && !std::filesystem::exists("/usr/sbin/haproxy"))
    GTEST_SKIP() << "haproxy is not installed";
  std::string haproxy = std::filesystem::exists("/usr/sbin/haproxy") ? "/usr/sbin/haproxy" : "haproxy";
  Host hosts[2] = {{.address = "127.0.0.2", .port = 0, .status = 0, .board = nullptr},
                   {.address = "127.0.0.3", .port = 0, .status = 0, .board = nullptr}};
  for (Host& h : hosts) {
    h.port = free_port(h.address);
    h.status = free_port(h.address);
    h.board = std::make_unique<ServeBoard>(
        // Code page 437 spares each scripted caller the asking of its terminal.
        24, "listen telnet " + h.address + ":" + std::to_string(h.port) + " public proxy charset=cp437\nstatus " +
                h.address + ":" + std::to_string(h.status) + "\ngrace 60\n");
    h.board->set_host(h.address);
    ASSERT_TRUE(h.board->start()) << h.board->messages();
  }
  // The example's configuration, on this test's ports.
  int front = free_port("127.0.0.1");
  std::string config = read_file(std::string(TOMEHALL_SOURCE_DIR) + "/examples/pool/haproxy.cfg");
  config = replaced(config, "bind 127.0.0.1:2323", "bind 127.0.0.1:" + std::to_string(front));
  for (Host& h : hosts)
    config = replaced(config, h.address + ":2323 check port 9100",
                      h.address + ":" + std::to_string(h.port) + " check port " + std::to_string(h.status));
  ASSERT_EQ(config.find(":2323 check"), std::string::npos) << config;
  ASSERT_EQ(config.find("bind 127.0.0.1:2323"), std::string::npos) << config;
  std::string config_file = hosts[0].board->dir() + "/haproxy.cfg";
  write_file(config_file, config);
  pid_t balancer = fork();
  if (balancer == 0) {
    int null_fd = ::open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    execl(haproxy.c_str(), haproxy.c_str(), "-db", "-f", config_file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  struct EndBalancer {
    pid_t pid;
    ~EndBalancer() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } end_balancer{balancer};
  // Both checked up before the first caller.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int numbered = 0;

  // Callers spread over both, each logged by its own address: 400, in waves
  // that fit the pool's 48 nodes.
  std::vector<std::string> addresses;
  for (int wave = 0; wave < 10; ++wave) {
    auto many = call(front, 40, &numbered);
    hang_up_and_wait(many, hosts);
    for (auto& c : many) addresses.push_back(c->address());
  }
  std::string logs[2] = {hosts[0].board->log(), hosts[1].board->log()};
  for (const std::string& a : addresses)
    EXPECT_EQ(lines_with(logs[0], "address=" + a + " ") + lines_with(logs[1], "address=" + a + " "), 1u) << a;
  for (const std::string& log : logs) EXPECT_GE(lines_with(log, "exit=157"), 100u) << log;
  EXPECT_EQ(lines_with(hosts[0].board->log() + hosts[1].board->log(), "address=127.0.0.1:"), 0u);

  // One server is told to stop: its callers stay, new ones reach the other.
  auto staying = call(front, 8, &numbered);
  std::string before_stop[2] = {hosts[0].board->log(), hosts[1].board->log()};
  ::kill(hosts[0].board->pid(), SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto newcomers = call(front, 8, &numbered);
  for (auto& c : staying) EXPECT_TRUE(c->open()) << c->address();
  hang_up_and_wait(newcomers, hosts);
  for (auto& c : newcomers)
    EXPECT_NE(hosts[1].board->log().find("address=" + c->address() + " "), std::string::npos) << c->address();
  hang_up_and_wait(staying, hosts);
  size_t stayed_on_first = lines_with(hosts[0].board->log(), "exit=157") - lines_with(before_stop[0], "exit=157");
  EXPECT_GE(stayed_on_first, 1u) << hosts[0].board->log();
  EXPECT_EQ(hosts[0].board->stop(0), 0) << hosts[0].board->messages();

  // Started again, it takes callers again once the balancer sees it.
  size_t first_before = lines_with(hosts[0].board->log(), "exit=");
  ASSERT_TRUE(hosts[0].board->start()) << hosts[0].board->messages();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  auto again = call(front, 8, &numbered);
  hang_up_and_wait(again, hosts);
  EXPECT_GE(lines_with(hosts[0].board->log(), "exit=") - first_before, 2u) << hosts[0].board->log();
}

}  // namespace
