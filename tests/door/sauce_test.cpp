// The SAUCE record at a file's end, read through DOS: what a display shows
// of the file, and the fields the sysop's tools name.
#include <gtest/gtest.h>

#include <string>

#include "door/sauce.h"
#include "hw/cruntime.h"
#include "support/machine_calls.h"
#include "support/sauce_bytes.h"
#include "support/temp_tree.h"

namespace {

using sauce_bytes::Record;
using sauce_bytes::with_sauce;
using testing_tree::CwdGuard;
using testing_tree::TempTree;

// Writes file images to a temporary directory, opens them through the DOS layer and checks what
// read_sauce makes of the 128 bytes at their end. Tests build the bytes with with_sauce and hand
// them to read(), which returns the record and adds the comment lines it could read to comments_.
// That list is shared by all reads in a test, so a test clears it when it needs a fresh one. A
// refused record is an ordinary result: found is false and text_size spans the whole file.
class SauceReader : public ::testing::Test {
 protected:
  SauceReader() : cwd_(tree_.root()) {
    // EXPECT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(boot_bios_and_dos());
    dos_forget_files();
  }
  ~SauceReader() override { dos_forget_files(); }

  // Reads the record of a file of these bytes; the file is left at its start.
  SauceRecord read(const std::string& bytes) {
    tree_.write("ART", bytes);
    SauceRecord sauce;
    DosFile* f = dos_fopen("ART", "rb", SHARE_DENY_NONE);
    EXPECT_NE(f, nullptr);
    // A fatal assertion cannot leave a function that returns a value, so a failed open is handled
    // by hand and gives back the untouched record.
    if (f == nullptr) return sauce;
    read_sauce(f, &sauce);
    // Checked before the comments are read, since those reads may move the position that
    // read_sauce has to put back.
    EXPECT_EQ(dos_ftell(f), 0);
    for (int i = 0; i < sauce.comment_lines; ++i) {
      char line[SAUCE_COMMENT_SIZE + 1];
      // A line that cannot be read adds nothing, so the size of comments_ tells how many really
      // came back.
      if (read_sauce_comment(f, sauce, i, line)) comments_.push_back(line);
    }
    dos_fclose(f);
    return sauce;
  }

