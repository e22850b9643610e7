// Boards calling over rlogin: the server user names the board and its
// caller ([TAG]name), the client user carries the board's secret; Debian's
// rlogin client in a tmux pane, and scripted boards.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

const std::string SECRET = "a-shared-secret-of-boards";

std::string boards(int quota) {
  return "listen rlogin 127.0.0.1:0 charset=cp437\n"
         "board ACME\n"
         "  name Acme Hall\n"
         "  quota " + std::to_string(quota) + "\n"
         "  secret-file acme.secret\n";
}

void write_secret(const ServeBoard& board) {
  write_file(board.dir() + "/acme.secret", SECRET + "\n");
  ::chmod((board.dir() + "/acme.secret").c_str(), 0600);
}

// rlogin takes its client user from the password database: a wrapped one
// names this user `local_name`.
std::string rlogin_as(const ServeBoard& board, const std::string& local_name, const std::string& user) {
  std::string passwd = board.dir() + "/passwd." + local_name, group = board.dir() + "/group";
  write_file(passwd, local_name + ":x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) + "::/tmp:/bin/sh\n");
  write_file(group, "board:x:" + std::to_string(getgid()) + ":\n");
  return "env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD=" + shell_quote(passwd) +
         " NSS_WRAPPER_GROUP=" + shell_quote(group) + " rlogin -p " + std::to_string(board.port("rlogin")) +
         " -l " + shell_quote(user) + " 127.0.0.1; echo rlogin-ended; sleep 60";
}

bool has_client() {
  return !run("command -v rlogin").empty() && !run("command -v tmux").empty() &&
         !run("ls /usr/lib/*/libnss_wrapper.so 2>/dev/null").empty() && getuid() == 0;
}

TEST(ServeRlogin, ABoardsCallerGetsANodeInItsNameAndAWrongKeyIsDenied) {
  if (!has_client()) GTEST_SKIP() << "needs rlogin (rsh-redone-client), tmux, libnss-wrapper and root for its port";
  ServeBoard board(4, boards(2));
  write_secret(board);
  ASSERT_TRUE(board.start()) << board.messages();

  Terminal caller;
  ASSERT_TRUE(caller.start(rlogin_as(board, SECRET, "[ACME]Bea Reader")));
  ASSERT_TRUE(caller.wait_screen("Press [Any Key] To Continue")) << caller.screen() << board.messages();
  std::string drop = read_file(board.dir() + "/nodes/1/DOOR32.SYS");
  EXPECT_EQ(drop, "2\r\n3\r\n38400\r\nAcme Hall\r\n1\r\nBea Reader\r\nBea Reader\r\n10\r\n60\r\n1\r\n1\r\n");
  std::string list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(board.dir() + "/nodes"));
  EXPECT_NE(list.find("Node 1: Bea Reader"), std::string::npos) << list;
  caller.keys("x");
  EXPECT_TRUE(caller.wait_screen("[Q]uit, [#] of choice")) << caller.screen();

  Terminal intruder;
  ASSERT_TRUE(intruder.start(rlogin_as(board, "a-guessed-secret-of-boards", "[ACME]Mallory")));
  EXPECT_TRUE(intruder.wait_screen("STATUS: DENIED")) << intruder.screen();
  EXPECT_TRUE(intruder.wait_screen("rlogin-ended")) << intruder.screen();
  EXPECT_NE(board.log_line({"listener=rlogin", "board=ACME", "exit=DENIED"}), "") << board.log();
  EXPECT_EQ(board.log().find(SECRET), std::string::npos) << "the log never shows a secret";
}

// A scripted board's caller: the opening sent at once.
std::unique_ptr<Caller> board_caller(int port, const std::string& secret, const std::string& user) {
  auto c = std::make_unique<Caller>();
  if (!c->dial(port)) return nullptr;
  c->send(std::string(1, '\0') + secret + std::string(1, '\0') + user + std::string(1, '\0') + "ansi/38400" +
          std::string(1, '\0'));
  return c;
}

