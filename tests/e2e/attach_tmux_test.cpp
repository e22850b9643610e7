// The sysop's console on demand: the built door runs as under a board, with
// no terminal and its console on a socket, while a caller is connected over
// TCP; the sysop attaches from a shell in a tmux pane with tomehall
// --attach, detaches with Ctrl-] and attaches again.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/sysop_peers.h"

namespace {

using namespace e2e;

class AttachedSysop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    char tmpl[] = "/tmp/tomehall-attach-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = dir_ + "/node1.sock";
    write_board(dir_);
    start_door();
    ASSERT_TRUE(caller_.accept_door(WAIT_MS)) << "the door did not connect: " << read_file(dir_ + "/door.err");
    ASSERT_NE(caller_.wait_for("[A]utoRead"), std::string::npos) << caller_.received();
    ASSERT_TRUE(start_shell(term_));
  }

  void TearDown() override {
    if (door_ > 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
    if (!dir_.empty()) run("rm -rf " + shell_quote(dir_));
  }

  // The door as a board starts it: no terminal anywhere near it.
  void start_door() {
    door_ = fork();
    ASSERT_GE(door_, 0);
    if (door_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      unsetenv("COMSPEC");
      unsetenv("ENV");
      setenv("SHELL", (dir_ + "/sysop-shell").c_str(), 1);
      setenv("TOMEHALL_CONSOLE", ("socket:" + socket_).c_str(), 1);
      setenv("TOMEHALL_COM1", ("tcp-connect:127.0.0.1:" + std::to_string(caller_.port())).c_str(), 1);
      setsid();
      int null_fd = open("/dev/null", O_RDWR);
      int err_fd = open((dir_ + "/door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(err_fd, 2);
      execl(TOMEHALL_BINARY, TOMEHALL_BINARY, "TOMEHALL.CFG", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  // A shell in the pane with a prompt of its own, in the board's directory.
  bool start_shell(Terminal& term) {
    if (!term.start("cd " + shell_quote(dir_) + " && env PS1='pane$ ' ENV= sh -i")) return false;
    return term.wait_screen("pane$");
  }

  void attach(Terminal& term) {
    term.type(shell_quote(TOMEHALL_BINARY) + " --attach node1.sock; echo attach-ended-$?");
    term.keys("Enter");
  }

  // The terminal's settings as stty tells them, printed in the pane (the
  // last such line on the screen that is not the command itself).
  std::string terminal_modes(Terminal& term, const std::string& tag) {
    term.type("echo " + tag + "-$(stty -g)-end");
    term.keys("Enter");
    std::string marker = tag + "-";
    std::string screen;
    for (int i = 0; i < 300; ++i) {
      screen = term.screen();
      size_t at = screen.rfind(marker);
      size_t end = at == std::string::npos ? at : screen.find("-end", at);
      if (end == std::string::npos) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      std::string modes = screen.substr(at + marker.size(), end - at - marker.size());
      std::erase(modes, '\n');  // the pane wraps a long line
      if (modes.find('$') == std::string::npos) return modes;  // not the command line itself
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

  std::string pane_flag(Terminal& term, const std::string& flag) {
    return run(term.tmux("display-message -p -t door '#{" + flag + "}'"));
  }

  // The door's exit code once it has ended, or -1.
  int door_exit_code() {
    auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(door_, &status, WNOHANG) == door_) {
        door_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  std::string dir_, socket_;
  pid_t door_ = -1;
  Caller caller_;
  Terminal term_;
};

TEST_F(AttachedSysop, AttachChatDetachAttachAgainThenEject) {
  struct stat st {};
  ASSERT_EQ(lstat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string modes_before = terminal_modes(term_, "before");
  ASSERT_FALSE(modes_before.empty());

  // Attached mid-session: the caller's current screen and the status line.
  attach(term_);
  ASSERT_TRUE(term_.wait_screen("[A]utoRead")) << term_.screen();
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  EXPECT_EQ(pane_flag(term_, "alternate_on"), "1\n");

  // F10 from the attached terminal greets the caller; Esc ends the chat.
  size_t mark = caller_.received().size();
  term_.keys("F10");
  mark = caller_.wait_for("Hi, This Is Grace", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  term_.type("from the cellar");
  mark = caller_.wait_for("from the cellar", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  size_t raw_mark = caller_.raw_size();
  term_.keys("Escape");
  ASSERT_NE(caller_.wait_raw("\x1b[0;1;33m", raw_mark), std::string::npos) << caller_.received();

  // The status pages answer the attached keys too.
  term_.keys("End");
  EXPECT_TRUE(term_.wait_status("[F5] = Dos Shell")) << term_.screen();
  term_.keys("Home");
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();

  // A second sysop is refused while this one is attached.
  Terminal other;
  ASSERT_TRUE(start_shell(other));
  attach(other);
  EXPECT_TRUE(other.wait_screen("a sysop is already attached to this node")) << other.screen();
  EXPECT_TRUE(other.wait_screen("attach-ended-1")) << other.screen();

  // The list names the node and its caller; a socket that no door holds
  // and other files are left out.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/node0.sock", dir_.c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);
  std::string list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(dir_));
  EXPECT_EQ(list, socket_ + "  Node 1: Ada Caller (CP437)\n");

  // Ctrl-] gives the terminal back as it was; the caller goes on.
  term_.keys("C-]");
  ASSERT_TRUE(term_.wait_screen("attach-ended-0")) << term_.screen();
  EXPECT_TRUE(term_.wait_screen("detached from node1.sock")) << term_.screen();
  EXPECT_EQ(pane_flag(term_, "alternate_on"), "0\n");
  EXPECT_EQ(pane_flag(term_, "cursor_flag"), "1\n");
  EXPECT_EQ(terminal_modes(term_, "after"), modes_before);
  mark = caller_.received().size();
  caller_.send("x");
  mark = caller_.wait_for("X", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();

  // Attached again: the screen as it is now, with what the caller typed.
  attach(term_);
  ASSERT_TRUE(term_.wait_screen("[A]utoRead")) << term_.screen();
  EXPECT_TRUE(term_.wait_screen("from the cellar")) << term_.screen();
  EXPECT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();

  // F8 from the attached terminal ends the door with exit code 0, and the
  // attached terminal is told and given back.
  term_.keys("F8");
  EXPECT_NE(caller_.wait_for("Returning You To The BBS", mark), std::string::npos) << caller_.received();
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(door_exit_code(), 0) << read_file(dir_ + "/door.err");
  EXPECT_NE(lstat(socket_.c_str(), &st), 0) << "the socket outlived the door";
  EXPECT_TRUE(term_.wait_screen("has ended")) << term_.screen();
  EXPECT_TRUE(term_.wait_screen("attach-ended-0")) << term_.screen();
  EXPECT_EQ(pane_flag(term_, "alternate_on"), "0\n");
}

// Whether a process runs with this command line (its arguments separated by
// NULs), as /proc has it, within the usual wait.
bool command_running(const std::string& cmdline) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    DIR* proc = opendir("/proc");
    bool found = false;
    while (dirent* e = proc ? readdir(proc) : nullptr) {
      std::string name = e->d_name;
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read_file("/proc/" + name + "/cmdline") == cmdline + std::string(1, '\0')) found = true;
    }
    if (proc) closedir(proc);
    if (found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(AttachedSysop, DosShellRunsOnTheAttachedTerminal) {
  attach(term_);
  ASSERT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();

  size_t mark = caller_.received().size();
  term_.keys("F5");
  mark = caller_.wait_for("Grace Has Exited To Dos, Please Wait ...", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  ASSERT_TRUE(term_.wait_screen("sysop$")) << term_.screen();
  term_.type("echo shell-$((6*7))");
  term_.keys("Enter");
  ASSERT_TRUE(term_.wait_screen("shell-42")) << term_.screen();
  EXPECT_NE(term_.status_line().find("Ada Caller"), std::string::npos) << term_.screen();

  // The sysop's own session: a controlling terminal, job control, and
  // Ctrl-C for the command in the foreground.
  EXPECT_EQ(term_.screen().find("job control"), std::string::npos) << term_.screen();
  term_.type("(: </dev/tty) && echo ctty-$((3+4))");
  term_.keys("Enter");
  ASSERT_TRUE(term_.wait_screen("ctty-7")) << term_.screen();
  term_.type("sleep 120");
  term_.keys("Enter");
  ASSERT_TRUE(command_running(std::string("sleep") + '\0' + "120")) << term_.screen();
  term_.keys("C-c");
  term_.type("echo interrupted-$((2*3))");
  term_.keys("Enter");
  ASSERT_TRUE(term_.wait_screen("interrupted-6")) << term_.screen();

  // A clear of the whole screen clears the window; the status line stays.
  for (const char* clear : {"clear", "printf 'x\\033[2J'"}) {
    SCOPED_TRACE(clear);
    term_.type(std::string("echo before-$((1+1)); ") + clear + "; echo after-$((2+2))");
    term_.keys("Enter");
    ASSERT_TRUE(term_.wait_screen("after-4")) << term_.screen();
    EXPECT_EQ(term_.screen().find("before-2"), std::string::npos) << term_.screen();
    EXPECT_NE(term_.status_line().find("Ada Caller"), std::string::npos) << term_.screen();
  }

  term_.type("exit");
  term_.keys("Enter");
  mark = caller_.wait_for("I'm Back!", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  EXPECT_TRUE(term_.wait_screen("I'm Back!")) << term_.screen();

  // The keys are the door's again.
  term_.keys("F8");
  EXPECT_TRUE(caller_.wait_closed());
  EXPECT_EQ(door_exit_code(), 0) << read_file(dir_ + "/door.err");
}

// The shell's pid and a job it left running, as the shell wrote them.
std::vector<pid_t> shell_processes(Terminal& term, const std::string& dir) {
  term.type("sleep 300 & echo $$ $! > processes; sleep 301");
  term.keys("Enter");
  std::string text;
  for (int i = 0; i < 300 && (text.empty() || text.back() != '\n'); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    text = read_file(dir + "/processes");
  }
  std::vector<pid_t> pids;
  for (size_t at = 0; at < text.size();) {
    pids.push_back(std::atoi(text.c_str() + at));
    at = text.find(' ', at);
    if (at == std::string::npos) break;
    ++at;
  }
  return pids;
}

bool ended(pid_t pid) {
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    if (kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(AttachedSysop, ClosingTheTerminalDuringTheDosShellEndsTheShellAndTheDoorServesOn) {
  attach(term_);
  ASSERT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  size_t mark = caller_.received().size();
  term_.keys("F5");
  ASSERT_TRUE(term_.wait_screen("sysop$")) << term_.screen();
  std::vector<pid_t> shell = shell_processes(term_, dir_);
  ASSERT_EQ(shell.size(), 2u) << term_.screen();

  run(term_.tmux("kill-server"));
  for (pid_t pid : shell) EXPECT_TRUE(ended(pid)) << pid << " outlived the sysop's terminal";
  mark = caller_.wait_for("I'm Back!", mark);
  ASSERT_NE(mark, std::string::npos) << caller_.received();
  caller_.send("x");
  EXPECT_NE(caller_.wait_for("X", mark), std::string::npos) << caller_.received();
}

TEST_F(AttachedSysop, ACallerWhoHangsUpDuringTheDosShellEndsTheDoorWhenItIsOver) {
  attach(term_);
  ASSERT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  term_.keys("F5");
  ASSERT_TRUE(term_.wait_screen("sysop$")) << term_.screen();
  caller_.hang_up();
  term_.type("exit");
  term_.keys("Enter");
  EXPECT_EQ(door_exit_code(), 157) << read_file(dir_ + "/door.err");
  EXPECT_TRUE(term_.wait_screen("has ended")) << term_.screen();
}

TEST_F(AttachedSysop, ClosingTheTerminalDetachesAndTheCallerGoesOn) {
  attach(term_);
  ASSERT_TRUE(term_.wait_status("Ada Caller")) << term_.screen();
  run(term_.tmux("kill-server"));

  size_t mark = caller_.received().size();
  caller_.send("x");
  ASSERT_NE(caller_.wait_for("X", mark), std::string::npos) << caller_.received();
  Terminal again;
  ASSERT_TRUE(start_shell(again));
  attach(again);
  EXPECT_TRUE(again.wait_screen("[A]utoRead")) << again.screen();
  EXPECT_TRUE(again.wait_status("Ada Caller")) << again.screen();
}

}  // namespace
