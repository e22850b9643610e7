// Appending from several processes at once: a seek to the end makes every
// write land at the end, whole, so entries of different nodes never mix.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pc/boot.h"
#include "pc/machine.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

uint16_t open_shared(const char* path, uint8_t access) {
  pc::Regs r = dos::open(path, uint8_t(access | dos::DENY_NONE));
  return r.carry() ? 0xFFFF : r.ax;
}

std::string entry(int node, int number) {
  // Entries of different lengths, so that a lost or torn one shows.
  return "node " + std::to_string(node) + " entry " + std::to_string(number) + " " +
         std::string(size_t(10 + (number * 7 + node) % 90), char('a' + node)) + "\r\n";
}

class DosAppend : public ::testing::Test {
 protected:
  DosAppend() : cwd_(tree_.root()) {
    tree_.write("activity.log", "");
    pc::reset();
    pc::install_dos();
  }
  TempTree tree_;
  CwdGuard cwd_;
};

TEST_F(DosAppend, NodesAppendingTogetherLoseAndMixNothing) {
  constexpr int NODES = 4;
  constexpr int ENTRIES = 300;
  // Every node opens first, so all start with the same end of file.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> nodes;
  for (int node = 0; node < NODES; ++node) {
    pid_t pid = fork();
    if (pid == 0) {
      ::close(start[1]);
      uint16_t h = open_shared("ACTIVITY.LOG", dos::WRITE);
      if (h == 0xFFFF) _exit(2);
      dos::seek(h, 2, 0);
      char go;
      if (::read(start[0], &go, 1) < 0) _exit(2);
      for (int i = 0; i < ENTRIES; ++i) {
        std::string e = entry(node, i);
        if (dos::write(h, e).ax != e.size()) _exit(3);
      }
      dos::close(h);
      _exit(0);
    }
    nodes.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);  // all nodes go
  for (pid_t pid : nodes) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::set<std::string> expected;
  for (int node = 0; node < NODES; ++node)
    for (int i = 0; i < ENTRIES; ++i) expected.insert(entry(node, i));
  std::string log = tree_.read("activity.log");
  std::set<std::string> found;
  size_t at = 0;
  int lines = 0;
  while (at < log.size()) {
    size_t end = log.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    found.insert(log.substr(at, end + 2 - at));
    at = end + 2;
    ++lines;
  }
  EXPECT_EQ(lines, NODES * ENTRIES);
  EXPECT_EQ(found, expected);
}

TEST_F(DosAppend, AnotherSeekEndsTheAppending) {
  tree_.write("activity.log", "0123456789");
  uint16_t h = open_shared("ACTIVITY.LOG", dos::READ_WRITE);
  ASSERT_NE(h, 0xFFFF);
  dos::seek(h, 2, 0);
  dos::write(h, "AB");
  dos::seek(h, 1, 0);  // a position query keeps it appending
  dos::write(h, "CD");
  dos::seek(h, 0, 2);
  dos::write(h, "xy");  // written where the seek went
  dos::close(h);
  EXPECT_EQ(tree_.read("activity.log"), "01xy456789ABCD");
}

}  // namespace
