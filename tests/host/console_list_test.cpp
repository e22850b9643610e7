// tomehall --list and --attach against what may lie in a node directory:
// sockets that answer with escape sequences or at length, or not at all,
// files that are not sockets, a directory the sysop may not look into, a
// door waiting for its caller. The built program runs as the sysop would run
// it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/console/console_protocol.h"
#include "support/demo_copy.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {

using namespace host::attach;

// A socket at path that answers one connection with `kind` and `text`.
class HostileSocket {
 public:
  // The socket is bound and listening before the thread starts, so a program launched once the
  // constructor returns can connect even if the server has not yet reached accept.
  HostileSocket(const std::string& path, uint8_t kind, const std::string& text) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    // A node answer carries the protocol version in its first byte, ahead of the text. A refusal
    // is the text alone, so the next line drops that byte.
    std::string body = std::string(1, char(PROTOCOL_VERSION)) + text;
    if (kind == MSG_REFUSED) body = text;
    server_ = std::thread([this, kind, body] {
      pollfd p{fd_, POLLIN, 0};
      // The ten-second limit bounds the join in the destructor when no client ever connects.
      if (poll(&p, 1, 10000) != 1) return;
      int peer = accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      std::string bytes = encode(kind, body);
      (void)!::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      char buf[256];
      pollfd q{peer, POLLIN, 0};
      // Reads away what the client sends until it hangs up or is quiet for two seconds. Closing
      // with its bytes still unread can give the client a connection reset.
      while (poll(&q, 1, 2000) == 1 && ::recv(peer, buf, sizeof buf, 0) > 0) {
      }
      close(peer);
    });
  }
  ~HostileSocket() {
    // The thread polls and accepts on fd_, so it must end before the descriptor is closed.
    server_.join();
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::thread server_;
};

using testing_command::ProgramRun;

// The program with these arguments, standard output and error apart; ended
// after limit_s seconds (exit code 124).
ProgramRun run_program(const std::string& arguments, const testing_tree::TempTree& tree, int limit_s = 30) {
  return testing_command::run_program(tree.root(), arguments, "", limit_s);
}

// The run of a's is a separate string because 'a' is a hex digit: written in the same literal, it
// would be taken into the \x7f escape.
const std::string HOSTILE = "Node 1: \x1b]0;owned\x07\x1b[2J\x7f" + std::string(200, 'a');

TEST(ConsoleList, AnswersAreShownVisiblyAndCutToALine) {
  testing_tree::TempTree tree;
  tree.mkdir("nodes");
  ProgramRun run;
  {
    HostileSocket node(tree.path("nodes/node1.sock"), MSG_NODE, HOSTILE);
    run = run_program("--list " + tree.path("nodes"), tree);
  }
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find('\x07'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("  Node 1: ^[]0;owned^G^[[2J^?aaa"), std::string::npos) << run.output;
  ASSERT_FALSE(run.output.empty());
  EXPECT_EQ(run.output.back(), '\n');
  EXPECT_EQ(run.output.size(), 81u) << run.output;  // eighty columns, then the line end
  EXPECT_EQ(run.output.substr(run.output.size() - 4), "...\n");
}

TEST(ConsoleList, ADirectoryItMayNotLookIntoIsSaidSo) {
  testing_tree::TempTree tree;
  tree.mkdir("nodes");
  HostileSocket node(tree.path("nodes/node1.sock"), MSG_NODE, "Node 1: Ada");
  // Names may be read, but not what they are.
  ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
  // Others get read without search: the directory's names can be listed, but looking up an entry
  // fails with permission denied.
  ASSERT_EQ(chmod(tree.path("nodes").c_str(), 0744), 0);
  std::string err_path = tree.path("stderr.txt");
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    // Opened before the change of user, since nobody may not create files in a directory of mode
    // 0755. The descriptor stays usable afterwards.
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Root looks into anything: the program runs as nobody then.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    if (err >= 0) dup2(err, 2);
    execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "--list", tree.path("nodes").c_str(), static_cast<char*>(nullptr));
    // Codes 90 and 91 mark a child that never became the program, which the parent tells apart
    // from the program's own exit code 1.
    _exit(91);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_LT(WEXITSTATUS(status), 90) << "could not run as another user";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(tree.read("stderr.txt").find("cannot list " + tree.path("nodes") + ": Permission denied"),
            std::string::npos)
      << tree.read("stderr.txt");
  chmod(tree.path("nodes").c_str(), 0755);
  // The socket was never asked: let its server go.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, tree.path("nodes/node1.sock").c_str(), sizeof a.sun_path - 1);
  (void)!connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The hang-up ends the server's read loop at once, so the destructor's join is short.
  close(fd);
}

