// The door's main flow, as the caller sees it: the welcome screen, the menu
// or the one publication, the closing screen, the banner, and the return.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Config;
using harness::DoorSys;
using harness::Publication;
using harness::Session;
using harness::SessionOptions;
using harness::Toc;

// Each test writes a board directory, starts a door session on it and follows the caller's path,
// waiting for a text before it sends the key that answers it. The remote tests look at what the
// line received, while the local one types at the console and looks at the screen. The exit code
// is read once the door has nothing more to wait for, and checks that a text never appeared come
// after that, when the whole output is in.
const char BANNER[] = "The Tome Hall file display door v2.1";

// A board with welcome and closing screens and `count` publications.
void lay_out(Board& board, int count, bool local) {
  Config config;
  config.welcome = "WELCOME.TXT";
  config.closing = "CLOSING.TXT";
  // Emptied first, so that the menu holds exactly `count` publications whatever a fresh Config
  // contains.
  config.publications.clear();
  for (int i = 1; i <= count; ++i) {
    Publication p;
    p.name = "Publication number " + std::to_string(i);
    p.directory = "PUB" + std::to_string(i);
    config.publications.push_back(p);
    Toc toc;
    toc.title = "Title of " + std::to_string(i);
    // One article for each publication, which is why a table of contents later shows "[1
    // articles]".
    toc.articles = {{"ONE.TXT", "The first article", "Some words.\r\n"}};
    board.write_toc(p.directory, toc);
  }
  board.write_file("WELCOME.TXT", "Welcome in, reader.\r\n");
  board.write_file("CLOSING.TXT", "Goodbye, reader.\r\n");
  DoorSys drop;
  // Port 0 in the drop file marks a local caller, and a session on such a board also needs
  // options.com set to 0.
  drop.port = local ? 0 : 1;
  harness::write_board(board, drop, config);
}

// Q at the menu: the closing screen, the key it asks for, and the banner.
void quit_through_closing(Session& door) {
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text("Goodbye, reader."));
  ASSERT_TRUE(door.expect_text("To Continue"));
  door.send(" ");
  ASSERT_TRUE(door.expect_text(BANNER));
}

TEST(DoorFlow, WelcomeMenuClosingBannerAndFarewellInOrder) {
  Board board;
  lay_out(board, 2, false);
  Session door(board);
  ASSERT_TRUE(door.expect_text("Welcome in, reader."));
  ASSERT_TRUE(door.expect_text("To Continue"));
  door.send(" ");
  ASSERT_TRUE(door.expect_text("Publication number 2"));
  ASSERT_TRUE(door.expect_text("[2 publications]"));
  // A failed ASSERT inside the helper only returns from the helper, so this wrapper is needed to
  // stop the test as well.
  ASSERT_NO_FATAL_FAILURE(quit_through_closing(door));
  ASSERT_TRUE(door.expect_text("Returning to Tome Hall Test BBS."));
  EXPECT_EQ(door.wait_exit(), 0);
  // A remote caller is not asked for a key after the banner.
  std::string after_banner = door.received_text().substr(door.received_text().find(BANNER));
  EXPECT_EQ(after_banner.find("To Continue"), std::string::npos) << harness::printable(after_banner);
  // The banner is bright yellow.
  EXPECT_NE(door.received().find(std::string("\x1b[0;1;33m") + BANNER), std::string::npos);
}

TEST(DoorFlow, OnePublicationOpensAtOnceAndItsQuitLeadsOut) {
  Board board;
  lay_out(board, 1, false);
  Session door(board);
  ASSERT_TRUE(door.expect_text("To Continue"));
  door.send(" ");
  ASSERT_TRUE(door.expect_text("Title of 1"));
  ASSERT_TRUE(door.expect_text("[1 articles]"));
  // The Q typed here answers the table of contents. With a single publication there is no menu to
  // fall back to, so the closing screen comes next.
  ASSERT_NO_FATAL_FAILURE(quit_through_closing(door));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received_text().find("publications]"), std::string::npos);
}

TEST(DoorFlow, MissingScreensAreSkippedWithoutAWord) {
  Board board;
  lay_out(board, 2, false);
  // Removed after lay_out, so the configuration still names both screens and only the files are
  // absent.
  std::remove(board.path("WELCOME.TXT").c_str());
  std::remove(board.path("CLOSING.TXT").c_str());
  Session door(board);
  ASSERT_TRUE(door.expect_text("[2 publications]"));
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text(BANNER));
  EXPECT_EQ(door.wait_exit(), 0);
  // With neither screen shown there is nothing to pause after, so the prompt must be absent from
  // the whole session.
  EXPECT_EQ(door.received_text().find("To Continue"), std::string::npos);
}

TEST(DoorFlow, ALocalSessionWaitsForAKeyAfterTheBanner) {
  Board board;
  lay_out(board, 2, true);
  SessionOptions options;
  options.com = 0;
  Session door(board, options);
  ASSERT_TRUE(door.wait_screen_text("To Continue"));
  door.type_local(" ");
  ASSERT_TRUE(door.wait_screen_text("[2 publications]"));
  door.type_local("Q\r");
  // Comparing rows ties the prompt to this screen: a "To Continue" standing above the goodbye text
  // would not count.
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& s) {
    return s.find_row("Goodbye, reader.") >= 0 && s.find_row("To Continue") > s.find_row("Goodbye, reader.");
  }, "the closing screen and its prompt"));
  door.type_local(" ");
  ASSERT_TRUE(door.wait_screen_text(BANNER));
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& s) {
    int banner = s.find_row(BANNER);
    return banner >= 0 && s.find_row("To Continue") > banner;
  }, "the press-any-key prompt below the banner"));
  // The door must still be waiting at this point; the key sent next is what lets it end.
  EXPECT_TRUE(door.running());
  door.type_local(" ");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(DoorFlow, NoPublicationLineLogsTheErrorAndReturnsThree) {
  Board board;
  board.write_file("TOMEHALL.CFG", ".\r\nTome Hall Test BBS\r\n4\r\n3F8\r\n\r\n\r\n\r\n\r\n\r\n");
  board.write_door_sys(DoorSys{});
  Session door(board);
  ASSERT_TRUE(door.expect_text("Returning to Tome Hall Test BBS."));
  EXPECT_EQ(door.wait_exit(), 3);
  std::string log = board.read_file("TOMEHALL.ERR");
  // Searching backwards from position 0 can match only at the start, so this checks that the log
  // begins with the heading.
  EXPECT_EQ(log.rfind("\r\n==> Error occurred at ", 0), 0u) << harness::printable(log);
  EXPECT_NE(log.find(" while processing \r\nNo publications defined in confiuration file."), std::string::npos)
      << harness::printable(log);
}

}  // namespace
