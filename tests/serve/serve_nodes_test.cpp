// The door server's nodes with scripted telnet callers: each caller a door
// of its own, a caller turned away told why, a node freed when its door
// ends however it ends, and nodes that outlive a killed server.
#include <gtest/gtest.h>

#include <memory>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

// Code page 437 spares each scripted caller the asking of its terminal.
const std::string PUBLIC_TELNET = "listen telnet 127.0.0.1:0 public minutes=30 charset=cp437\n";

// A caller on the server's telnet port, served up to the welcome screen.
std::unique_ptr<Caller> served_caller(int port) {
  auto c = std::make_unique<Caller>();
  if (!c->dial(port)) return nullptr;
  c->send(REFUSE_SIZE_AND_TYPE);
  if (c->wait_for("Press [Any Key] To Continue") == std::string::npos) return nullptr;
  return c;
}

TEST(ServeNodes, FourNodesThenAFifthCallerIsToldBusyAndAHangUpFreesANode) {
  ServeBoard board(4, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("telnet");
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(served_caller(port));
    ASSERT_NE(callers.back(), nullptr) << "caller " << i + 1 << "\n" << board.messages();
  }
  // Each node's drop file names the caller, the server and the listener's minutes.
  EXPECT_EQ(read_file(board.dir() + "/nodes/4/DOOR32.SYS"),
            "2\r\n3\r\n38400\r\nThe Test Hall\r\n1\r\nGuest\r\nGuest\r\n10\r\n30\r\n1\r\n4\r\n");

  Caller fifth;
  ASSERT_TRUE(fifth.dial(port));
  fifth.send(REFUSE_SIZE_AND_TYPE);
  EXPECT_NE(fifth.wait_for("All nodes are busy; please call again soon.\r\nSTATUS: BUSY\r\n"), std::string::npos)
      << fifth.received();
  EXPECT_TRUE(fifth.wait_closed());
  fifth.hang_up();
  EXPECT_NE(board.log_line({"listener=telnet 127.0.0.1:" + std::to_string(port), "board=-", "caller=\"Guest\"",
                            "node=-", "exit=BUSY"}),
            "")
      << board.log();

  // The second caller hangs up: the door ends as on a lost carrier, and the
  // next caller gets its node.
  callers[1]->hang_up();
  std::string ended = board.log_line({"node=2", "exit=157"});
  EXPECT_NE(ended, "") << board.log();
  EXPECT_NE(ended.find("address=127.0.0.1:"), std::string::npos) << ended;
  EXPECT_NE(ended.find(" seconds="), std::string::npos) << ended;
  auto again = served_caller(port);
  ASSERT_NE(again, nullptr) << board.log();
  EXPECT_EQ(read_file(board.dir() + "/nodes/2/DOOR32.SYS").substr(0, 3), "2\r\n");
  EXPECT_EQ(board.doors().size(), 4u);
}

