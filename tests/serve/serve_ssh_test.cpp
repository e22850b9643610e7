// Callers over SSH, with Debian's ssh client in a tmux pane: a public
// caller without a password prompt, a board's caller by the board's key,
// a wrong key refused, a caller turned away with the exit status for it,
// and the door's exit code as the client's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

// Every test here asks this first and skips when a tool is missing. ssh-keygen is used only for
// the board's key, but without it all three tests are skipped.
bool has_client() { return !run("command -v ssh").empty() && !run("command -v ssh-keygen").empty() && !run("command -v tmux").empty(); }

// The client as a board's script runs it: no questions, no known hosts kept.
std::string ssh_command(int port, const std::string& user, const std::string& key = "") {
  // BatchMode makes ssh fail where it would ask for a password, so a caller who gets in was asked
  // for none. IdentitiesOnly, with either the given key or none, keeps keys of the user running
  // the tests from being offered. The shell then prints the client's exit status as ssh-ended-N,
  // and the sleep keeps the pane open long enough for wait_screen to read it.
  return "ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR" +
         (key.empty() ? std::string(" -o IdentitiesOnly=yes -o IdentityFile=none") : " -o IdentitiesOnly=yes -i " + shell_quote(key)) +
         " -p " + std::to_string(port) + " " + shell_quote(user + "@127.0.0.1") + "; echo ssh-ended-$?; sleep 60";
}

// Returns the path of the private key; ssh-keygen puts the public one beside it with .pub added.
// The name is also the key's comment and goes into the command unquoted, so it must be one plain
// word.
std::string make_key(const ServeBoard& board, const std::string& name) {
  std::string path = board.dir() + "/" + name;
  run("ssh-keygen -q -t ed25519 -N '' -C " + name + " -f " + shell_quote(path));
  return path;
}

// Asks the program for its node list every 50 ms until `want` is in it or WAIT_MS has passed. The
// last list is returned either way, so the caller still has to check it.
std::string listed(const ServeBoard& board, const std::string& want) {
  std::string list;
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(board.dir() + "/nodes"));
    if (list.find(want) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return list;
}

TEST(ServeSsh, APublicCallerComesInWithoutAPromptAndLeavesWithTheDoorsExitCode) {
  if (!has_client()) GTEST_SKIP() << "needs ssh, ssh-keygen (openssh-client) and tmux";
  ServeBoard board(2, "listen ssh 127.0.0.1:0 public host-key=host_key\n");
  ASSERT_TRUE(board.start()) << board.messages();
  struct stat st {};
  ASSERT_EQ(::stat((board.dir() + "/host_key").c_str(), &st), 0) << "made on first start";
  // The mask drops the file type from st_mode and leaves the permission bits: the host's private
  // key is for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Terminal caller;
  ASSERT_TRUE(caller.start(ssh_command(board.port("ssh"), "Ann Reader")));
  ASSERT_TRUE(caller.wait_screen("Press [Any Key] To Continue")) << caller.screen() << board.messages();
  // The listener sets no charset, so line drawing that arrives as UTF-8 shows what was settled for
  // this terminal.
  EXPECT_NE(caller.screen().find("╔════"), std::string::npos) << "UTF-8 found: " << caller.screen();
  // Waits for the size first, so that the check below sees a list that has it, or the last one
  // before the time ran out.
  std::string list = listed(board, "80x25");
  EXPECT_NE(list.find("Node 1: Ann Reader (UTF-8 80x25 tmux"), std::string::npos) << list;

  caller.keys("x");
  ASSERT_TRUE(caller.wait_screen("[Q]uit, [#] of choice")) << caller.screen();
  caller.keys("q Enter");
  ASSERT_TRUE(caller.wait_screen("Thank you for visiting")) << caller.screen();
  caller.keys("Enter");
  // ssh ends with the remote side's exit status, so the 0 printed in the pane came through the
  // connection; the log must show the same 0 for the node.
  EXPECT_TRUE(caller.wait_screen("ssh-ended-0")) << caller.screen();
  EXPECT_NE(board.log_line({"listener=ssh", "caller=\"Ann Reader\"", "node=1", "exit=0"}), "") << board.log();
}

