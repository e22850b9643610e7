// A server told to stop takes no more callers and says so to the balancer;
// its running doors have the configuration's grace to end by themselves,
// then end as a board's signal ends them (157), and the server ends with 0.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "serve/serve_status.h"

namespace {

using namespace serve_test;

bool connect_refused(int port) {
  Caller c;
  return !c.dial(port);
}

TEST(ServeStop, RunningCallersFinishWithinTheGraceWhileNoNewOneIsTaken) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public\nstatus 127.0.0.1:0\ngrace 60\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int telnet = board.port("telnet"), status = status_port(board);
  auto caller = seated_caller(telnet);
  ASSERT_NE(caller, nullptr) << board.messages();
  ::kill(board.pid(), SIGTERM);
  // The balancer hears it at once; a new caller finds no listener.
  std::string health;
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (http_code(health) != 503 && Clock::now() < deadline) health = http_get(status, "/healthz");
  EXPECT_EQ(http_code(health), 503) << health;
  EXPECT_NE(health.find("stopping"), std::string::npos) << health;
  EXPECT_TRUE(connect_refused(telnet));
  EXPECT_NE(http_get(status, "/metrics").find("tomehall_stopping 1\n"), std::string::npos);

  // The running caller goes on as before, and leaves in its own time.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  caller->send("x");
  size_t menu = caller->wait_for("[Q]uit, [#] of choice");
  EXPECT_NE(menu, std::string::npos) << caller->received();
  EXPECT_EQ(board.log().find("node=1"), std::string::npos) << board.log();
  auto left = Clock::now();
  caller->hang_up();
  EXPECT_EQ(board.stop(0), 0) << board.messages();
  // It ended when its last caller did, long before the grace.
  EXPECT_LT(Clock::now() - left, std::chrono::seconds(10));
  EXPECT_NE(board.log_line({"node=1", "exit=157"}), "") << board.log();
}

TEST(ServeStop, DoorsStillRunningAfterTheGraceEndAsOnAHangUp) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public\ngrace 1\n");
  ASSERT_TRUE(board.start()) << board.messages();
  auto caller = seated_caller(board.port("telnet"));
  ASSERT_NE(caller, nullptr) << board.messages();
  auto asked = Clock::now();
  EXPECT_EQ(board.stop(SIGTERM), 0) << board.messages();
  // Not before the grace was over.
  EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(900));
  EXPECT_TRUE(caller->wait_closed());
  EXPECT_NE(board.log_line({"node=1", "exit=157"}), "") << board.log();
}

// A server that can no longer wait for its callers (its poll refused, here
// by a limit of descriptors lowered under it: poll takes no more than the
// limit) stops as on SIGTERM, without the grace: it says why, ends its
// doors as a hang-up does, logs them and exits with 1; no door outlives it.
TEST(ServeStop, AServerWhoseWaitFailsEndsItsDoorsAndSaysWhy) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public\ngrace 60\n");
  ASSERT_TRUE(board.start()) << board.messages();
  auto caller = seated_caller(board.port("telnet"));
  ASSERT_NE(caller, nullptr) << board.messages();
  std::vector<pid_t> doors = board.doors();
  ASSERT_EQ(doors.size(), 1u);
  rlimit one{.rlim_cur = 1, .rlim_max = RLIM_INFINITY};
  rlimit was{};
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, nullptr, &was), 0);
  one.rlim_max = was.rlim_max;
  ASSERT_EQ(::prlimit(board.pid(), RLIMIT_NOFILE, &one, nullptr), 0) << std::strerror(errno);
  // Woken by a signal it takes and carries on after, it polls again.
  ::kill(board.pid(), SIGCHLD);
  EXPECT_EQ(board.stop(0), 1) << board.messages();
  EXPECT_NE(board.messages().find("tomehall serve: cannot wait for callers: Invalid argument; the doors end"),
            std::string::npos)
      << board.messages();
  EXPECT_NE(board.log_line({"node=1", "exit=157"}), "") << board.log();
  EXPECT_TRUE(caller->wait_closed());
  for (pid_t door : doors) EXPECT_NE(::kill(door, 0), 0) << "door " << door << " outlived the server";
}

}  // namespace
