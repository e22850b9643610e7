// The board's signal to end: a door held in a call that does not come back
// is still ended, with its last acts run and the lost carrier's code.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "host/os/signals.h"

namespace {

int write_end = -1;
void say_last_act() { (void)!::write(write_end, "L", 1); }

TEST(EndSignals, ADoorHeldInACallIsEndedSoonAfterTheSignal) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    int acts[2];
    ASSERT_EQ(pipe(acts), 0);
    fflush(stdout);
    pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
      ::close(acts[0]);
      write_end = acts[1];
      host::install_end_signals();
      host::add_last_act(say_last_act);
      int never[2];
      if (pipe(never) != 0) _exit(2);
      std::raise(sig);
      char byte;
      (void)!::read(never[0], &byte, 1);  // nobody writes: restarted after the handler
      _exit(3);
    }
    ::close(acts[1]);
    int status = 0;
    pid_t got = 0;
    for (int i = 0; i < 1000 && got == 0; ++i) {
      got = waitpid(door, &status, WNOHANG);
      if (got == 0) usleep(10000);
    }
    if (got == 0) {
      ::kill(door, SIGKILL);
      waitpid(door, &status, 0);
      ADD_FAILURE() << "still running 10 s after the signal";
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 157) << status;
      char byte = 0;
      EXPECT_EQ(::read(acts[0], &byte, 1), 1);
      EXPECT_EQ(byte, 'L');
    }
    ::close(acts[0]);
  }
}

}  // namespace