TEST(ConsoleAttach, SomethingThatIsNotASocketIsNamedForWhatItIs) {
  testing_tree::TempTree tree;
  tree.write("plain", "x");
  tree.mkdir("folder");
  ASSERT_EQ(mkfifo(tree.path("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    const char* said;
  };
  const Case cases[] = {
      {.name = "plain", .said = "it is a regular file, not a door's socket"},
      {.name = "folder", .said = "it is a directory, not a door's socket"},
      {.name = "fifo", .said = "it is a FIFO, not a door's socket"},
      {.name = "missing", .said = "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run = run_program("--attach " + tree.path(c.name), tree);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
  }
}

// A socket's refusal reaches the sysop's terminal as text to read.
TEST(ConsoleAttach, ARefusalIsShownVisibly) {
  testing_tree::TempTree tree;
  HostileSocket node(tree.path("node1.sock"), MSG_REFUSED, HOSTILE);
  int master = -1;
  fflush(stdout);
  // The child gets the pseudo-terminal as its controlling terminal and standard streams, so errors
  // and normal output both arrive at master.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "--attach", tree.path("node1.sock").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string shown;
  char buf[1024];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) break;
    ssize_t n = read(master, buf, sizeof buf);
    // On Linux, reading the master fails with EIO once the child's side is closed, so an error
    // here is the usual end of output.
    if (n <= 0) break;
    shown.append(buf, size_t(n));
  }
  int status = 0;
  // Waiting comes after the draining, as a child blocked on a full terminal buffer would never
  // exit.
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(shown.find("Node 1: ^[]0;owned^G^[[2J^?aa"), std::string::npos) << shown;
  // This covers all the output, so the program may not send escape sequences of its own before a
  // refusal either.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
}

sockaddr_un unix_address(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  return a;
}

// Connections to path that say nothing, as many as its queue takes at once.
std::vector<int> fill_queue(const std::string& path, size_t at_most = 64) {
  std::vector<int> queued;
  sockaddr_un a = unix_address(path);
  while (queued.size() < at_most) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      break;
    }
    queued.push_back(fd);
  }
  return queued;
}

// A socket at path whose door takes no connection, its queue full.
class FullSocket {
 public:
  explicit FullSocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = unix_address(path);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 0), 0);
    queued_ = fill_queue(path);
    EXPECT_FALSE(queued_.empty());
  }
  ~FullSocket() {
    for (int fd : queued_) close(fd);
    close(fd_);
  }

 private:
  int fd_ = -1;
  std::vector<int> queued_;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A node that has ended but left its socket, one that takes no connection,
// one that takes it and says nothing: none holds --list up for more than a
// second, and --attach says it does not answer.
TEST(ConsoleList, ANodeThatDoesNotAnswerIsSaidSoWithinASecond) {
  testing_tree::TempTree tree;
  tree.mkdir("nodes");
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = unix_address(tree.path("nodes/1.sock"));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(fd);  // an ended door's socket, left behind
  }
  FullSocket full(tree.path("nodes/2.sock"));
  int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a = unix_address(tree.path("nodes/3.sock"));
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(silent, 4), 0);

  Clock::time_point start = Clock::now();
  ProgramRun run = run_program("--list nodes", tree, 10);
  EXPECT_LT(seconds_since(start), 4.0);
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.output,
            "nodes/2.sock  (no answer: busy, or a program has its console)\n"
            "nodes/3.sock  (no answer: busy, or a program has its console)\n");

  start = Clock::now();
  run = run_program("--attach nodes/2.sock", tree, 15);
  EXPECT_LT(seconds_since(start), 8.0);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.errors, "tomehall: cannot attach to nodes/2.sock: the door does not answer\n");
  close(silent);
}

TEST(ConsoleList, AFolderWithoutNodesIsSaidSo) {
  testing_tree::TempTree tree;
  tree.mkdir("empty");
  tree.write("files/notes.txt", "not a node");
  for (const char* dir : {"empty", "files"}) {
    SCOPED_TRACE(dir);
    ProgramRun run = run_program(std::string("--list ") + dir, tree);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_EQ(run.output, std::string("No door is running in ") + dir + ": no node's console socket answers there.\n");
  }
}

