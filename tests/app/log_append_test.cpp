// Log entries appended by many nodes at once stay whole.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/logs.h"
#include "app/toc.h"
#include "door/config.h"
#include "pc/boot.h"
#include "pc/machine.h"

namespace {

class LogAppend : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::reset();
    ASSERT_TRUE(pc::install_bios());
    ASSERT_TRUE(pc::install_dos());
    reset_door_records();
    std::string pattern = std::filesystem::temp_directory_path() / "log-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string slurp(const std::string& name) {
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
  const std::string stamp = "on \\d\\d/\\d\\d/\\d\\d at \\d{1,2}:\\d\\d[ap]m";
  std::regex expected(stamp + "  Jane Reader opened\r\n\tThe Monthly Tome\r\n" +
                      stamp + "  Jane Reader downloaded\r\n\tC:\\\\MAGS\\\\ONE\\\\MAG.ZIP\r\n" +
                      stamp + " IMPORT utility updated\r\n\timport text\r\n");
  std::string text = slurp("MAG.LOG");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogAppend, UnopenableLogIsSkipped) {
  std::string log = dir_ + "/no/such/dir/MAG.LOG";
  log_activity(0, "x", log.c_str());  // no crash, nothing written
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/no"));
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
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    FAIL() << "nodes still appending after two minutes";
  }

  std::string text = slurp("SHARED.LOG");
  std::regex first("on \\d\\d/\\d\\d/\\d\\d at \\d{1,2}:\\d\\d[ap]m  Node (\\d+) opened");
  std::regex second("\tentry (\\d+) of node (\\d+)");
  std::set<std::pair<int, int>> seen;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end1 = text.find("\r\n", pos);
    ASSERT_NE(end1, std::string::npos) << "damaged entry at byte " << pos;
    size_t end2 = text.find("\r\n", end1 + 2);
    ASSERT_NE(end2, std::string::npos) << "damaged entry at byte " << pos;
    std::string line1 = text.substr(pos, end1 - pos), line2 = text.substr(end1 + 2, end2 - end1 - 2);
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_match(line1, m1, first)) << "at byte " << pos << ": " << line1;
    ASSERT_TRUE(std::regex_match(line2, m2, second)) << "at byte " << pos << ": " << line2;
    ASSERT_EQ(m1[1].str(), m2[2].str());
    EXPECT_TRUE(seen.insert({std::stoi(m2[2].str()), std::stoi(m2[1].str())}).second);
    pos = end2 + 2;
  }
  EXPECT_EQ(seen.size(), size_t(NODES * ENTRIES));
}

}  // namespace