// More callers at once than the server negotiates with (64): the rest wait
// their turn, and every one gets a node.
TEST(ServeNodes, ABurstOfCallersBeyondThoseNegotiatedWithAllGetNodes) {
  ServeBoard board(100, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("telnet");
  std::vector<std::unique_ptr<Caller>> callers;
  for (int i = 0; i < 100; ++i) {
    callers.push_back(std::make_unique<Caller>());
    ASSERT_TRUE(callers.back()->dial(port));
    callers.back()->send(REFUSE_SIZE_AND_TYPE);
  }
  for (size_t i = 0; i < callers.size(); ++i)
    EXPECT_NE(callers[i]->wait_for("Press [Any Key] To Continue"), std::string::npos)
        << "caller " << i + 1 << ": " << callers[i]->received();
  EXPECT_EQ(board.log().find("exit=BUSY"), std::string::npos) << board.log();
}

// While the server cannot take them, callers are held in its listener's
// queue, as many as the system lets a queue hold (up to 500 here), where a
// short queue left the rest to try again a second later.
TEST(ServeNodes, CallersQueueForAServerThatCannotTakeThemYet) {
  ServeBoard board(4, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("telnet");
  size_t queue = std::min<size_t>(500, size_t(std::atol(read_file("/proc/sys/net/core/somaxconn").c_str())));
  ASSERT_EQ(::kill(board.pid(), SIGSTOP), 0);
  std::vector<pollfd> dialled;
  for (size_t i = 0; i < queue; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    dialled.push_back({fd, POLLOUT, 0});
  }
  // Under the second after which a dropped connection is tried again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::poll(dialled.data(), dialled.size(), 0);
  size_t connected = 0;
  for (pollfd& p : dialled) {
    int error = 1;
    socklen_t len = sizeof error;
    connected += (p.revents & POLLOUT) && ::getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    ::close(p.fd);
  }
  ::kill(board.pid(), SIGCONT);
  EXPECT_EQ(connected, queue);
  // The callers that hung up are let go; the next is served.
  EXPECT_NE(served_caller(port), nullptr) << board.messages();
}

TEST(ServeNodes, AKilledDoorClosesItsConnectionAndFreesItsNode) {
  ServeBoard board(1, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("telnet");
  auto first = served_caller(port);
  ASSERT_NE(first, nullptr) << board.messages();
  std::vector<pid_t> doors = board.doors();
  ASSERT_EQ(doors.size(), 1u);
  ::kill(doors[0], SIGKILL);
  EXPECT_TRUE(first->wait_closed());
  EXPECT_NE(board.log_line({"node=1", "exit=signal-9"}), "") << board.log();
  auto second = served_caller(port);
  ASSERT_NE(second, nullptr) << board.log();
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/nodes/2"));
}

TEST(ServeNodes, AKilledServerLeavesItsNodesServingAndAServerStartedAgainSeesThemTaken) {
  ServeBoard board(1, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  auto first = served_caller(board.port("telnet"));
  ASSERT_NE(first, nullptr) << board.messages();
  ASSERT_EQ(board.stop(SIGKILL), 128 + SIGKILL);

  // The caller reads on.
  size_t mark = first->received().size();
  first->send("\r");
  EXPECT_NE(first->wait_for("[Q]uit, [#] of choice", mark), std::string::npos) << first->received();

  ASSERT_TRUE(board.start()) << board.messages() << board.log();
  int port = board.port("telnet");
  Caller second;
  ASSERT_TRUE(second.dial(port));
  second.send(REFUSE_SIZE_AND_TYPE);
  EXPECT_NE(second.wait_for("STATUS: BUSY"), std::string::npos) << second.received();

  // Once the first caller has gone, the node is free again.
  first->hang_up();
  std::unique_ptr<Caller> third;
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (!third && Clock::now() < deadline) {
    auto c = std::make_unique<Caller>();
    ASSERT_TRUE(c->dial(port));
    c->send(REFUSE_SIZE_AND_TYPE);
    if (c->wait_for("Press [Any Key] To Continue", 0, 3000) != std::string::npos) third = std::move(c);
  }
  EXPECT_NE(third, nullptr) << board.log();
}

TEST(ServeNodes, AStoppedServerEndsItsDoorsAsAHangUpDoes) {
  ServeBoard board(2, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  auto caller = served_caller(board.port("telnet"));
  ASSERT_NE(caller, nullptr) << board.messages();
  EXPECT_EQ(board.stop(SIGTERM), 0);
  EXPECT_TRUE(caller->wait_closed());
  EXPECT_NE(board.log_line({"node=1", "exit=157"}), "") << board.log();
  EXPECT_FALSE(std::filesystem::exists(board.dir() + "/nodes/1.sock"));
}

TEST(ServeNodes, ADisabledListenerTellsEachCallerSo) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public disabled\n");
  ASSERT_TRUE(board.start()) << board.messages();
  Caller caller;
  ASSERT_TRUE(caller.dial(board.port("telnet")));
  caller.send(REFUSE_SIZE_AND_TYPE);
  EXPECT_NE(caller.wait_for("This door is closed for now; please call again later.\r\nSTATUS: DISABLED\r\n"),
            std::string::npos)
      << caller.received();
  EXPECT_TRUE(caller.wait_closed());
  caller.hang_up();
  EXPECT_NE(board.log_line({"exit=DISABLED"}), "") << board.log();
}

// A client that speaks no telnet still gets a node once the negotiation's
// wait is over.
TEST(ServeNodes, ACallerThatSaysNothingIsServedAfterTheNegotiationsWait) {
  ServeBoard board(1, PUBLIC_TELNET);
  ASSERT_TRUE(board.start()) << board.messages();
  Caller caller;
  ASSERT_TRUE(caller.dial(board.port("telnet")));
  EXPECT_NE(caller.wait_for("Press [Any Key] To Continue"), std::string::npos) << caller.received();
}

// What a caller types while the server negotiates is the door's, in order:
// the caller is seated at its first key with what the negotiation told so far.
TEST(ServeNodes, KeysTypedDuringTheNegotiationReachTheDoor) {
  struct Case {
    const char* what;
    std::string sent;  // at once, on connecting
  };
  for (const Case& c : {Case{.what = "keys alone", .sent = "2\r"},
                        Case{.what = "the answers, then keys", .sent = REFUSE_SIZE_AND_TYPE + "2\r"},
                        Case{.what = "keys between the answers", .sent = "\xff\xfc\x1f" "2\r" "\xff\xfc\x18"},
                        Case{.what = "a doubled 0xFF first", .sent = "\xff\xff" "2\r"}}) {
    ServeBoard board(1, PUBLIC_TELNET);
    // No welcome screen: its any-key prompt drops what was typed ahead.
    for (const char* screen : {"/board/WELCOME", "/board/WELCOMEG"}) std::filesystem::remove(board.dir() + screen);
    ASSERT_TRUE(board.start()) << board.messages();
    Caller caller;
    ASSERT_TRUE(caller.dial(board.port("telnet")));
    caller.send(c.sent);
    EXPECT_NE(caller.wait_for("Essays for long evenings, written by the light"), std::string::npos)
        << c.what << ": " << caller.received() << board.messages();
  }
}

}  // namespace

namespace {

// A rotated log: SIGHUP opens the file again, and the next line goes there.
TEST(ServeNodes, SighupOpensTheLogAgain) {
  ServeBoard board(1, PUBLIC_TELNET + "log connections.log\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("telnet");
  std::string log = board.dir() + "/connections.log";
  auto first = served_caller(port);
  ASSERT_NE(first, nullptr);
  first->hang_up();
  for (int i = 0; i < 500 && read_file(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(read_file(log).find("exit=157"), std::string::npos) << read_file(log);
  std::filesystem::rename(log, log + ".1");
  ::kill(board.pid(), SIGHUP);
  std::unique_ptr<Caller> second;
  for (int i = 0; i < 100 && !second; ++i) second = served_caller(port);  // the node is free again soon
  ASSERT_NE(second, nullptr);
  second->hang_up();
  for (int i = 0; i < 500 && read_file(log).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(read_file(log).find("exit=157"), std::string::npos) << read_file(log);
  EXPECT_EQ(read_file(log + ".1").find("\n", read_file(log + ".1").find("\n") + 1), std::string::npos)
      << "one line in the old file: " << read_file(log + ".1");
}

}  // namespace