TEST(ServeRlogin, ABoardOverItsQuotaAndAnUnknownBoardAreToldSo) {
  ServeBoard board(4, boards(1));
  write_secret(board);
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("rlogin");
  auto first = board_caller(port, SECRET, "[ACME]Bea");
  ASSERT_NE(first->wait_for("Press [Any Key] To Continue"), std::string::npos) << first->received();

  auto second = board_caller(port, SECRET, "[ACME]Cy");
  EXPECT_NE(second->wait_for("Your board's nodes here are all in use; please call again soon.\r\nSTATUS: QUOTA\r\n"),
            std::string::npos)
      << second->received();
  EXPECT_EQ(second->received().substr(0, 1), std::string(1, '\0')) << "the opening is answered first";
  EXPECT_TRUE(second->wait_closed());
  second->hang_up();
  EXPECT_NE(board.log_line({"board=ACME", "caller=\"Cy\"", "exit=QUOTA"}), "") << board.log();

  for (const char* user : {"[NOPE]Dee", "Dee"}) {
    auto stranger = board_caller(port, SECRET, user);
    EXPECT_NE(stranger->wait_for("STATUS: DENIED"), std::string::npos) << user << ": " << stranger->received();
  }
}

// A board's caller is seated without trying every free node's lock (a host
// of ten thousand nodes tried them all for each), and the board's nodes that
// an earlier server left running still count, wherever they are.
TEST(ServeRlogin, ABoardsCallerTriesNoFreeNodePastItsOwnAndCountsAnEarlierServersNodes) {
  ServeBoard board(4, boards(1) + "listen telnet 127.0.0.1:0 public charset=cp437\n");
  write_secret(board);
  ASSERT_TRUE(board.start()) << board.messages();
  Caller guest;
  ASSERT_TRUE(guest.dial(board.port("telnet")));
  guest.send(REFUSE_SIZE_AND_TYPE);
  ASSERT_NE(guest.wait_for("Press [Any Key] To Continue"), std::string::npos) << guest.received();
  auto first = board_caller(board.port("rlogin"), SECRET, "[ACME]Bea");
  ASSERT_NE(first->wait_for("Press [Any Key] To Continue"), std::string::npos) << first->received();
  EXPECT_NE(read_file(board.dir() + "/nodes/2/DOOR32.SYS").find("\r\nAcme Hall\r\n"), std::string::npos);
  for (const char* untried : {"/nodes/3.lock", "/nodes/4.lock"})
    EXPECT_FALSE(std::filesystem::exists(board.dir() + untried)) << untried;

  // The server is killed; its doors run on. The guest's node 1 frees, Bea's
  // node 2 stays: a server started again finds it the board's.
  ASSERT_EQ(board.stop(SIGKILL), 128 + SIGKILL);
  guest.hang_up();
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  for (bool freed = false; !freed && Clock::now() < deadline;) {
    int fd = ::open((board.dir() + "/nodes/1.lock").c_str(), O_RDWR | O_CLOEXEC);
    freed = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(board.start()) << board.messages();
  auto second = board_caller(board.port("rlogin"), SECRET, "[ACME]Cy");
  EXPECT_NE(second->wait_for("STATUS: QUOTA"), std::string::npos) << second->received();
  EXPECT_FALSE(first->wait_closed(300)) << "Bea's door runs on";
}

TEST(ServeRlogin, APublicListenerNamesItsCallerFromTheUser) {
  ServeBoard board(2, "listen rlogin 127.0.0.1:0 public charset=cp437\n");
  ASSERT_TRUE(board.start()) << board.messages();
  auto caller = board_caller(board.port("rlogin"), "anyone", "Eve Walker");
  ASSERT_NE(caller->wait_for("Press [Any Key] To Continue"), std::string::npos) << caller->received();
  EXPECT_NE(read_file(board.dir() + "/nodes/1/DOOR32.SYS").find("\r\nThe Test Hall\r\n1\r\nEve Walker\r\n"),
            std::string::npos);
}

// A board's client that sends its caller's keys with its opening, before
// the server's NUL has come: the keys are the door's, in order.
TEST(ServeRlogin, KeysSentWithTheOpeningReachTheDoor) {
  ServeBoard board(2, "listen rlogin 127.0.0.1:0 public charset=cp437\n");
  // No welcome screen: its any-key prompt drops what was typed ahead.
  for (const char* screen : {"/board/WELCOME", "/board/WELCOMEG"}) std::filesystem::remove(board.dir() + screen);
  ASSERT_TRUE(board.start()) << board.messages();
  Caller caller;
  ASSERT_TRUE(caller.dial(board.port("rlogin")));
  caller.send(std::string(1, '\0') + "anyone" + std::string(1, '\0') + "Eve Walker" + std::string(1, '\0') +
              "ansi/38400" + std::string(1, '\0') + "2\r");
  EXPECT_NE(caller.wait_for("Essays for long evenings, written by the light"), std::string::npos)
      << caller.received() << board.messages();
  EXPECT_EQ(caller.received().substr(0, 1), std::string(1, '\0')) << "the opening is answered first";
}

}  // namespace
