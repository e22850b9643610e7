// Art with a SAUCE record: the caller and the local screen get the art and
// none of the record, its comments or the Ctrl-Z before them; a file whose
// record is not valid is shown byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"
#include "support/sauce_bytes.h"

namespace {

using harness::Board;
using harness::patient;
using harness::received_since;
using harness::Session;
using sauce_bytes::with_sauce;

constexpr const char* MENU_PROMPT_END = "[A]utoRead : ";

const std::string ART = "[ANSIART]\r\n\x1b[1;36mLamplight over the hall\r\n\x1b[0;33mend of art\r\n";

void lay_out(Board& board) {
  std::string bad_version = with_sauce("plain words\r\n", {.title = "Kept as text"});
  bad_version[bad_version.size() - 128 + 6] = '9';  // SAUCE09
  harness::Toc toc;
  toc.articles = {
      {"ART", "Art with comments",
       with_sauce(ART, {.title = "Record title", .comments = {"a comment no caller sees", "nor this"}})},
      {"BAD", "A record of no version", bad_version},
      {"CTRLZ", "A Ctrl-Z inside", with_sauce("before\x1a after\r\n", {.title = "Ctrl-Z inside"})},
  };
  harness::write_reader_board(board, toc);
}

// Shows article `number` and returns what the caller received for it, and in
// `screen` the local screen at the prompt after it.
std::string show(Session& door, const std::string& number, harness::Screen* screen = nullptr) {
  EXPECT_TRUE(door.expect_text(MENU_PROMPT_END));
  size_t start = door.received().size();
  door.send(number + "\r");
  EXPECT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  EXPECT_TRUE(door.wait_screen_text("Press [Any Key] To Continue"));
  if (screen != nullptr) *screen = door.screen();
  std::string shown = received_since(door, start);
  door.send(" ");
  return shown;
}

TEST(ReaderSauce, TheRecordReachesNeitherTheCallerNorTheLocalScreen) {
  Board board;
  lay_out(board);
  Session door(board, patient());

  harness::Screen screen;
  std::string art = show(door, "1", &screen);
  EXPECT_NE(art.find("\x1b[0;33mend of art\r\n\x1b[23H\r\n"), std::string::npos) << harness::printable(art);
  for (const char* record_part : {"SAUCE", "COMNT", "Record title", "comment", "\x1a"})
    EXPECT_EQ(art.find(record_part), std::string::npos) << record_part << ": " << harness::printable(art);
  EXPECT_TRUE(screen.contains("end of art")) << screen.dump();
  for (const char* record_part : {"SAUCE", "COMNT", "Record title", "comment"})
    EXPECT_FALSE(screen.contains(record_part)) << record_part << ":\n" << screen.dump();

  // No valid record: every byte, the record's too, as before.
  std::string bad = show(door, "2");
  EXPECT_NE(bad.find("plain words\r\nSAUCE09Kept as text"), std::string::npos) << harness::printable(bad);

  // A Ctrl-Z inside the text is skipped and the text after it shown.
  std::string ctrl_z = show(door, "3");
  EXPECT_NE(ctrl_z.find("before after\r\n"), std::string::npos) << harness::printable(ctrl_z);
  EXPECT_EQ(ctrl_z.find("SAUCE"), std::string::npos) << harness::printable(ctrl_z);
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  harness::quit_door(door);
}

}  // namespace
