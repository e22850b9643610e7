// tomehall node, the launcher a socket service with Accept=yes starts for
// each connection: the caller's socket on standard input and output, the
// first free node taken by its lock, telnet negotiated, the drop file
// written and the door exec'd in the launcher's place, so the lock is held
// as long as that door runs. Nothing from the environment moves the door's
// line, console or program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/sysop_peers.h"
#include "host/line/telnet.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// The caller's end of a loopback connection, a telnet client that answers
// the launcher's negotiation (it tells neither window size nor type).
class TelnetClient {
 public:
  // `service` is the end the socket service hands the launcher: a TCP
  // connection's, or with `local` a local socket's, whose peer has no address.
  explicit TelnetClient(bool local = false) {
    if (local) {
      int sv[2];
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
      fd_ = sv[0];
      service = sv[1];
      return;
    }
    uint16_t port = 0;
    int listener = listen_on_loopback(&port);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    service = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &len);
    address = "127.0.0.1:" + std::to_string(ntohs(mine.sin_port));
  }
  ~TelnetClient() {
    hang_up();
    if (service >= 0) ::close(service);
  }
  void hang_up() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The service's end is the launcher's now.
  void handed_over() {
    ::close(service);
    service = -1;
  }

  bool wait_for(const std::string& want, int timeout_ms = WAIT_MS) {
    return testing_wait::read_until(
        closed ? -1 : fd_, [&] { return text.find(want) != std::string::npos; },
        [this](const char* bytes, size_t n) {
          raw.append(bytes, n);
          std::vector<uint8_t> decoded, answers;
          codec_.decode(reinterpret_cast<const uint8_t*>(bytes), n, decoded, answers);
          data.append(decoded.begin(), decoded.end());
          plain_.take(reinterpret_cast<const char*>(decoded.data()), decoded.size(), &text);
          ::send(fd_, answers.data(), answers.size(), MSG_NOSIGNAL);
        },
        timeout_ms, &closed);
  }
  bool wait_closed(int timeout_ms = WAIT_MS) {
    wait_for("\x01never\x01", timeout_ms);
    return closed;
  }
  void send(const std::string& s) {
    std::vector<uint8_t> out;
    codec_.encode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out);
    ::send(fd_, out.data(), out.size(), MSG_NOSIGNAL);
  }
  // Bytes as they go on the wire, telnet's commands and all.
  void send_wire(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

  int service = -1;
  std::string address;  // the caller's own, as the service's peer
  std::string raw;      // as on the wire
  std::string data;     // telnet's commands taken out
  std::string text;     // and the escape sequences
  bool closed = false;

 private:
  testing_text::TextWithoutSequences plain_;
  int fd_ = -1;
  host::TelnetCodec codec_;
};

