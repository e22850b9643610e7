// Log entries appended by many nodes at once stay whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/logs.h"
#include "app/toc.h"
#include "door/config.h"
#include "host/os/signals.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/machine_calls.h"

namespace {

// "on MM/DD/YY at H:MMam" at the start of a line: the length of the stamp, or 0.
size_t stamp_length(const std::string& line) {
  int month = 0, day = 0, year = 0, hour = 0, minute = 0, used = 0;
  char half[3] = "";
  // The %n stores how much was read and does not count as a conversion, so a full match returns 6.
  // "on 01/02/95 at 3:04pm" gives used = 21, and a two-digit hour makes it 22.
  if (std::sscanf(line.c_str(), "on %2d/%2d/%2d at %2d:%2d%2[apm]%n", &month, &day, &year, &hour,
                  &minute, half, &used) != 6) {
    return 0;
  }
  // The scan alone is too lenient: %2d also takes one digit, and a blank in the format matches any
  // amount of white space, even none. The fixed places of the slashes insist on two-digit months
  // and days.
  if (line.compare(0, 3, "on ") != 0 || line[5] != '/' || line[8] != '/') return 0;
  // The scan set takes any mix of its three letters, such as "mm" or a lone "a", so the half of
  // the day is compared in full.
  if (hour < 1 || hour > 12 || (std::string(half) != "am" && std::string(half) != "pm")) return 0;
  return size_t(used);
}

class LogAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(boot_bios_and_dos());
    reset_door_records();
    std::string pattern = std::filesystem::temp_directory_path() / "log-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so pattern holds the directory's path
    // afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string slurp(const std::string& name) {
    // Binary, so that the CR LF pairs are compared as they lie on the disk. A file that cannot be
    // opened reads as an empty string.
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST_F(LogAppend, ActivityEntriesAreTwoLines) {
  std::snprintf(caller.user_name, sizeof caller.user_name, "Jane Reader");
  std::string log = dir_ + "/MAG.LOG";
  log_activity(0, "The Monthly Tome", log.c_str());
  log_activity(1, "C:\\MAGS\\ONE\\MAG.ZIP", log.c_str());
  log_activity(2, "import text", log.c_str());
  log_activity(7, "nothing", log.c_str());
  std::string text = slurp("MAG.LOG");
  const std::string expected[] = {
      "  Jane Reader opened\r\n\tThe Monthly Tome\r\n",
      "  Jane Reader downloaded\r\n\tC:\\MAGS\\ONE\\MAG.ZIP\r\n",
      " IMPORT utility updated\r\n\timport text\r\n",
  };
  size_t pos = 0;
  for (const std::string& rest : expected) {
    // The stamp's length varies with the hour, so it is measured and skipped, and only the text
    // after it is compared.
    size_t stamp = stamp_length(text.substr(pos));
    ASSERT_GT(stamp, 0u) << text.substr(pos);
    ASSERT_EQ(text.compare(pos + stamp, rest.size(), rest), 0) << text.substr(pos);
    pos += stamp + rest.size();
  }
  EXPECT_EQ(pos, text.size()) << "kind 7 writes nothing";
}

// The caller sees nothing of a log that cannot be written; the sysop's
// standard error is told once, with the log's name.
TEST_F(LogAppend, UnwritableLogIsSkippedAndToldOnceOnStandardError) {
  std::string log = dir_ + "/no/such/dir/MAG.LOG";
  std::string errors = dir_ + "/errors.txt";
  // Flushed before the fork, or buffered text would be copied into the child and could land in
  // errors.txt.
  fflush(stderr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only the child's descriptor 2 is redirected; the test's own standard error stays where it
    // was. The child leaves by _exit, so it never runs TearDown and the directory survives for the
    // parent.
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(2);
    log_activity(0, "x", log.c_str());
    log_activity(1, "y", log.c_str());
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/no"));
  EXPECT_EQ(slurp("errors.txt"), "tomehall: cannot write the log " + log + "; its entries are lost\n");
}

// A disk that fills in the middle of an entry, or a file that reaches the
// size limit (ulimit -f) with the door's own signal dispositions: the entry
// is not written at all, the door goes on, and the next one, once there is
// room, starts its own line.
TEST_F(LogAppend, FullDiskOrSizeLimitLeavesNoTornEntry) {
  // A write at the size limit raises SIGXFSZ, which by default ends the process. The children
  // inherit the dispositions set here, and the WIFEXITED check below shows that they outlive it.
  host::install_end_signals();
  std::snprintf(caller.user_name, sizeof caller.user_name, "Jane Reader");
  std::string log = dir_ + "/MAG.LOG";
  log_activity(0, "first", log.c_str());
  const std::string whole = slurp("MAG.LOG");
  ASSERT_FALSE(whole.empty());
  // With a one-digit hour the first entry is 51 bytes and the refused one 58. The rooms of 0, 2
  // and 20 bytes end before or inside its 21-byte stamp, and 50 ends inside its second line.
  for (rlim_t room : {rlim_t(0), rlim_t(2), rlim_t(20), rlim_t(whole.size() - 1)}) {
    SCOPED_TRACE(room);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The file may grow by `room` bytes.
      rlimit limit{rlim_t(whole.size()) + room, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      log_activity(0, "does not fit", log.c_str());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(slurp("MAG.LOG"), whole);
  }
  // The limit was set in the children only, so the parent has room again. A stamp directly after
  // the old contents shows that no fragment lies between.
  log_activity(0, "second", log.c_str());
  std::string text = slurp("MAG.LOG");
  ASSERT_EQ(text.compare(0, whole.size(), whole), 0);
  EXPECT_GT(stamp_length(text.substr(whole.size())), 0u) << text;
}

TEST_F(LogAppend, TwentyNodesAtOnceLoseNothing) {
  constexpr int NODES = 20;
  constexpr int ENTRIES = 200;
  std::string log = dir_ + "/SHARED.LOG";
  pid_t children[NODES];
  for (int node = 0; node < NODES; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // After the fork each child has its own copy of caller, so the names do not mix.
      std::snprintf(caller.user_name, sizeof caller.user_name, "Node %d", node);
      for (int i = 0; i < ENTRIES; ++i) {
        char text[64];
        std::snprintf(text, sizeof text, "entry %d of node %d", i, node);
        log_activity(0, text, log.c_str());
      }
      _exit(0);
    }
    children[node] = pid;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int finished = 0;
  while (finished < NODES && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG keeps the loop turning, so nodes that block one another run into the deadline
    // instead of hanging the test.
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      ++finished;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (finished < NODES) {
    for (pid_t pid : children) kill(pid, SIGKILL);
    // Reaps until no child is left, so none outlives the test.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    FAIL() << "nodes still appending after two minutes";
  }

  std::string text = slurp("SHARED.LOG");
  std::set<std::pair<int, int>> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end1 = text.find("\r\n", pos);
    ASSERT_NE(end1, std::string::npos) << "damaged entry at byte " << pos;
    size_t end2 = text.find("\r\n", end1 + 2);
    ASSERT_NE(end2, std::string::npos) << "damaged entry at byte " << pos;
    std::string line1 = text.substr(pos, end1 - pos), line2 = text.substr(end1 + 2, end2 - end1 - 2);
    size_t stamp = stamp_length(line1);
    // The two nodes start from different values, so numbers that were not read can never pass as
    // equal.
    int node1 = -1, node2 = -2, entry = -1, used1 = 0, used2 = 0;
    ASSERT_GT(stamp, 0u) << "at byte " << pos << ": " << line1;
    ASSERT_EQ(std::sscanf(line1.c_str() + stamp, "  Node %d opened%n", &node1, &used1), 1) << line1;
    // The match must reach the end of the line; bytes of another node's entry behind it would make
    // the line longer.
    ASSERT_EQ(stamp + size_t(used1), line1.size()) << line1;
    ASSERT_EQ(std::sscanf(line2.c_str(), "\tentry %d of node %d%n", &entry, &node2, &used2), 2) << line2;
    ASSERT_EQ(size_t(used2), line2.size()) << line2;
    ASSERT_EQ(node1, node2);
    EXPECT_TRUE(seen.insert({node1, entry}).second) << "entry twice: " << line2;
    pos = end2 + 2;
  }
  // Pairs of node and entry are unique in the set, so 4000 of them mean that none of the 20 times
  // 200 entries was lost.
  EXPECT_EQ(seen.size(), size_t(NODES * ENTRIES));
}

}  // namespace
