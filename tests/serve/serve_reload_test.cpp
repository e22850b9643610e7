// SIGHUP reads the configuration again: listeners come and go, a kept
// listener's new settings hold for its next caller, running doors go on,
// and a configuration with findings is refused while the old one stays.
#include <gtest/gtest.h>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

const std::string HEAD = "door board/REMOTE.CFG\nnodes nodes\nnode-count 3\nname The Test Hall\n";

// Rewrites the configuration, sends SIGHUP and waits for the server's word.
bool reload(const ServeBoard& board, const std::string& lines, const std::string& word) {
  size_t before = board.messages().size();
  write_file(board.dir() + "/serve.conf", HEAD + lines);
  ::kill(board.pid(), SIGHUP);
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    if (board.messages().find(word, before) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The port a later message of the server names for a listener of `kind`.
int latest_port(const ServeBoard& board, const std::string& kind) {
  std::string err = board.messages(), said = kind + " callers on 127.0.0.1:";
  size_t at = err.rfind(said);
  return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + said.size());
}

// The caller's door runs on: it answered a key once, and now its line is
// open and the log has not seen it end.
bool still_served(Caller& caller, const ServeBoard& board) {
  return !caller.wait_closed(300) && board.log().find("node=1 ") == std::string::npos;
}

std::string minutes_of(const ServeBoard& board, int node) {
  std::string drop = read_file(board.dir() + "/nodes/" + std::to_string(node) + "/DOOR32.SYS");
  size_t at = 0;
  for (int line = 0; line < 8 && at != std::string::npos; ++line) at = drop.find("\r\n", at) + 2;
  return at == std::string::npos ? "" : drop.substr(at, drop.find("\r\n", at) - at);
}

TEST(ServeReload, ListenersComeAndGoAndSettingsHoldForTheNextCallerWhileDoorsRunOn) {
  ServeBoard board(3, "listen telnet 127.0.0.1:0 public\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int telnet = board.port("telnet");
  auto first = seated_caller(telnet);
  ASSERT_NE(first, nullptr) << board.messages();
  EXPECT_EQ(minutes_of(board, 1), "60");
  first->send("x");
  ASSERT_NE(first->wait_for("[Q]uit, [#] of choice"), std::string::npos) << first->received();

  // A new listener opens; the kept one's new minutes hold for its next caller.
  ASSERT_TRUE(reload(board, "listen telnet 127.0.0.1:0 public minutes=30\nlisten rlogin 127.0.0.1:0 public\n",
                     "read again\n"))
      << board.messages();
  int rlogin = latest_port(board, "rlogin");
  ASSERT_GT(rlogin, 0) << board.messages();
  Caller board_client;
  ASSERT_TRUE(board_client.dial(rlogin));
  board_client.send(std::string("\0secret\0Rhoda\0xterm/38400\0", 26));
  EXPECT_NE(board_client.wait_for("Press [Any Key] To Continue"), std::string::npos) << board_client.received();
  auto second = seated_caller(telnet);
  ASSERT_NE(second, nullptr) << board.messages();
  EXPECT_EQ(minutes_of(board, 3), "30");
  EXPECT_TRUE(still_served(*first, board)) << first->received();

  // A configuration with findings is refused; the one in force stays.
  ASSERT_TRUE(reload(board, "listen telnet 127.0.0.1:0 public\nlisten carrier-pigeon 127.0.0.1:0\n", "refused"))
      << board.messages();
  EXPECT_NE(board.messages().find("serve.conf:6: listener kind 'carrier-pigeon'"), std::string::npos)
      << board.messages();
  Caller rlogin_again;
  EXPECT_TRUE(rlogin_again.dial(rlogin));
  rlogin_again.hang_up();

  // A listener left out closes; its callers' doors run on.
  ASSERT_TRUE(reload(board, "listen rlogin 127.0.0.1:0 public\n", "read again\n")) << board.messages();
  Caller refused;
  EXPECT_FALSE(refused.dial(telnet));
  EXPECT_TRUE(still_served(*first, board)) << first->received();
  first->hang_up();
  EXPECT_NE(board.log_line({"node=1", "exit=157"}), "") << board.log();
  EXPECT_EQ(board.stop(SIGKILL), 128 + SIGKILL);
}

}  // namespace