// The demo board in board/ of a folder of its own; the launchers run in
// that folder, their messages in node.err there.
class NodeBoard {
 public:
  NodeBoard() {
    char tmpl[] = "/tmp/tomehall-node-XXXXXX";
    dir = mkdtemp(tmpl);
    fs::copy(fs::path(TOMEHALL_SOURCE_DIR) / "demo", dir + "/board", fs::copy_options::recursive);
    fs::remove_all(dir + "/board/nodes");
  }
  ~NodeBoard() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    run("rm -rf " + shell_quote(dir));
  }

  // Starts `tomehall node ARGS` on `line` (descriptors 0 and 1) with `env`
  // added to the test's environment.
  pid_t launch(int line, const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    pid_t pid = fork();
    if (pid == 0) {
      int err = ::open((dir + "/node.err").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(line, 0);
      dup2(line, 1);
      dup2(err, 2);
      if (chdir(dir.c_str()) != 0) _exit(126);
      unsetenv("TOMEHALL_CLOCK");
      unsetenv("COMSPEC");
      for (const std::string& e : env) putenv(strdup(e.c_str()));
      std::vector<char*> argv = {const_cast<char*>(TOMEHALL_BINARY), const_cast<char*>("node")};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(TOMEHALL_BINARY, argv.data());
      _exit(127);
    }
    pids_.push_back(pid);
    return pid;
  }
  // The launcher's (and then its door's) exit code, or -1 when it did not
  // end within the wait.
  int wait_exit(pid_t pid, int timeout_ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(pids_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string messages() const { return read_file(dir + "/node.err"); }
  // True when nobody holds the node's lock.
  bool node_free(int node) const {
    int fd = ::open((dir + "/board/nodes/" + std::to_string(node) + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }

  std::string dir;

 private:
  std::vector<pid_t> pids_;
};

TEST(NodeLauncher, BecomesTheDoorOnTheFirstFreeNodeAndItsLockGoesWithTheDoor) {
  NodeBoard board;
  TelnetClient caller;
  pid_t pid = board.launch(caller.service, {"board/REMOTE.CFG"});
  caller.handed_over();

  // The launcher opens the negotiation as a board does: echo, suppress go-ahead.
  ASSERT_TRUE(caller.wait_for("Press [Any Key] To Continue")) << caller.text << board.messages();
  EXPECT_EQ(caller.raw.rfind("\xff\xfb\x01\xff\xfb\x03", 0), 0u) << caller.raw.substr(0, 12);
  EXPECT_NE(board.messages().find("tomehall node: node 1 for the caller at " + caller.address + " (Guest)\n"),
            std::string::npos)
      << board.messages();
  // DOOR32.SYS of the node: telnet on descriptor 0, the board's name from
  // the door's configuration, a guest with ANSI, node 1.
  EXPECT_EQ(split_lines(read_file(board.dir + "/board/nodes/1/DOOR32.SYS"), "\r\n"),
            (std::vector<std::string>{"2", "0", "38400", "The Tome Hall Demo Board", "1", "Guest", "Guest", "10", "60",
                                      "1", "1"}));
  // The launcher's process is the door now, with the node's drop file and console.
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline, "tomehall" + std::string(1, '\0') + board.dir + "/board/REMOTE.CFG" + std::string(1, '\0') +
                         board.dir + "/board/nodes/1/DOOR32.SYS" + std::string(1, '\0'));
  EXPECT_FALSE(board.node_free(1));
  std::string list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(board.dir + "/board/nodes"));
  EXPECT_NE(list.find("Guest"), std::string::npos) << list;

  caller.send("\r");
  ASSERT_TRUE(caller.wait_for("[Q]uit, [#] of choice")) << caller.text;
  caller.send("Q\r");
  ASSERT_TRUE(caller.wait_for("Thank you for visiting")) << caller.text;
  caller.send("\r");
  ASSERT_TRUE(caller.wait_for("Returning to The Tome Hall Demo Board")) << caller.text;
  EXPECT_EQ(board.wait_exit(pid), 0) << board.messages();
  EXPECT_TRUE(board.node_free(1));
}

TEST(NodeLauncher, ACallerWhenEveryNodeIsBusyIsToldAndTheNodeIsFreeOnceItsDoorEnds) {
  NodeBoard board;
  const std::vector<std::string> args = {"--node-count", "2", "board/REMOTE.CFG"};
  std::vector<std::unique_ptr<TelnetClient>> callers;
  std::vector<pid_t> doors;
  for (int node = 1; node <= 2; ++node) {
    callers.push_back(std::make_unique<TelnetClient>());
    doors.push_back(board.launch(callers.back()->service, args));
    callers.back()->handed_over();
    ASSERT_TRUE(callers.back()->wait_for("Press [Any Key]")) << callers.back()->text << board.messages();
    EXPECT_NE(board.messages().find("node " + std::to_string(node) + " for the caller at " + callers.back()->address),
              std::string::npos)
        << board.messages();
  }

  TelnetClient third;
  pid_t turned = board.launch(third.service, args);
  third.handed_over();
  ASSERT_TRUE(third.wait_for("All nodes are busy; please call again soon.\r\n")) << third.text;
  EXPECT_TRUE(third.wait_closed());
  EXPECT_EQ(board.wait_exit(turned), 0);
  EXPECT_NE(board.messages().find("tomehall node: all 2 nodes are busy: the caller at " + third.address +
                                  " was turned away\n"),
            std::string::npos)
      << board.messages();

  // The first caller hangs up: that door ends as on a lost carrier, and its
  // node is the next caller's.
  callers[0]->hang_up();
  EXPECT_EQ(board.wait_exit(doors[0]), 157);
  EXPECT_TRUE(board.node_free(1));
  EXPECT_FALSE(board.node_free(2));
  TelnetClient fourth;
  board.launch(fourth.service, args);
  fourth.handed_over();
  ASSERT_TRUE(fourth.wait_for("Press [Any Key]")) << fourth.text << board.messages();
  EXPECT_NE(board.messages().find("node 1 for the caller at " + fourth.address), std::string::npos)
      << board.messages();
}

TEST(NodeLauncher, ACallerWhoHangsUpBeforeTheDoorStartsEndsItAsALostCarrier) {
  NodeBoard board;
  TelnetClient caller;
  caller.hang_up();
  pid_t pid = board.launch(caller.service, {"board/REMOTE.CFG"});
  caller.handed_over();
  EXPECT_EQ(board.wait_exit(pid), 157);
  EXPECT_NE(board.messages().find("tomehall node: the caller at " + caller.address + " left before the door started\n"),
            std::string::npos)
      << board.messages();
  EXPECT_TRUE(board.node_free(1));
}

// What a caller types while the launcher negotiates is the door's, in order:
// the door starts at the caller's first key with what the negotiation told
// so far.
TEST(NodeLauncher, KeysTypedDuringTheNegotiationReachTheDoor) {
  struct Case {
    const char* what;
    std::string sent;  // at once, on connecting
  };
  for (const Case& c : {Case{.what = "keys alone", .sent = "2\r"},
                        Case{.what = "the answers, then keys", .sent = "\xff\xfc\x1f\xff\xfc\x18" "2\r"},
                        Case{.what = "keys between the answers", .sent = "\xff\xfc\x1f" "2\r" "\xff\xfc\x18"},
                        Case{.what = "a doubled 0xFF first", .sent = "\xff\xff" "2\r"}}) {
    NodeBoard board;
    // No welcome screen: its any-key prompt drops what was typed ahead.
    for (const char* screen : {"/board/WELCOME", "/board/WELCOMEG"}) fs::remove(board.dir + screen);
    TelnetClient caller;
    caller.send_wire(c.sent);
    board.launch(caller.service, {"board/REMOTE.CFG"});
    caller.handed_over();
    EXPECT_TRUE(caller.wait_for("Essays for long evenings, written by the light"))
        << c.what << ": " << caller.text << board.messages();
  }
}

// The drop file as the door's own reader takes it (tomehall check's notes),
// and the door serving the caller as it says.
TEST(NodeLauncher, WritesTheDropFileOfItsKindWithTheCallersDetails) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* file;
    std::vector<std::string> notes;  // of tomehall check
    bool ansi;
  } cases[] = {
      {.what = "DOOR32.SYS, the board's details",
       .options = {"--bbs", "Harbour Lights", "--name", "Ada Lovelace", "--alias", "Ada", "--security", "50",
                   "--minutes", "30"},
       .file = "DOOR32.SYS",
       .notes = {"DOOR32.SYS:1: note: comm type: 2 (telnet)", "DOOR32.SYS:2: note: comm handle: 0",
                 "DOOR32.SYS:6: note: caller: 'Ada Lovelace'", "DOOR32.SYS:8: note: security level: 50",
                 "DOOR32.SYS:9: note: minutes left: 30", "DOOR32.SYS:10: note: emulation: ANSI",
                 "DOOR32.SYS:11: note: node: 1"},
       .ansi = true},
      {.what = "DOOR.SYS for a caller without ANSI",
       .options = {"--drop", "door", "--name", "Ada Lovelace", "--security", "50", "--minutes", "30", "--ascii"},
       .file = "DOOR.SYS",
       .notes = {"DOOR.SYS:1: note: port: COM1", "DOOR.SYS:4: note: node: 1", "DOOR.SYS:10: note: caller: 'Ada Lovelace'",
                 "DOOR.SYS:11: note: city: '127.0.0.1'", "DOOR.SYS:15: note: security level: 50",
                 "DOOR.SYS:19: note: minutes left: 30", "DOOR.SYS:20: note: graphics: no ANSI",
                 "DOOR.SYS:21: note: screen length: 24"},
       .ansi = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeBoard board;
    TelnetClient caller;
    std::vector<std::string> args = c.options;
    args.push_back("board/REMOTE.CFG");
    pid_t pid = board.launch(caller.service, args);
    caller.handed_over();
    ASSERT_TRUE(caller.wait_for("Press [Any Key] To Continue")) << caller.text << board.messages();
    // Without ANSI the door clears with a form feed and sends no sequence.
    EXPECT_EQ(caller.data.find("\x1b[") == std::string::npos, !c.ansi) << caller.data;
    std::string drop = "board/nodes/1/" + std::string(c.file);
    std::string notes = run("cd " + shell_quote(board.dir) + " && " + shell_quote(TOMEHALL_BINARY) +
                            " check board/REMOTE.CFG " + drop + " 2>&1");
    for (const std::string& note : c.notes) EXPECT_NE(notes.find(note), std::string::npos) << note << "\n" << notes;
    EXPECT_EQ(notes.find(drop + ":" + std::to_string(0)), std::string::npos);
    caller.hang_up();
    EXPECT_EQ(board.wait_exit(pid), 157);
  }
}

// The environment the launcher is given names another line, another console
// and another door on PATH, and claims an address: the door is this program
// on descriptor 0 with the node's console all the same, and a claimed
// address is taken only when it reads as one.
TEST(NodeLauncher, TheEnvironmentMovesNeitherTheDoorNorItsLineNorItsConsole) {
  struct Case {
    const char* what;
    std::string remote_addr, remote_port;
    std::string said;  // in the launcher's message and the door's trace
  } cases[] = {
      {.what = "an address the socket service names", .remote_addr = "192.0.2.7", .remote_port = "4242",
       .said = "the caller at 192.0.2.7:4242"},
      {.what = "an IPv6 address", .remote_addr = "2001:db8::7", .remote_port = "23",
       .said = "the caller at [2001:db8::7]:23"},
      {.what = "a path for an address", .remote_addr = "../../etc/passwd", .remote_port = "23",
       .said = "a caller at an unknown address"},
      {.what = "more options for the line", .remote_addr = "192.0.2.7,term=x,peer=1.2.3.4", .remote_port = "23",
       .said = "a caller at an unknown address"},
      {.what = "a port that is none", .remote_addr = "192.0.2.7", .remote_port = "23;reboot",
       .said = "a caller at an unknown address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeBoard board;
    // A door of the environment's choosing on PATH, which would leave a mark.
    fs::create_directory(board.dir + "/bin");
    write_file(board.dir + "/bin/tomehall", "#!/bin/sh\ntouch " + shell_quote(board.dir + "/wrong-door") + "\n");
    fs::permissions(board.dir + "/bin/tomehall", fs::perms::owner_all);
    // The socket service's end is a local socket: its peer has no address.
    TelnetClient caller(true);
    pid_t pid = board.launch(
        caller.service, {"board/REMOTE.CFG"},
        {"PATH=" + board.dir + "/bin:/usr/bin:/bin", "TOMEHALL_COM1=tcp-listen:127.0.0.1:0,telnet",
         "TOMEHALL_COM2=stdio", "TOMEHALL_CONSOLE=socket:" + board.dir + "/elsewhere.sock",
         "TOMEHALL_TRACE=" + board.dir + "/trace", "REMOTE_ADDR=" + c.remote_addr, "REMOTE_PORT=" + c.remote_port});
    caller.handed_over();
    EXPECT_TRUE(caller.wait_for("Press [Any Key]")) << caller.text << board.messages();
    EXPECT_NE(board.messages().find("node 1 for " + c.said + " (Guest)"), std::string::npos) << board.messages();
    EXPECT_TRUE(fs::exists(board.dir + "/board/nodes/1.sock"));
    EXPECT_FALSE(fs::exists(board.dir + "/elsewhere.sock"));
    EXPECT_FALSE(fs::exists(board.dir + "/wrong-door"));
    std::string trace = read_file(board.dir + "/trace");
    EXPECT_NE(trace.find("COM1: line setting fd:0,telnet,detect"), std::string::npos) << trace;
    bool addressed = c.said.find("unknown") == std::string::npos;
    EXPECT_EQ(trace.find("caller at " + c.said.substr(std::strlen("the caller at "))) != std::string::npos,
              addressed)
        << trace;
    EXPECT_EQ(trace.find("COM2"), std::string::npos) << trace;
    caller.hang_up();
    EXPECT_EQ(board.wait_exit(pid), 157);
  }
}

TEST(NodeLauncher, RefusesACommandLineThatIsNoLaunchersAndTakesNoNode) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
    bool terminal = false;  // standard input a terminal, not a connection
  } cases[] = {
      {.args = {}, .said = "no configuration file named"},
      {.args = {"--node-count", "0", "board/REMOTE.CFG"}, .said = "--node-count 0: not a number from 1 to 4096"},
      {.args = {"--drop", "door64", "board/REMOTE.CFG"}, .said = "--drop door64: not door32 or door"},
      {.args = {"--name", "Ada\r\nCOM0:", "board/REMOTE.CFG"}, .said = "--name Ada"},
      {.args = {"--charset", "latin1", "board/REMOTE.CFG"}, .said = "--charset latin1: not detect, utf8 or cp437"},
      {.args = {"--minutes", "board/REMOTE.CFG"}, .said = "--minutes board/REMOTE.CFG: not a number"},
      {.args = {"--sysop", "board/REMOTE.CFG"}, .said = "--sysop is not an option of tomehall node"},
      {.args = {"board/NOWHERE.CFG"}, .said = "cannot read the door's configuration board/NOWHERE.CFG"},
      {.args = {"board/REMOTE.CFG"}, .said = "standard input is a terminal", .terminal = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    NodeBoard board;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (c.terminal) {
      int pty = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(pty, 0);
      ASSERT_EQ(::grantpt(pty), 0);
      ASSERT_EQ(::unlockpt(pty), 0);
      ::close(sv[1]);
      sv[1] = ::open(::ptsname(pty), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ::close(sv[0]);
      sv[0] = pty;
    }
    pid_t pid = board.launch(sv[1], c.args);
    ::close(sv[1]);
    EXPECT_EQ(board.wait_exit(pid), 1);
    EXPECT_NE(board.messages().find(std::string("tomehall node: ") + c.said), std::string::npos) << board.messages();
    EXPECT_FALSE(fs::exists(board.dir + "/board/nodes"));
    ::close(sv[0]);
  }
}

// A stock telnet in tmux calls through systemd's own launcher of a program
// per connection, as a socket unit with Accept=yes starts one.
TEST(NodeLauncher, AStockTelnetReachesTheMenuThroughSocketActivation) {
  for (const char* program : {"tmux", "telnet", "systemd-socket-activate"})
    if (run(std::string("command -v ") + program).empty()) GTEST_SKIP() << program << " is not installed";
  NodeBoard board;
  std::string listen = "127.0.0.1:" + std::to_string(free_port());
  EndedWithScope end{socket_activate(board.dir,
                                     {"-l", listen, "--accept", "--inetd", TOMEHALL_BINARY, "node", "--nodes", "nodes",
                                      "board/REMOTE.CFG"},
                                     "node.err")};
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (board.messages().find("Listening on") == std::string::npos && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

  Terminal term;
  ASSERT_TRUE(term.start("telnet " + listen.substr(0, listen.find(':')) + " " + listen.substr(listen.find(':') + 1)));
  ASSERT_TRUE(term.wait_screen("Press [Any Key] To Continue")) << term.screen() << board.messages();
  // The window size the client told came through to the door's node.
  std::string list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(board.dir + "/nodes"));
  EXPECT_NE(list.find("80x25"), std::string::npos) << list;
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("[Q]uit, [#] of choice")) << term.screen();
  term.keys("Q Enter");
  ASSERT_TRUE(term.wait_screen("Thank you for visiting")) << term.screen();
  term.keys("Enter");
  ASSERT_TRUE(term.wait_screen("Returning to The Tome Hall Demo Board")) << term.screen();
  EXPECT_NE(board.messages().find("tomehall node: node 1 for the caller at 127.0.0.1:"), std::string::npos)
      << board.messages();
}

}  // namespace
