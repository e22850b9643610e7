// Reading a publication's table of contents, from tidy files to garbage.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "app/masked_input.h"
#include "app/toc.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/machine_calls.h"

namespace {

// Each test writes the bytes of a TOMEHALL.TOC into a temporary directory, has
// read_table_of_contents parse it and inspects the global `visit`, which receives the result. The
// first four lines are the download name, intro screen, title and subtitle; the lines after them
// are articles, or comments when they start with '*'. Because `visit` outlives a test, it is
// cleared before and after each one, and again between two readings in the same test. The cases
// run from a tidy file through size limits to random bytes.
class TocReader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(boot_bios_and_dos());
    // mkdtemp overwrites the six X characters in this string with the unique part, so the string
    // holds the real path only after the call.
    std::string pattern = std::filesystem::temp_directory_path() / "toc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    clear_visit_state();
  }
  void TearDown() override {
    clear_visit_state();
    std::filesystem::remove_all(dir_);
  }
  void write_toc(const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // read() runs. Binary mode keeps line ends and control bytes as given.
    std::ofstream(dir_ + "/TOMEHALL.TOC", std::ios::binary) << bytes;
  }
  int read() { return read_table_of_contents(dir_.c_str()); }
  // The reader joins directory and name with a backslash even when the directory is a path of the
  // host.
  std::string path_of(const char* name) { return dir_ + "\\" + name; }

  std::string dir_;
};

TEST_F(TocReader, HeadLinesAndArticles) {
  // A name ends at the first space or tab. Spaces before the title are dropped but a tab is kept,
  // so "ART2", a tab and "Tabbed" give a title that starts with the tab.
  write_toc(
      "MAG.ZIP\r\n"
      "INTRO\r\n"
      "The Monthly Tome\r\n"
      "Issue 7\r\n"
      "ART1    First article\r\n"
      "* a comment takes no number\r\n"
      "ART2\tTabbed   title\r\n"
      "ART3 \tTab after a space\r\n"
      "\r\n"
      "ART4 " + std::string(70, 'L') + "\r\n"
      "ART5 " + std::string(59, 'E') + "\r\n"
      "ART6 last line without its end");
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(visit.download_file_name, "MAG.ZIP");
  EXPECT_EQ(std::string(visit.intro_screen_path), path_of("INTRO"));
  EXPECT_STREQ(visit.toc_title, "The Monthly Tome");
  EXPECT_STREQ(visit.toc_subtitle, "Issue 7");
  // Eight lines follow the head. The comment is left out and the empty line counts as an article,
  // which makes seven.
  ASSERT_EQ(visit.article_count, 7);
  EXPECT_EQ(std::string(visit.articles[0]->path), path_of("ART1"));
  EXPECT_STREQ(visit.articles[0]->title, "First article");
  EXPECT_EQ(std::string(visit.articles[1]->path), path_of("ART2"));
  EXPECT_STREQ(visit.articles[1]->title, "\tTabbed   title");
  EXPECT_STREQ(visit.articles[2]->title, "\tTab after a space");
  EXPECT_EQ(std::string(visit.articles[3]->path), dir_ + "\\");  // the empty line
  EXPECT_STREQ(visit.articles[3]->title, "");
  // Titles hold 59 characters: the 70 letters of ART4 are cut, and the 59 of ART5 just fit.
  EXPECT_EQ(std::string(visit.articles[4]->title), std::string(59, 'L'));
  EXPECT_EQ(std::string(visit.articles[5]->title), std::string(59, 'E'));
  EXPECT_STREQ(visit.articles[6]->title, "last line without its end");
  EXPECT_EQ(visit.articles[7], nullptr);

  clear_visit_state();
  EXPECT_EQ(visit.article_count, 0);
  EXPECT_EQ(visit.articles[0], nullptr);
  EXPECT_STREQ(visit.toc_title, "");
  EXPECT_STREQ(visit.intro_screen_path, "");
}

TEST_F(TocReader, LinesBeyondTheHundredthAreIgnored) {
  std::string toc = "DL\nINTRO\nTitle\nSub\n";
  for (int i = 1; i <= 130; ++i) {
    // Ten comments fall among the first hundred articles. If they used up slots, the last slot
    // could not hold Article 100.
    if (i % 10 == 0) toc += "* comment\n";
    toc += "A" + std::to_string(i) + " Article " + std::to_string(i) + "\n";
  }
  write_toc(toc);
  ASSERT_EQ(read(), 0);
  ASSERT_EQ(visit.article_count, 100);
  EXPECT_STREQ(visit.articles[0]->title, "Article 1");
  EXPECT_STREQ(visit.articles[99]->title, "Article 100");
  EXPECT_EQ(std::string(visit.articles[99]->path), path_of("A100"));
}

