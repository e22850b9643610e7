// A node's lock and drop file, as the door server and the launcher take and
// write them in a nodes folder others may reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/board_node.h"
#include "support/temp_tree.h"

namespace {

TEST(BoardNode, LockIsHeldUntilItsHolderLetsGo) {
  testing_tree::TempTree tree;
  std::string lock = tree.path("1.lock");
  bool held = true;
  int first = host::take_node_lock(lock, &held);
  ASSERT_GE(first, 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(host::take_node_lock(lock, &held), -1);
  EXPECT_TRUE(held);
  ::close(first);
  int again = host::take_node_lock(lock, &held);
  EXPECT_GE(again, 0);
  EXPECT_FALSE(held);
  ::close(again);
}

// A link planted at a node's name is never followed: the file it points at
// is neither made nor written.
TEST(BoardNode, PlantedLinkIsNotFollowed) {
  testing_tree::TempTree tree;
  tree.write("elsewhere", "kept");
  ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), tree.path("1.lock").c_str()), 0);
  ASSERT_EQ(::symlink(tree.path("elsewhere").c_str(), tree.path("DOOR32.SYS").c_str()), 0);
  ASSERT_EQ(::symlink(tree.path("missing").c_str(), tree.path("2.lock").c_str()), 0);
  bool held = true;
  EXPECT_EQ(host::take_node_lock(tree.path("1.lock"), &held), -1);
  EXPECT_FALSE(held);
  EXPECT_EQ(host::take_node_lock(tree.path("2.lock"), &held), -1);
  EXPECT_FALSE(tree.exists("missing"));
  std::string why;
  EXPECT_FALSE(host::write_node_file(tree.path("DOOR32.SYS"), "2\r\n", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(tree.read("elsewhere"), "kept");
}

}  // namespace
