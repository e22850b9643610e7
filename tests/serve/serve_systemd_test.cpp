// Socket activation as systemd does it, by systemd-socket-activate: the
// listener whose socket=NAME is the socket's FileDescriptorName takes it
// and listens on nothing of its own; a socket no listener names is closed.
#include <gtest/gtest.h>
#include <sys/un.h>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

// The service manager's end of the notification socket, as systemd binds
// it: each message read whole, with the process that sent it.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }
  ~NotifySocket() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  // The next message and its sender; "" when none came within the wait.
  std::string next(pid_t* sender, int timeout_ms = WAIT_MS) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) != 1) return "";
    char text[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec io{text, sizeof text};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &m, 0);
    if (n < 0) return "";
    *sender = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS)
        *sender = reinterpret_cast<ucred*>(CMSG_DATA(c))->pid;
    return std::string(text, size_t(n));
  }
  // The next message that is not the watchdog's; those passed are counted.
  std::string next_said(pid_t* sender, int* watchdogs) {
    for (;;) {
      std::string m = next(sender);
      if (m != "WATCHDOG=1") return m;
      ++*watchdogs;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// What the server tells systemd (Type=notify, WatchdogSec=): ready with its
// status once it listens, reloading and ready again on SIGHUP (a refused
// configuration said in the status), stopping on SIGTERM, and the watchdog
// at half its interval all along; every message from the server's own
// process, the one systemd takes them from (NotifyAccess=main).
TEST(ServeSystemd, TellsTheServiceManagerWhereItStandsAndKeepsTheWatchdog) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public\n");
  NotifySocket manager(board.dir() + "/notify");
  ::setenv("NOTIFY_SOCKET", (board.dir() + "/notify").c_str(), 1);
  ::setenv("WATCHDOG_USEC", "200000", 1);
  bool started = board.start();
  ::unsetenv("NOTIFY_SOCKET");
  ::unsetenv("WATCHDOG_USEC");
  ASSERT_TRUE(started) << board.messages();
  pid_t server = board.pid(), sender = 0;
  int watchdogs = 0;
  EXPECT_EQ(manager.next_said(&sender, &watchdogs), "READY=1\nSTATUS=1 listeners, 2 nodes");
  EXPECT_EQ(sender, server);

  // Every 100 ms while it waits for callers: about fifteen in a second and a
  // half (half as many at the whole interval), never a stream of them.
  watchdogs = 0;
  auto second = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < second) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(second - Clock::now()).count();
    std::string m = manager.next(&sender, int(left));
    if (m.empty()) continue;
    EXPECT_EQ(m, "WATCHDOG=1");
    EXPECT_EQ(sender, server);
    ++watchdogs;
  }
  EXPECT_GE(watchdogs, 10);
  EXPECT_LE(watchdogs, 17);

  const struct {
    const char* what;
    std::string config;  // written before the signal; "" as it is
    int signal_number;
    std::vector<std::string> told;
  } steps[] = {
      {.what = "SIGHUP", .config = "", .signal_number = SIGHUP,
       .told = {"RELOADING=1", "READY=1\nSTATUS=1 listeners, 2 nodes"}},
      {.what = "SIGHUP with a new listener", .config = "listen telnet 127.0.0.1:0 public\nlisten ws 127.0.0.1:0 public\n",
       .signal_number = SIGHUP, .told = {"RELOADING=1", "READY=1\nSTATUS=2 listeners, 2 nodes"}},
      {.what = "SIGHUP with a configuration that is refused", .config = "listen telnet nowhere public\n",
       .signal_number = SIGHUP, .told = {"RELOADING=1", "READY=1\nSTATUS=the configuration read again was refused"}},
      {.what = "SIGTERM", .config = "", .signal_number = SIGTERM,
       .told = {"STOPPING=1\nSTATUS=stopping: no more callers"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.config.empty())
      write_file(board.dir() + "/serve.conf", "door board/REMOTE.CFG\nnodes nodes\nnode-count 2\n" + step.config);
    ::kill(server, step.signal_number);
    for (const std::string& told : step.told) {
      EXPECT_EQ(manager.next_said(&sender, &watchdogs), told) << board.messages();
      EXPECT_EQ(sender, server);
    }
  }
  EXPECT_EQ(board.stop(0), 0) << board.messages();
}

