// The sysop's side in a real terminal: the built door runs in a tmux pane
// with its console on that terminal, while a caller is connected over TCP.
// The sysop's keys go in through send-keys and the screen comes back through
// capture-pane; the caller is a plain socket on our side.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "e2e/sysop_peers.h"

namespace {

using namespace e2e;

class SysopTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/tomehall-sysop-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    write_board(dir_);
    write_file(dir_ + "/door.sh", "cd " + shell_quote(dir_) + "\nunset COMSPEC ENV\nexport SHELL=" +
                                      shell_quote(dir_ + "/sysop-shell") + " PS1='$ '\n"
                                      "export TOMEHALL_CONSOLE=tty TOMEHALL_COM1=tcp-connect:127.0.0.1:" +
                                      std::to_string(caller_.port()) + "\n" + shell_quote(TOMEHALL_BINARY) +
                                      " TOMEHALL.CFG\necho $? > exit_code\n");
    ASSERT_TRUE(term_.start("sh " + shell_quote(dir_ + "/door.sh")));
    ASSERT_TRUE(caller_.accept_door(WAIT_MS)) << "the door did not connect";
    // The article menu is the prompt the door waits at.
    ASSERT_NE(caller_.wait_for("[A]utoRead"), std::string::npos) << caller_.received();
    ASSERT_TRUE(term_.wait_screen("[A]utoRead")) << term_.screen();
  }

  void TearDown() override {
    if (!dir_.empty()) run("rm -rf " + shell_quote(dir_));
  }

  // The door has ended: its exit code as the wrapper script wrote it.
  int exit_code(int timeout_ms = WAIT_MS) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      std::string s = read_file(dir_ + "/exit_code");
      if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  std::string dir_;
  Caller caller_;
  Terminal term_;
};

TEST_F(SysopTerminal, ChatBothWaysThenStatusPagesThenEject) {
  // F10: the caller is greeted by the sysop's first name.
  size_t mark = caller_.received().size();
  term_.keys("F10");
  mark = caller_.wait_for("Hi, This Is Grace", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  term_.type("hello there");
  mark = caller_.wait_for("hello there", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  // The caller's letters arrive in the case typed, on the sysop's screen.
  caller_.send("Fine, Thanks");
  ASSERT_TRUE(term_.wait_screen("Fine, Thanks")) << term_.screen();

  // The sysop's ESC ends the chat in the normal text colour; the prompt
  // takes over again, with letters in capitals.
  size_t raw_mark = caller_.raw_size();
  term_.keys("Escape");
  ASSERT_NE(caller_.wait_raw("\x1b[0;1;33m", raw_mark), std::string::npos) << caller_.received();
  mark = caller_.received().size();
  caller_.send("x");
  mark = caller_.wait_for("X", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  // A second chat, ended by the caller's Ctrl-X.
  term_.keys("F10");
  mark = caller_.wait_for("Hi, This Is Grace", mark);
  ASSERT_NE(mark, std::string::npos);
  raw_mark = caller_.raw_size();
  caller_.send("bye\x18");
  EXPECT_TRUE(term_.wait_screen("bye")) << term_.screen();
  ASSERT_NE(caller_.wait_raw("\x1b[0;1;33m", raw_mark), std::string::npos) << caller_.received();
  mark = caller_.received().size();

  // The status pages: key help, details with the password masked, summary.
  term_.keys("End");
  EXPECT_TRUE(term_.wait_status("[F5] = Dos Shell")) << term_.screen();
  term_.keys("PgDn");
  EXPECT_TRUE(term_.wait_status("Pwrd : ******")) << term_.screen();
  EXPECT_EQ(term_.status_line().find("HIDDEN"), std::string::npos);
  term_.keys("Home");
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  EXPECT_EQ(caller_.received().find("Dos Shell"), std::string::npos) << "the status line is the sysop's only";

  // F8 sends the caller back to the board with exit code 0.
  term_.keys("F8");
  EXPECT_NE(caller_.wait_for("Returning You To The BBS", mark), std::string::npos) << caller_.received();
  EXPECT_NE(caller_.wait_for("Returning to Loopback Board.", mark), std::string::npos);
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(SysopTerminal, DosShellRunsACommandAndComesBack) {
  size_t mark = caller_.received().size();
  term_.keys("F5");
  mark = caller_.wait_for("Grace Has Exited To Dos, Please Wait ...", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  ASSERT_TRUE(term_.wait_screen("sysop$")) << term_.screen();

  // What the caller types while the shell runs is read afterwards.
  caller_.send("1");

  term_.type("echo shell-$((6*7))");
  term_.keys("Enter");
  ASSERT_TRUE(term_.wait_screen("shell-42")) << term_.screen();
  // The shell's output stays above the status line.
  EXPECT_NE(term_.status_line().find("Ada Caller"), std::string::npos) << term_.screen();

  term_.type("exit");
  term_.keys("Enter");
  mark = caller_.wait_for("I'm Back!", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  EXPECT_TRUE(term_.wait_screen("I'm Back!")) << term_.screen();
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();

  // The door is at its prompt again: the typed-ahead 1 and an Enter open the article.
  caller_.send("\r");
  EXPECT_NE(caller_.wait_for("Just one line of news.", mark), std::string::npos) << caller_.received();

  term_.keys("F8");
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(exit_code(), 0);
}

}  // namespace