  // Declared before cwd_, whose constructor needs the tree's root.
  TempTree tree_;
  CwdGuard cwd_;
  std::vector<std::string> comments_;
};

// 21 bytes, escape sequences included; this is the text_size expected wherever it is the whole
// text.
const std::string ART = "\x1b[1;31mRed\r\n\x1b[0mend\r\n";

TEST_F(SauceReader, AValidRecordEndsTheTextBeforeItsCtrlZCommentsAndRecord) {
  struct Case {
    const char* what;
    std::string bytes;
    bool found;
    long text_size;       // what a display shows
    int comments;         // comment lines read back
  } cases[] = {
      {.what = "no comments", .bytes = with_sauce(ART), .found = true, .text_size = long(ART.size()), .comments = 0},
      {.what = "two comments",
       .bytes = with_sauce(ART, {.comments = {"drawn for the tests", "second line"}}),
       .found = true, .text_size = long(ART.size()), .comments = 2},
      {.what = "no Ctrl-Z before the record", .bytes = with_sauce(ART, {.ctrl_z = false}), .found = true,
       .text_size = long(ART.size()), .comments = 0},
      {.what = "a Ctrl-Z in the text stays text",
       .bytes = with_sauce("one\x1atwo\r\n"), .found = true, .text_size = 9, .comments = 0},
      {.what = "of two Ctrl-Z only the last is the record's",
       .bytes = with_sauce("text\x1a"), .found = true, .text_size = 5, .comments = 0},
      {.what = "a count with no comment block", .bytes = with_sauce(ART, {.comment_count = 3}), .found = true,
       .text_size = long(ART.size()), .comments = 0},
      {.what = "a blank date", .bytes = with_sauce(ART, {.date = ""}), .found = true,
       .text_size = long(ART.size()), .comments = 0},
      {.what = "nothing but the record", .bytes = sauce_bytes::record({}), .found = true, .text_size = 0,
       .comments = 0},
      {.what = "BinaryText's width as its file type", .bytes = with_sauce(ART, {.data_type = 5, .file_type = 80}),
       .found = true, .text_size = long(ART.size()), .comments = 0},
  };
  for (const Case& c : cases) {
    comments_.clear();
    SauceRecord sauce = read(c.bytes);
    EXPECT_EQ(sauce.found, c.found) << c.what;
    // For "text" with a Ctrl-Z of its own this is 5: four letters and that Ctrl-Z. The second one,
    // which with_sauce puts before the record, is left out.
    EXPECT_EQ(sauce.text_size, c.text_size) << c.what;
    // The full length, with Ctrl-Z, comments and record counted in, unlike text_size.
    EXPECT_EQ(sauce.file_length, long(c.bytes.size())) << c.what;
    EXPECT_EQ(int(comments_.size()), c.comments) << c.what;
  }
  // The last case has no comments, so the list is empty here and the read below starts clean
  // without a clear.
  EXPECT_EQ(comments_.size(), 0u);
  read(with_sauce(ART, {.comments = {"drawn for the tests   ", "second line"}}));
  EXPECT_EQ(comments_, (std::vector<std::string>{"drawn for the tests", "second line"}));
}

TEST_F(SauceReader, FieldsOutOfRangeOrAMisplacedRecordLeaveTheFileWhole) {
  std::string misplaced = with_sauce(ART) + " ";
  std::string version = with_sauce(ART);
  // The record starts 128 bytes from the end with the five letters of SAUCE, then two version
  // digits; offset 6 is the second digit.
  version[version.size() - 128 + 6] = '1';  // SAUCE01
  // Each flags case sets both bits of a two-bit field: 0x06 is bits 1 and 2, 0x18 bits 3 and 4.
  // The short file has 7 + 100 = 107 bytes, less than one record.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {.what = "a byte after the record", .bytes = misplaced},
      {.what = "another version", .bytes = version},
      {.what = "data type 9", .bytes = with_sauce(ART, {.data_type = 9})},
      {.what = "character file type 9", .bytes = with_sauce(ART, {.file_type = 9})},
      {.what = "month 13", .bytes = with_sauce(ART, {.date = "19921304"})},
      {.what = "a date of letters", .bytes = with_sauce(ART, {.date = "July 4th"})},
      {.what = "letter spacing 11", .bytes = with_sauce(ART, {.flags = 0x06})},
      {.what = "aspect ratio 11", .bytes = with_sauce(ART, {.flags = 0x18})},
      {.what = "too short for a record", .bytes = "SAUCE00" + std::string(100, ' ')},
      {.what = "empty", .bytes = ""},
      {.what = "plain text", .bytes = ART},
  };
  for (const Case& c : cases) {
    SauceRecord sauce = read(c.bytes);
    EXPECT_FALSE(sauce.found) << c.what;
    // With the record refused, its own bytes and the Ctrl-Z before it count as text too.
    EXPECT_EQ(sauce.text_size, long(c.bytes.size())) << c.what;
  }
}

TEST_F(SauceReader, FieldsComeWithoutTheirPadding) {
  SauceRecord sauce = read(with_sauce(
      ART, {.title = "Lamplight", .author = "Ada", .group = "Hall Artists", .date = "19940215", .width = 132,
            .lines = 40, .flags = SAUCE_FLAG_ICE_COLOURS, .font = "IBM VGA50"}));
  ASSERT_TRUE(sauce.found);
  EXPECT_STREQ(sauce.title, "Lamplight");
  EXPECT_STREQ(sauce.author, "Ada");
  EXPECT_STREQ(sauce.group, "Hall Artists");
  EXPECT_STREQ(sauce.date, "19940215");
  EXPECT_STREQ(sauce.font, "IBM VGA50");
  // The size stored in the record is that of the art alone, without what with_sauce appended.
  EXPECT_EQ(sauce.file_size, ART.size());
  EXPECT_EQ(sauce_width(sauce), 132);
  EXPECT_EQ(sauce_lines(sauce), 40);
  EXPECT_TRUE(sauce_ice_colours(sauce));
  EXPECT_STREQ(sauce_type_name(sauce), "ANSi");
  // The flag means iCE only for the kinds of text art that define it.
  EXPECT_FALSE(sauce_ice_colours(read(with_sauce(ART, {.file_type = 3, .flags = 1}))));
  // The same kind of art that gave true above gives false once the flag is not set.
  EXPECT_FALSE(sauce_ice_colours(read(with_sauce(ART))));
}

}  // namespace
