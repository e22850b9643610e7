// Host programs on the caller's line: the connection handed over as it is or
// relayed, standard error read while the program runs, the exit code, and
// the line the door's again afterwards.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/programs.h"
#include "host/line/line_child.h"

namespace {

// A line over one end of a socket pair, as a TCP line is over its socket.
class SocketLine : public host::Line {
 public:
  // `framed`: the door relays the line's bytes to a program, as a telnet line's.
  SocketLine(int fd, bool framed) : fd_(fd), framed_(framed) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
  ~SocketLine() override { ::close(fd_); }
  size_t read(uint8_t* buf, size_t max) override {
    ssize_t n = ::recv(fd_, buf, max, MSG_DONTWAIT);
    if (n == 0) gone_ = true;
    return n > 0 ? size_t(n) : 0;
  }
  size_t write(const uint8_t* buf, size_t n) override {
    ssize_t w = ::send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    return w > 0 ? size_t(w) : 0;
  }
  bool carrier() override { return !gone_; }
  int read_fd() override { return fd_; }
  bool framed() override { return framed_; }

 private:
  int fd_;
  bool framed_;
  bool gone_ = false;
};

struct LineFixture {
  int caller = -1;  // the caller's end of the connection
  host::Line* uart_side = nullptr;

  explicit LineFixture(bool telnet) {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    caller = pair[0];
    uart_side = host::attach_com_line(2, new SocketLine(pair[1], telnet));
  }
  ~LineFixture() {
    host::SharedLine* s = host::shared_com_line(2);
    delete s->inner();
    host::detach_com_line(2);
    ::close(caller);
  }

  void send(const std::string& s) const { ASSERT_EQ(::write(caller, s.data(), s.size()), ssize_t(s.size())); }

