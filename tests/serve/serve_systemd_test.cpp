// Socket activation as systemd does it, by systemd-socket-activate: the
// listener whose socket=NAME is the socket's FileDescriptorName takes it
// and listens on nothing of its own; a socket no listener names is closed.
#include <gtest/gtest.h>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(ServeSystemd, AListenerTakesTheSocketOfItsNameFromSocketActivation) {
  if (run("command -v systemd-socket-activate").empty()) GTEST_SKIP() << "systemd-socket-activate is not installed";
  // The listener's own address is one this machine cannot listen on: it
  // serves only through the socket it is handed.
  ServeBoard board(2, "listen telnet 192.0.2.1:2323 public socket=doors\n");
  int port = free_port(), spare = free_port();
  std::string dir = board.dir();
  pid_t pid = fork();
  if (pid == 0) {
    int out = ::open((dir + "/serve.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = ::open((dir + "/serve.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::string first = "127.0.0.1:" + std::to_string(port), second = "127.0.0.1:" + std::to_string(spare);
    execlp("systemd-socket-activate", "systemd-socket-activate", "-l", first.c_str(), "--fdname=doors:other", "-l",
           second.c_str(), TOMEHALL_BINARY, "serve", "serve.conf", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct End {
    pid_t pid;
    ~End() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  } end{pid};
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
