// tomehall --list and --attach against what may lie in a node directory:
// sockets that answer with escape sequences or at length, files that are not
// sockets, a directory the sysop may not look into. The built program runs
// as the sysop would run it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/console/console.h"
#include "host/console/console_protocol.h"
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

struct ProgramRun {
  int code = -1;
  std::string out, err;
};

// The program with these arguments, standard output and error apart.
ProgramRun run_program(const std::string& arguments, const testing_tree::TempTree& tree) {
  std::string err_path = tree.path("stderr.txt");
  // A program that hangs is killed after 30 seconds, and timeout's own exit code then fails the
  // checks. The arguments go to the shell unquoted, so callers may pass several words.
  std::string command = "timeout 30 '" TOMEHALL_BINARY "' " + arguments + " 2>'" + err_path + "' </dev/null";
  testing_command::CommandRun ran = testing_command::run_command(command);
  ProgramRun run{ran.exit_code, ran.output, ""};
  run.err = tree.read("stderr.txt");
  return run;
}

// The run of a's is a separate string because 'a' is a hex digit: written in the same literal, it
// would be taken into the \x7f escape.
const std::string HOSTILE = "Node 1: \x1b]0;owned\x07\x1b[2J\x7f" + std::string(200, 'a');

TEST(ConsoleList, AnswersAreShownVisiblyAndCutToALine) {
  testing_tree::TempTree tree;
  tree.mkdir("nodes");
  ProgramRun run;
  {
    // The inner scope joins the server before the checks start.
    HostileSocket node(tree.path("nodes/node1.sock"), MSG_NODE, HOSTILE);
    run = run_program("--list " + tree.path("nodes"), tree);
  }
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  Node 1: ^[]0;owned^G^[[2J^?aaa"), std::string::npos) << run.out;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  // The indent, the name and the escapes spelled with carets take 29 columns, so 48 a's and the
  // three dots fill the 80.
  EXPECT_EQ(run.out.size(), 81u) << run.out;  // eighty columns, then the line end
  EXPECT_EQ(run.out.substr(run.out.size() - 4), "...\n");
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
  // Opening a FIFO for reading blocks while it has no writer, so a program that simply opened this
  // one would hang until the timeout.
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
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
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

}  // namespace