TEST(ServeSystemd, AListenerTakesTheSocketOfItsNameFromSocketActivation) {
  if (run("command -v systemd-socket-activate").empty()) GTEST_SKIP() << "systemd-socket-activate is not installed";
  // The listener's own address is one this machine cannot listen on: it
  // serves only through the socket it is handed.
  ServeBoard board(2, "listen telnet 192.0.2.1:2323 public socket=doors\n");
  int port = free_port(), spare = free_port();
  std::string dir = board.dir();
  std::string first = "127.0.0.1:" + std::to_string(port), second = "127.0.0.1:" + std::to_string(spare);
  EndedWithScope end{socket_activate(
      dir, {"-l", first, "--fdname=doors:other", "-l", second, TOMEHALL_BINARY, "serve", "serve.conf"}, "serve.err",
      "serve.log")};
  std::unique_ptr<Caller> dialled;
  for (int i = 0; i < 100 && !dialled; ++i) {
    auto c = std::make_unique<Caller>();
    if (c->dial(port)) dialled = std::move(c);
    else std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(dialled, nullptr);
  Caller& caller = *dialled;
  caller.send(REFUSE_SIZE_AND_TYPE);
  ASSERT_NE(caller.wait_for("Press [Any Key] To Continue"), std::string::npos) << caller.received() << board.messages();
  EXPECT_NE(board.messages().find("telnet callers on 192.0.2.1:" + std::to_string(port)), std::string::npos)
      << board.messages();
  EXPECT_NE(board.messages().find("no listener takes the sockets named other: closed"), std::string::npos)
      << board.messages();
  caller.hang_up();
  EXPECT_NE(board.log_line({"node=1", "exit=157"}), "") << board.log();
}

TEST(ServeSystemd, TheUnitFilesPassSystemdsVerification) {
  if (run("command -v systemd-analyze").empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  // The door server's pair, and the pair of a node per connection.
  const std::pair<std::string, std::string> pairs[] = {
      {"tomehall-serve.socket", "tomehall-serve.service"},
      {"tomehall-node.socket", "tomehall-node@.service"},
  };
  for (const auto& [socket, service_name] : pairs) {
    SCOPED_TRACE(service_name);
    ServeBoard board(1, "listen telnet 127.0.0.1:0 public\n");
    // The service's program as this build has it, where the package puts it.
    std::string units = std::string(TOMEHALL_SOURCE_DIR) + "/systemd/";
    std::string service = read_file(units + service_name);
    size_t at = service.find("/usr/bin/tomehall ");
    ASSERT_NE(at, std::string::npos) << service;
    service.replace(at, std::string("/usr/bin/tomehall").size(), TOMEHALL_BINARY);
    write_file(board.dir() + "/" + service_name, service);
    write_file(board.dir() + "/" + socket, read_file(units + socket));
    int status = 0;
    std::string said = run("systemd-analyze verify --man=no " + shell_quote(board.dir() + "/" + socket) + " " +
                               shell_quote(board.dir() + "/" + service_name) + " 2>&1",
                           &status);
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "") << said;
  }
}

// A node's door runs with the server's confinement: each of its lines is in
// the node's service as it is in the server's.
TEST(ServeSystemd, TheNodeServiceIsConfinedAsTheServersIs) {
  std::string units = std::string(TOMEHALL_SOURCE_DIR) + "/systemd/";
  std::string server = read_file(units + "tomehall-serve.service");
  std::string node = read_file(units + "tomehall-node@.service");
  for (const char* key : {"User=", "Group=", "NoNewPrivileges=", "ProtectSystem=", "ProtectHome=", "PrivateTmp=",
                          "PrivateDevices=", "ReadWritePaths=", "StateDirectory=", "LogsDirectory="}) {
    size_t at = server.find(std::string("\n") + key);
    ASSERT_NE(at, std::string::npos) << key;
    std::string line = server.substr(at, server.find('\n', at + 1) - at + 1);
    EXPECT_NE(node.find(line), std::string::npos) << line;
  }
}

}  // namespace
