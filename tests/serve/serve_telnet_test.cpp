// A stock telnet in a tmux pane calls the door server: the server's opening
// negotiation puts it in character mode, so keys act without Enter, chat
// lines come once, and the door's asking finds the terminal's UTF-8 and the
// window size and type the client told the server.
#include <gtest/gtest.h>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ServeTelnet, AStockTelnetIsInCharacterModeWithItsTerminalFound) {
  for (const char* program : {"tmux", "telnet"})
    if (run(std::string("command -v ") + program).empty()) GTEST_SKIP() << program << " is not installed";
  ServeBoard board(4, "listen telnet 127.0.0.1:0 public\n");
  ASSERT_TRUE(board.start()) << board.messages();
  Terminal caller;
  ASSERT_TRUE(caller.start("telnet 127.0.0.1 " + std::to_string(board.port("telnet")), 25, 80));
  ASSERT_TRUE(caller.wait_screen("Press [Any Key] To Continue")) << caller.screen();
  EXPECT_NE(caller.screen().find("╔════"), std::string::npos) << caller.screen();
  std::string list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(board.dir() + "/nodes"));
  EXPECT_NE(list.find("Node 1: Guest (UTF-8 80x25 TMUX"), std::string::npos) << list;

  // A key without Enter.
  caller.keys("x");
  ASSERT_TRUE(caller.wait_screen("[Q]uit, [#] of choice")) << caller.screen();

  // The sysop looks in on the node's console and opens a chat.
  Terminal sysop;
  ASSERT_TRUE(sysop.start(shell_quote(TOMEHALL_BINARY) + " --attach " + shell_quote(board.dir() + "/nodes/1.sock")));
  ASSERT_TRUE(sysop.wait_screen("[Q]uit, [#] of choice")) << sysop.screen();
  sysop.keys("F10");
  ASSERT_TRUE(caller.wait_screen("Hi, This Is")) << caller.screen();
  // What the caller types comes once, as it is typed.
  caller.type("reading by lamplight");
  ASSERT_TRUE(sysop.wait_screen("reading by lamplight")) << sysop.screen();
  EXPECT_TRUE(caller.wait_screen("reading by lamplight")) << caller.screen();
  EXPECT_EQ(count_of(caller.screen(), "reading by lamplight"), 1u) << caller.screen();
  sysop.type("welcome in");
  ASSERT_TRUE(caller.wait_screen("welcome in")) << caller.screen();
  EXPECT_EQ(count_of(caller.screen(), "welcome in"), 1u) << caller.screen();
}

}  // namespace
