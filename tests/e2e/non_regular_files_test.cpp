// Files that are not files: a FIFO whose writer never writes, a link to a
// device that never ends, a directory. The door opens regular files alone,
// so each is a file that cannot be opened: the caller gets the door's message
// for that file, the sysop's standard error its path, and nothing hangs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Session;

enum class Kind { fifo, zero_device, directory };

const char* kind_word(Kind kind) {
  switch (kind) {
    case Kind::fifo: return "is a FIFO";
    case Kind::zero_device: return "is a device";
    case Kind::directory: return "is a directory";
  }
  return "";
}

// Puts a file of that kind where `relative` was.
void make_not_regular(const Board& board, const std::string& relative, Kind kind) {
  std::string path = board.path(relative);
  std::filesystem::remove(path);
  switch (kind) {
    case Kind::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case Kind::zero_device: std::filesystem::create_symlink("/dev/zero", path); break;
    case Kind::directory: std::filesystem::create_directory(path); break;
  }
}

void lay_out(Board& board) {
  harness::Config config;
  config.publications = {{"The Test Quarterly", "PUB1", "YES", ""}};
  harness::Toc toc;
  toc.articles = {{"ART1", "One", "the first article\r\n"}};
  harness::write_reader_board(board, toc, {}, config);
  board.write_file("PROTO.DAT", "Z  Zmodem\r\n");
}

struct InSession {
  const char* name;
  const char* file;   // relative to the board
  Kind kind;
  const char* keys;   // sent at the article menu
  const char* shown;  // what the caller sees instead ("" for nothing)
};

const InSession IN_SESSION[] = {
    {.name = "article_fifo", .file = "PUB1/ART1", .kind = Kind::fifo, .keys = "1\r", .shown = ""},
    {.name = "article_to_dev_zero", .file = "PUB1/ART1", .kind = Kind::zero_device, .keys = "1\r", .shown = ""},
    {.name = "article_directory", .file = "PUB1/ART1", .kind = Kind::directory, .keys = "1\r", .shown = ""},
    {.name = "protocol_list_fifo", .file = "PROTO.DAT", .kind = Kind::fifo, .keys = "D\r",
     .shown = "Unable to find PROTO.DAT.  Please notify sysop."},
};

class NotARegularFile : public ::testing::TestWithParam<InSession> {};

// The caller gets the menu back at once, and a signal or a hang-up would
// find the door where it always waits.
TEST_P(NotARegularFile, CannotBeOpenedAndTheMenuComesBack) {
  const InSession& c = GetParam();
  Board board;
  lay_out(board);
  make_not_regular(board, c.file, c.kind);
  Session door(board, harness::patient());
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  door.send(c.keys);
  if (*c.shown) {
    ASSERT_TRUE(door.expect_text(c.shown));
  }
  ASSERT_TRUE(harness::dismiss_any_key(door));
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  harness::quit_door(door);
  std::string path = std::filesystem::path(c.file).filename().string();
  EXPECT_NE(door.standard_output().find(path + " " + kind_word(c.kind) + ", not a regular file"), std::string::npos)
      << door.standard_output();
}

INSTANTIATE_TEST_SUITE_P(Door, NotARegularFile, ::testing::ValuesIn(IN_SESSION),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NotARegularFileAtStart, TheTableOfContentsIsUnableToOpen) {
  Board board;
  lay_out(board);
  make_not_regular(board, "PUB1/TOMEHALL.TOC", Kind::fifo);
  Session door(board, harness::patient());
  ASSERT_TRUE(door.expect_text("Unable to open PUB1\\TOMEHALL.TOC.  Please notify Sysop!"));
  ASSERT_TRUE(harness::dismiss_any_key(door));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_NE(door.standard_output().find("TOMEHALL.TOC is a FIFO, not a regular file"), std::string::npos)
      << door.standard_output();
}

// The configuration file and the drop file end the door before the session,
// with code 1 and their messages.
TEST(NotARegularFileAtStart, TheConfigurationAndTheDropFileCannotBeRead) {
  struct Case {
    const char* file;
    Kind kind;
    const char* said;
  };
  const Case cases[] = {
      {.file = "TOMEHALL.CFG", .kind = Kind::fifo, .said = "Could Not Read TOMEHALL.CFG"},
      {.file = "TOMEHALL.CFG", .kind = Kind::zero_device, .said = "Could Not Read TOMEHALL.CFG"},
      {.file = "DOOR.SYS", .kind = Kind::fifo, .said = "Could Not Read DOOR.SYS"},
      {.file = "DOOR.SYS", .kind = Kind::directory, .said = "Could Not Read DOOR.SYS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + kind_word(c.kind));
    Board board;
    lay_out(board);
    make_not_regular(board, c.file, c.kind);
    Session door(board, harness::patient());
    EXPECT_EQ(door.wait_exit(), 1);
    std::string said = door.standard_output();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find(std::string(c.file) + " " + kind_word(c.kind) + ", not a regular file"), std::string::npos)
        << said;
  }
}

}  // namespace