// The demo board's remote node, its caller Ada, waiting for its caller on a
// line that waits (`line`, on port 0), its console on the socket n/1.
class WaitingNode {
 public:
  WaitingNode(const testing_tree::TempTree& tree, const std::string& line) : tree_(tree) {
    testing_demo::copy_demo(tree.path("board"));
    std::string drop = tree.read("board/remote/DOOR.SYS");
    size_t name = 0;
    for (int line_number = 1; line_number < 10; ++line_number) name = drop.find('\n', name) + 1;
    tree.write("board/remote/DOOR.SYS", drop.substr(0, name) + "Ada" + drop.substr(drop.find('\r', name)));
    tree.mkdir("n");
    fflush(stdout);
    pid_ = fork();
    if (pid_ == 0) {
      int err = open(tree.path("door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, 2);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      if (chdir(tree.path("board").c_str()) != 0) _exit(127);
      setenv("TOMEHALL_CONSOLE", ("socket:" + tree.path("n/1")).c_str(), 1);
      setenv("TOMEHALL_COM1", line.c_str(), 1);
      execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "REMOTE.CFG", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~WaitingNode() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The port the door says it waits on; 0 when it does not say so in time.
  int port() const {
    const std::string said = "127.0.0.1:";
    for (Clock::time_point start = Clock::now(); seconds_since(start) < 10;) {
      std::string err = tree_.read("door.err");
      size_t at = err.find(said);
      if (at != std::string::npos && err.find('\n', at) != std::string::npos) return std::atoi(err.c_str() + at + said.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
  }

 private:
  const testing_tree::TempTree& tree_;
  pid_t pid_ = -1;
};

// One message from fd within timeout_ms.
bool read_one(int fd, Message* m, MessageReader* reader, int timeout_ms) {
  for (;;) {
    if (reader->next(m) == MessageReader::Result::message) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t n = recv(fd, reader->space(), reader->room(), 0);
    if (n <= 0) return false;
    reader->commit(size_t(n));
  }
}

struct WaitingLine {
  const char* setting;
  const char* listed;  // what the node is listed as, before its port
  const char* after_port;
};

const WaitingLine WAITING_LINES[] = {
    {.setting = "tcp-listen:127.0.0.1:0", .listed = "waiting for a caller on 127.0.0.1:", .after_port = ")"},
    {.setting = "ws-listen:127.0.0.1:0", .listed = "waiting for a caller's page on ws://127.0.0.1:", .after_port = "/)"},
};

void PrintTo(const WaitingLine& w, std::ostream* out) { *out << w.setting; }

class WaitingDoor : public ::testing::TestWithParam<WaitingLine> {};

// While the door waits for its caller its console answers: the node is
// listed as waiting, with its line, also when connections that say nothing
// fill the socket's queue; and a sysop may attach.
TEST_P(WaitingDoor, ItsConsoleAnswersWithItsLine) {
  const WaitingLine& w = GetParam();
  testing_tree::TempTree tree;
  WaitingNode node(tree, w.setting);
  int port = node.port();
  ASSERT_GT(port, 0) << tree.read("door.err");
  std::vector<int> idle = fill_queue(tree.path("n/1"), 16);

  Clock::time_point start = Clock::now();
  ProgramRun run = run_program("--list n", tree, 10);
  EXPECT_LT(seconds_since(start), 4.0);
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.output, "n/1  Node 1: Ada (" + std::string(w.listed) + std::to_string(port) + w.after_port + "\n");
  for (int fd : idle) close(fd);

  int sysop = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{.tv_sec = 5, .tv_usec = 0};  // a door that takes nobody fails the test, not hangs it
  setsockopt(sysop, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_un a = unix_address(tree.path("n/1"));
  ASSERT_EQ(connect(sysop, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_TRUE(send_hello(sysop, PURPOSE_ATTACH, -1));
  MessageReader reader(TERMINAL_MAX_BODY);
  Message m;
  ASSERT_TRUE(read_one(sysop, &m, &reader, 5000));
  EXPECT_EQ(m.kind, MSG_WELCOME);
  close(sysop);
}

INSTANTIATE_TEST_SUITE_P(Lines, WaitingDoor, ::testing::ValuesIn(WAITING_LINES),
                         [](const auto& info) { return std::string(info.index == 0 ? "tcp_listen" : "ws_listen"); });

// Once the caller is there the node is listed with its caller, no longer as
// waiting.
TEST(ConsoleList, ANodeWhoseCallerCameIsNoLongerWaiting) {
  testing_tree::TempTree tree;
  WaitingNode node(tree, "tcp-listen:127.0.0.1:0");
  int port = node.port();
  ASSERT_GT(port, 0) << tree.read("door.err");
  int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  std::string listed;
  for (Clock::time_point start = Clock::now(); seconds_since(start) < 10; std::this_thread::sleep_for(std::chrono::milliseconds(50))) {
    listed = run_program("--list n", tree, 10).output;
    if (listed.find("waiting") == std::string::npos) break;
  }
  EXPECT_EQ(listed.rfind("n/1  Node 1: Ada", 0), 0u) << listed;
  EXPECT_EQ(listed.find("waiting"), std::string::npos) << listed;
  close(caller);
}

}  // namespace
