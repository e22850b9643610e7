// A caller on a UTF-8 terminal (a ,utf8 line): the publication menu's box
// arrives as UTF-8 while the sysop's screen and the door keep code page 437.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Session;

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(ReaderUtf8Caller, MenuBoxArrivesAsUtf8) {
  Board board;
  harness::Config config;
  config.publications.resize(2);
  config.publications[0].name = "The Almanac";
  config.publications[1].name = "The Cellar";
  config.publications[1].directory = "PUB2";
  harness::write_board(board, {}, config);
  harness::SessionOptions options = harness::patient();
  options.line_options = ",utf8";
  Session door(board, options);

  ASSERT_TRUE(door.expect_text("[Q]uit, [#] of choice : "));
  std::string received = door.received();
  EXPECT_NE(received.find("┌" + repeated("─", 76) + "┐"), std::string::npos) << harness::printable(received);
  EXPECT_NE(received.find("└" + repeated("─", 62)), std::string::npos) << harness::printable(received);
  EXPECT_EQ(received.find('\xDA'), std::string::npos);
  // The drivers never see the translation: the local screen has the box in
  // code page 437.
  EXPECT_TRUE(door.wait_screen_text("\xDA\xC4\xC4\xC4\xC4"));

  harness::leave_through_closing_screen(door);
}

}  // namespace