  // What the caller receives within timeout_ms, up to `want` bytes.
  std::string receive(size_t want, int timeout_ms = 5000) const {
    std::string got;
    while (got.size() < want) {
      pollfd p{caller, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(caller, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }

  // What the door's UART reads from its line now.
  std::string door_reads() const {
    std::string got;
    uint8_t buf[256];
    for (size_t n; (n = uart_side->read(buf, sizeof buf)) > 0;) got.append(reinterpret_cast<char*>(buf), n);
    return got;
  }
};

host::ChildProgram shell(const std::string& script) {
  host::ChildProgram p;
  p.argv = {"/bin/sh", "-c", script};
  p.stdio = host::ChildProgram::Stdio::line;
  p.com_number = 2;
  return p;
}

class LineChild : public ::testing::TestWithParam<bool> {};

TEST_P(LineChild, ProgramTalksToTheCallerAndItsExitCodeComesBack) {
  LineFixture line(GetParam());
  line.send("ping\n");
  std::string err;
  host::ChildProgram p = shell("read w; printf 'got %s\\n' \"$w\"; printf 'progress\\n' >&2; exit 3");
  p.on_stderr = [&](const uint8_t* b, size_t n) { err.append(reinterpret_cast<const char*>(b), n); };
  std::string why;
  EXPECT_EQ(host::run_child(p, &why), 3) << why;
  EXPECT_EQ(line.receive(9), "got ping\n");
  EXPECT_EQ(err, "progress\n");
}

TEST_P(LineChild, DoorReadsNothingWhileTheProgramRuns) {
  LineFixture line(GetParam());
  bool door_saw_bytes = false;
  host::ChildProgram p = shell("read w; echo \"$w\"");
  int ticks = 0;
  p.on_tick = [&] {
    uint8_t b;
    if (++ticks == 2) line.send("hello\n");
    if (line.uart_side->read(&b, 1) > 0) door_saw_bytes = true;
    EXPECT_LT(line.uart_side->read_fd(), 0);
  };
  EXPECT_EQ(host::run_child(p, nullptr), 0);
  EXPECT_FALSE(door_saw_bytes);
  EXPECT_EQ(line.receive(6), "hello\n");
}

TEST_P(LineChild, WhatTheProgramLeftUnreadGoesWithItAndLaterBytesAreTheDoors) {
  LineFixture line(GetParam());
  // The program reads one line; the rest is the tail of its protocol.
  line.send("first\nsecond line\r");
  host::ChildProgram p = shell("read w; echo \"$w\"");
  EXPECT_EQ(host::run_child(p, nullptr), 0);
  EXPECT_EQ(line.receive(6), "first\n");
  EXPECT_EQ(line.door_reads(), "");
  line.send("after");
  std::string later;
  for (int i = 0; i < 100 && later.size() < 5; ++i) {
    later += line.door_reads();
    if (later.size() < 5) usleep(10000);
  }
  EXPECT_EQ(later, "after");
}

TEST_P(LineChild, BinaryBytesPassUnchangedBothWays) {
  LineFixture line(GetParam());
  std::string all;
  for (int rep = 0; rep < 64; ++rep)
    for (int b = 0; b < 256; ++b) all.push_back(char(b));
  line.send(all);
  host::ChildProgram p = shell("head -c " + std::to_string(all.size()));
  EXPECT_EQ(host::run_child(p, nullptr), 0);
  EXPECT_EQ(line.receive(all.size()), all);
}

INSTANTIATE_TEST_SUITE_P(PlainAndRelayed, LineChild, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Relayed" : "Plain"; });

TEST(LineChildFailures, ProgramThatCannotStartIsMinusOne) {
  LineFixture line(false);
  host::ChildProgram p = shell("");
  p.argv = {"/nonexistent/transfer-program"};
  std::string why;
  EXPECT_EQ(host::run_child(p, &why), -1);
  EXPECT_NE(why.find("transfer-program"), std::string::npos);
  EXPECT_FALSE(host::shared_com_line(2)->held());
}

TEST(LineChildFailures, PortWithoutLineCannotStart) {
  host::ChildProgram p = shell("true");
  p.com_number = 4;
  EXPECT_EQ(host::run_child(p, nullptr), -1);
}

TEST(LineChildFailures, ProgramEndedBySignalIsNotSuccess) {
  LineFixture line(false);
  EXPECT_EQ(host::run_child(shell("kill -9 $$"), nullptr), 128 + 9);
}

// Whether a process runs (one that has ended may wait to be reaped).
bool process_runs(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (f == nullptr) return false;
  char state = 0;
  int scanned = std::fscanf(f, "%*d %*s %c", &state);
  std::fclose(f);
  return scanned == 1 && state != 'Z' && state != 'X';
}

// The pid a program wrote into `path`, waiting for it a few seconds.
pid_t pid_in(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    FILE* f = std::fopen(path.c_str(), "r");
    int pid = 0;
    if (f != nullptr) {
      int got = std::fscanf(f, "%d", &pid);
      std::fclose(f);
      if (got == 1 && pid > 0) return pid;
    }
    usleep(10000);
  }
  return -1;
}

std::string temp_path(const char* name) { return "/tmp/tomehall-exec-" + std::to_string(getpid()) + "-" + name; }

TEST_P(LineChild, AProgramWhoseCallerHangsUpEndsWithItsGroup) {
  LineFixture line(GetParam());
  std::string pids = temp_path("hangup");
  std::remove(pids.c_str());
  // The program neither reads nor writes: only the door can see the caller go.
  host::ChildProgram p = shell("sleep 60 & echo $! > " + pids + "; wait");
  int ticks = 0;
  p.on_tick = [&] {
    if (++ticks == 5) ::shutdown(line.caller, SHUT_RDWR);
  };
  EXPECT_EQ(host::run_child(p, nullptr), 128 + SIGTERM);
  pid_t sleeper = pid_in(pids);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(process_runs(sleeper));
  std::remove(pids.c_str());
}

TEST(LineChildGroup, WhatAFinishedProgramLeftRunningEndsWithIt) {
  LineFixture line(false);
  std::string pids = temp_path("leftover");
  std::remove(pids.c_str());
  EXPECT_EQ(host::run_child(shell("sleep 60 </dev/null >/dev/null & echo $! > " + pids), nullptr), 0);
  pid_t sleeper = pid_in(pids);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(process_runs(sleeper));
  std::remove(pids.c_str());
}

// A SIGKILL runs none of the door's last acts; a batch file's program, its
// shell and what the shell started still end within moments, and the
// caller's connection is nobody's.
TEST(LineChildGroup, ASigkillOfTheDoorLeavesNothingOfItsProgramsRunning) {
  std::string pids = temp_path("sigkill");
  std::remove(pids.c_str());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  fflush(stdout);
  pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    ::close(pair[0]);
    host::attach_com_line(2, new SocketLine(pair[1], false));
    // Writes nothing, reads nothing: only the door's death can end it.
    host::run_child(shell("sleep 60 </dev/null & echo $! > " + pids + "; sleep 60"), nullptr);
    _exit(0);
  }
  ::close(pair[1]);
  pid_t sleeper = pid_in(pids);
  ASSERT_GT(sleeper, 0);
  ::kill(door, SIGKILL);
  ASSERT_EQ(waitpid(door, nullptr, 0), door);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = !process_runs(sleeper);
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
  // Everything that held the caller's end has gone with it.
  pollfd p{pair[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_EQ(::read(pair[0], &byte, 1), 0);
  ::close(pair[0]);
  std::remove(pids.c_str());
}

using LineChildDeathTest = ::testing::Test;

TEST_F(LineChildDeathTest, ACrashOfTheDoorEndsTheProgramsItStarted) {
  std::string pids = temp_path("crash");
  std::remove(pids.c_str());
  EXPECT_EXIT(
      {
        LineFixture line(false);
        host::ChildProgram p = shell("sleep 60 & echo $! > " + pids + "; wait");
        p.on_tick = [&] {
          if (pid_in(pids) > 0) std::abort();
        };
        host::run_child(p, nullptr);
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  pid_t sleeper = pid_in(pids);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(process_runs(sleeper));
  std::remove(pids.c_str());
}

}  // namespace
