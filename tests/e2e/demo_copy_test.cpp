// The demo board copied for a test while a demo runs from the same folder:
// the board's files come, with their modes; the run's own (its nodes folder,
// a console's socket, the logs) stay behind, a socket being no file to copy.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/demo_copy.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// A socket bound at `path`, as a waiting door's console is.
void bind_socket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof a.sun_path);
  std::memcpy(a.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  ::close(fd);
}

std::vector<std::string> files_in(const fs::path& root) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(e.path(), root).string() + (e.is_directory() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DemoCopy, TakesTheBoardAndLeavesARunningDemosFiles) {
  testing_tree::TempTree tree;
  for (const char* board_file : {"demo/REMOTE.CFG", "demo/MAGS/ALMANAC/INTRO", "demo/remote/DOOR.SYS", "demo/node.sh"})
    tree.write(board_file, "x\r\n");
  ::chmod(tree.path("demo/node.sh").c_str(), 0755);
  tree.write("demo/nodes/serve.conf", "nodes .\n");
  tree.mkdir("demo/nodes/1");
  bind_socket(tree.path("demo/nodes/1.sock"));
  bind_socket(tree.path("demo/node.sock"));
  tree.write("demo/remote/ACTIVITY.LOG", "a call\r\n");
  tree.write("demo/TOMEHALL.ERR", "an error\r\n");

  testing_demo::copy_demo(tree.path("copy"), tree.path("demo"));
  EXPECT_EQ(files_in(tree.path("copy")),
            (std::vector<std::string>{"MAGS/", "MAGS/ALMANAC/", "MAGS/ALMANAC/INTRO", "REMOTE.CFG", "node.sh",
                                      "remote/", "remote/DOOR.SYS"}));
  EXPECT_EQ(tree.read("copy/remote/DOOR.SYS"), "x\r\n");
  struct stat st{};
  ASSERT_EQ(::stat(tree.path("copy/node.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

}  // namespace