TEST(ServeSsh, ABoardsKeyBringsItsCallerInAndAnotherKeyIsDenied) {
  if (!has_client()) GTEST_SKIP() << "needs ssh, ssh-keygen (openssh-client) and tmux";
  // The board's configuration holds the public key and is given to the constructor, so the keys
  // must exist before that board does. This one is never started: it only lends its directory, and
  // has to live as long as the keys are used.
  ServeBoard scratch(1, "");
  std::string board_key = make_key(scratch, "board_key"), other_key = make_key(scratch, "other_key");
  std::string pub = read_file(board_key + ".pub");
  // The .pub file reads "ssh-ed25519 KEY board_key" and a newline. Cutting at the last space drops
  // the comment and the newline with it, which would otherwise split the ssh-key line of the
  // configuration; "board@acme" takes the comment's place.
  pub = pub.substr(0, pub.rfind(' '));
  ServeBoard board(2, "listen ssh 127.0.0.1:0\nboard ACME\n  name Acme Hall\n  quota 1\n  ssh-key " + pub + " board@acme\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("ssh");

  Terminal caller;
  ASSERT_TRUE(caller.start(ssh_command(port, "[ACME]Bea Reader", board_key)));
  ASSERT_TRUE(caller.wait_screen("Press [Any Key] To Continue")) << caller.screen() << board.messages();
  // The drop file has the caller's name without the [ACME] tag, and the board's name from the
  // configuration.
  EXPECT_NE(read_file(board.dir() + "/nodes/1/DOOR32.SYS").find("\r\nAcme Hall\r\n1\r\nBea Reader\r\n"),
            std::string::npos);

  // The board's second caller is over its quota: told so, with its status.
  Terminal second;
  // The server has two nodes and the quota is 1, so a node is still free: only the quota can turn
  // Cy away, not a full house.
  ASSERT_TRUE(second.start(ssh_command(port, "[ACME]Cy", board_key)));
  EXPECT_TRUE(second.wait_screen("STATUS: QUOTA")) << second.screen();
  EXPECT_TRUE(second.wait_screen("ssh-ended-76")) << second.screen();

  Terminal intruder;
  ASSERT_TRUE(intruder.start(ssh_command(port, "[ACME]Mallory", other_key)));
  // 255 is ssh's own status for a failed connection or login, unlike the 76 above, which the
  // server sent. A key that is not the board's gets no session to carry a status.
  EXPECT_TRUE(intruder.wait_screen("ssh-ended-255")) << intruder.screen();
  EXPECT_NE(board.log_line({"listener=ssh", "board=ACME", "exit=DENIED"}), "") << board.log() << board.messages();

  // The caller hangs up: the door ends as on a lost carrier.
  run(caller.tmux("kill-server"));
  // With the tmux server gone the client is gone too, without a goodbye from the door's menu. The
  // log has 157 for it, where a caller who quits leaves 0.
  EXPECT_NE(board.log_line({"caller=\"Bea Reader\"", "exit=157"}), "") << board.log();
}

TEST(ServeSsh, ACallerWhenAllNodesAreBusyIsToldSoWithItsExitStatus) {
  if (!has_client()) GTEST_SKIP() << "needs ssh and tmux";
  ServeBoard board(1, "listen ssh 127.0.0.1:0 public charset=cp437\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int port = board.port("ssh");
  Terminal first, second;
  ASSERT_TRUE(first.start(ssh_command(port, "Ann")));
  ASSERT_TRUE(first.wait_screen("Press [Any Key] To Continue")) << first.screen();
  // Bo calls only once Ann's door is on her screen; sooner, he might get the one node himself.
  ASSERT_TRUE(second.start(ssh_command(port, "Bo")));
  EXPECT_TRUE(second.wait_screen("All nodes are busy; please call again soon.")) << second.screen();
  EXPECT_TRUE(second.wait_screen("STATUS: BUSY")) << second.screen();
  // A full server ends the client with 75, a board over its quota with 76, so a script can tell
  // them apart without reading the screen.
  EXPECT_TRUE(second.wait_screen("ssh-ended-75")) << second.screen();
  EXPECT_NE(board.log_line({"caller=\"Bo\"", "exit=BUSY"}), "") << board.log();
}

}  // namespace