TEST_F(TocReader, OverlongLinesKeepTheRestInStep) {
  // The part of the title beyond 78 characters must be thrown away up to the newline, or it would
  // be read as the subtitle and push each later line one field down.
  write_toc("DL\nINTRO\n" + std::string(10000, 'T') + "\n" +  // title: 10,000 characters
            std::string(78, 'S') + "\n" +                     // exactly the limit
            "ART1 " + std::string(10000, 'x') + "\n" +
            std::string(10000, 'N') + " far too long a name\n" +
            "ART3 third\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(std::string(visit.toc_title), std::string(78, 'T'));
  EXPECT_EQ(std::string(visit.toc_subtitle), std::string(78, 'S'));
  ASSERT_EQ(visit.article_count, 3);
  EXPECT_EQ(std::string(visit.articles[0]->path), path_of("ART1"));
  EXPECT_EQ(std::string(visit.articles[0]->title), std::string(59, 'x'));
  // A name that does not fit in a path is not cut into some other name.
  EXPECT_STREQ(visit.articles[1]->path, "");
  EXPECT_EQ(std::string(visit.articles[2]->path), path_of("ART3"));
  EXPECT_STREQ(visit.articles[2]->title, "third");
}

// A publication directory may take its whole field: the path holds it, a
// backslash and any name a DOS path has room for; a longer name names no file.
TEST_F(TocReader, LongDirectoriesKeepTheirArticlePaths) {
  // The slash and the padding bring the path to exactly 79 characters, so the temporary path
  // itself has to be short enough to leave room for them.
  std::string directory = dir_ + "/" + std::string(79 - dir_.size() - 1, 'D');
  ASSERT_EQ(directory.size(), 79u);
  std::filesystem::create_directories(directory);
  // Taken off are the terminator, the directory and the backslash. A name of this length fills the
  // path completely, and one character more no longer fits.
  const size_t room = DOS_PATH_MAX - 1 - directory.size() - 1;  // for the name
  struct Case {
    std::string name;
    bool held;
  };
  const Case cases[] = {
      {.name = "ARTICLE1", .held = true},
      {.name = std::string(room, 'N'), .held = true},
      {.name = std::string(room + 1, 'N'), .held = false},
      {.name = std::string(240, 'N'), .held = false},
  };
  std::string toc = "DL\nINTRO\nTitle\nSub\n";
  for (const Case& c : cases) toc += c.name + " title\n";
  std::ofstream(directory + "/TOMEHALL.TOC", std::ios::binary) << toc;
  ASSERT_EQ(read_table_of_contents(directory.c_str()), 0);
  ASSERT_EQ(visit.article_count, int(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name.size());
    // An article whose name is too long gets an empty path but keeps its title and its place, so
    // the numbers of those after it don't shift.
    EXPECT_EQ(std::string(visit.articles[i]->path), cases[i].held ? directory + "\\" + cases[i].name : "");
    EXPECT_STREQ(visit.articles[i]->title, "title");
  }
}

// Reading stops where the table has all it keeps, or where the file runs on
// beyond what any table of contents holds (a 2 GiB run of NUL bytes).
TEST_F(TocReader, ReadingStopsWhereNothingMoreIsKept) {
  const std::string head = "DL\nINTRO\nTitle\nSub\nART1 one\n";
  // Grows by lines of 101 bytes until it passes 1,048,576, which takes 10,382 of them.
  std::string comments;
  while (comments.size() <= (1u << 20)) comments += "* " + std::string(98, 'c') + "\n";
  struct Case {
    std::string what, between;
    int16_t count;
  };
  // After a megabyte of comments ART2 is no longer reached, so only ART1 counts. The run of NUL
  // bytes is one line and so an entry itself; with ART1 that makes two, and again ART2 is not
  // read.
  const Case cases[] = {
      {.what = "a short comment", .between = "* note\n", .count = 2},
      {.what = "a megabyte of comments", .between = comments, .count = 1},
      {.what = "a megabyte of NUL bytes, itself an entry", .between = std::string(1u << 20, '\0') + "\n", .count = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_visit_state();
    write_toc(head + c.between + "ART2 two\n");
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(visit.article_count, c.count);
    EXPECT_STREQ(visit.articles[0]->title, "one");
  }
}

TEST_F(TocReader, NulBytesEndTheirLineOnly) {
  static const char toc[] = "DL\nINT\0RO\nTi\0tle\nSub\nART1\0 hidden\nART2 two\0x\nART3 three\n";
  // The length is passed explicitly because the text contains NUL bytes, at which a plain C string
  // would end; the 1 leaves out the literal's own terminator.
  write_toc(std::string(toc, sizeof toc - 1));
  ASSERT_EQ(read(), 0);
  // What follows the NUL is dropped up to the newline, so "RO" does not turn up in the title.
  EXPECT_EQ(std::string(visit.intro_screen_path), path_of("INT"));
  EXPECT_STREQ(visit.toc_title, "Ti");
  EXPECT_STREQ(visit.toc_subtitle, "Sub");
  ASSERT_EQ(visit.article_count, 3);
  EXPECT_EQ(std::string(visit.articles[0]->path), path_of("ART1"));
  EXPECT_STREQ(visit.articles[0]->title, "");
  EXPECT_STREQ(visit.articles[1]->title, "two");
  EXPECT_STREQ(visit.articles[2]->title, "three");
}

TEST_F(TocReader, ShortFilesLeaveFieldsEmpty) {
  write_toc("DL\nINTRO");
  // A file that ends early is no error: the result is still 0, and the fields it did not reach
  // stay empty.
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(visit.download_file_name, "DL");
  EXPECT_STREQ(visit.toc_title, "");
  EXPECT_STREQ(visit.toc_subtitle, "");
  EXPECT_EQ(visit.article_count, 0);

  clear_visit_state();
  write_toc("");
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(visit.download_file_name, "");
  EXPECT_STREQ(visit.intro_screen_path, "");
  EXPECT_EQ(visit.article_count, 0);

  clear_visit_state();
  write_toc("DL\n\nTitle\nSub\n");  // an empty intro line names no intro screen
  ASSERT_EQ(read(), 0);
  EXPECT_STREQ(visit.intro_screen_path, "");
  EXPECT_STREQ(visit.toc_title, "Title");
}

TEST_F(TocReader, CtrlZEndsTheTextFile) {
  // The literal is split after \x1a because the A of ART2 is a hex digit and would be taken into
  // the escape. The byte ends the text, so ART2 is never seen.
  write_toc("DL\nINTRO\nTitle\nSub\nART1 one\n\x1a" "ART2 two\n");
  ASSERT_EQ(read(), 0);
  EXPECT_EQ(visit.article_count, 1);
}

TEST_F(TocReader, MissingFileIsReported) {
  // No file has been written in this test, so the directory exists without a table; the next call
  // has no directory either.
  EXPECT_EQ(read(), 1);
  EXPECT_EQ(read_table_of_contents((dir_ + "/no/such/dir").c_str()), 1);
  EXPECT_EQ(visit.article_count, 0);
}

TEST_F(TocReader, BinaryGarbageStaysInBounds) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int round = 0; round < 20; ++round) {
    // The sizes run from 20,000 bytes in the first round to 38,943 in the last.
    std::string bytes(size_t(20000 + round * 997), '\0');
    for (char& c : bytes) {
      // Values 0 to 2 give a newline and 3 or 4 an asterisk, so line ends and comments turn up far
      // more often than in evenly random bytes.
      unsigned r = rng() % 100;
      c = r < 3 ? '\n' : r < 5 ? '*' : char(rng() % 256);
    }
    write_toc(bytes);
    clear_visit_state();
    ASSERT_EQ(read(), 0);
    ASSERT_GE(visit.article_count, 0);
    ASSERT_LE(visit.article_count, 100);
    // A length below the array's size shows that the terminator lies inside the field.
    EXPECT_LT(std::strlen(visit.download_file_name), sizeof visit.download_file_name);
    EXPECT_LT(std::strlen(visit.toc_title), sizeof visit.toc_title);
    for (int i = 0; i < visit.article_count; ++i) {
      ASSERT_NE(visit.articles[i], nullptr);
      EXPECT_LT(std::strlen(visit.articles[i]->path), sizeof visit.articles[i]->path);
      EXPECT_LT(std::strlen(visit.articles[i]->title), sizeof visit.articles[i]->title);
    }
  }
}

}  // namespace
