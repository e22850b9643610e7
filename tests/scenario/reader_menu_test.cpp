// The publication menu as a caller sees it: pages, M and T, the yes-or-no
// question, refused answers, and leaving.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::count_of;
using harness::last_page;
using harness::patient;
using harness::Session;

harness::Config sixteen_publications() {
  harness::Config config;
  config.publications.clear();
  for (int i = 1; i <= 16; ++i) {
    harness::Publication p;
    p.name = "Publication " + std::to_string(i);
    p.directory = "PUB" + std::to_string(i);
    config.publications.push_back(p);
  }
  return config;
}

TEST(ReaderMenu, SixteenPublicationsPageWithMoreAndTop) {
  Board board;
  harness::write_board(board, {}, sixteen_publications());
  harness::Toc toc;
  toc.title = "Sixteenth";
  toc.articles = {{"ART1", "Only article", "Hello\r\n"}};
  board.write_toc("PUB16", toc);
  Session door(board, patient());

  ASSERT_TRUE(door.expect_text("[16 publications] [Q]uit, [#] of choice, [T]op menu, [M]ore selections : "));
  std::string page = last_page(door);
  EXPECT_NE(page.find("Please select a publication to view"), std::string::npos);
  EXPECT_NE(page.find("      1)  Publication 1\r\n"), std::string::npos);
  EXPECT_NE(page.find("     15)  Publication 15\r\n"), std::string::npos);
  EXPECT_EQ(page.find("Publication 16"), std::string::npos);

  // M: 16 alone, then 15 newlines before the prompt.
  door.send("M\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  page = last_page(door);
  size_t sixteen = page.find("     16)  Publication 16\r\n");
  ASSERT_NE(sixteen, std::string::npos);
  std::string newlines;
  for (int i = 0; i < 15; ++i) newlines += "\r\n";
  // 15 newlines, then the prompt's own.
  EXPECT_EQ(page.substr(sixteen + 26, 32), newlines + "\r\n");
  EXPECT_EQ(page.find(" 1)  Publication 1\r\n"), std::string::npos);

  // M again: the question; Enter stays on the page of 16.
  door.send("M\r");
  ASSERT_TRUE(door.expect_text("No more selections available.\r\nDo you wish to view from the top? <Y/n> "));
  door.send("\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  page = last_page(door);
  EXPECT_NE(page.find("     16)  Publication 16"), std::string::npos);
  EXPECT_EQ(page.find(" 1)  Publication 1\r\n"), std::string::npos);

  // M and a lower-case y: back to the top.
  door.send("M\r");
  ASSERT_TRUE(door.expect_text("<Y/n> "));
  door.send("y\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  page = last_page(door);
  EXPECT_NE(page.find("      1)  Publication 1\r\n"), std::string::npos);

  // M, then T from the second page.
  door.send("M\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  door.send("T\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  EXPECT_NE(last_page(door).find("      1)  Publication 1\r\n"), std::string::npos);

  // 16 from the second page: leaving it brings the second page back.
  door.send("M\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  door.send("16\r");
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  EXPECT_NE(last_page(door).find("Sixteenth"), std::string::npos);
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  page = last_page(door);
  EXPECT_NE(page.find("     16)  Publication 16"), std::string::npos);
  EXPECT_EQ(page.find(" 1)  Publication 1\r\n"), std::string::npos);

  // A blank followed by a small q leaves the menu and the door.
  harness::leave_through_closing_screen(door, " q\r");
}

TEST(ReaderMenu, FifteenPublicationsOfferNoMoreOrTop) {
  Board board;
  harness::Config config = sixteen_publications();
  config.publications.pop_back();
  harness::write_board(board, {}, config);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text("[15 publications] [Q]uit, [#] of choice : "));
  // M is refused by the answer check; the field is asked again.
  door.send("M\r");
  ASSERT_TRUE(door.expect("\x07"));
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text("Returning to"));
  EXPECT_EQ(door.wait_exit(), 0);
  EXPECT_EQ(door.received_text().find("No more selections"), std::string::npos);
}

// A file that ends inside its first record, read inline or from the "@"
// file, leaves a menu of nothing: no number is taken, and Q leaves the door
// as from any menu.
TEST(ReaderMenu, AFileEndingInsideItsFirstRecordGivesAnEmptyMenuThatOnlyQLeaves) {
  for (bool through_at : {false, true}) {
    SCOPED_TRACE(through_at ? "the @ file" : "the configuration file");
    Board board;
    harness::Config config;
    config.publications.clear();
    std::string cut = "The Test Quarterly\r\nPUB1\r\nNO\r\n";
    if (through_at) config.publication_file = "PUBS.LST";
    harness::write_board(board, {}, config);
    if (through_at) {
      board.write_file("PUBS.LST", cut);
    } else {
      board.write_file("TOMEHALL.CFG", config.text() + cut);
    }
    Session door(board, patient());
    ASSERT_TRUE(door.expect_text("[0 publications] [Q]uit, [#] of choice : "));
    EXPECT_EQ(last_page(door).find(" 1)  "), std::string::npos) << last_page(door);
    door.send("1\r");
    ASSERT_TRUE(door.expect("\x07"));
    harness::leave_through_closing_screen(door, "Q\r");
    EXPECT_FALSE(board.exists("TOMEHALL.ERR"));
  }
}

TEST(ReaderMenu, FiveRefusalsEndInNotAvailable) {
  Board board;
  harness::DoorSys drop;
  drop.page_bell = true;
  harness::write_board(board, drop, sixteen_publications());
  Session door(board, patient());
  door.release_clock();  // the speaker's tones take their ticks
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  size_t before = door.received().size();
  // Empty, too high, zero, a letter of no use, and empty again.
  door.send("\r99\r0\rX\r\r");
  ASSERT_TRUE(door.expect("*** That selection is not available ***"));
  ASSERT_TRUE(door.expect("[M]ore selections"));
  std::string since = door.received().substr(before);
  size_t message = since.find("*** That selection is not available ***");
  // One bell for each refusal, then the message's own after its newline.
  EXPECT_EQ(count_of(since.substr(0, message), "\x07"), 5);
  EXPECT_NE(since.find("***\x1b[0;1;33m\r\n\x07"), std::string::npos) << harness::printable(since);
  // The page bell sounds 1000 Hz then 500 Hz on the sysop's speaker for each.
  auto tones = door.tones();
  ASSERT_EQ(tones.size(), 10u);
  for (size_t i = 0; i < tones.size(); ++i) EXPECT_EQ(tones[i].first, i % 2 == 0 ? 1000 : 500);
  harness::quit_door(door);
}

TEST(ReaderMenu, AnswerFieldEditing) {
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI caller" : "caller without ANSI");
    Board board;
    harness::DoorSys drop;
    drop.ansi = ansi;
    harness::write_board(board, drop, sixteen_publications());
    Session door(board, patient());
    ASSERT_TRUE(door.expect_text("[M]ore selections : "));
    const std::string left = ansi ? "\x1b[1D" : "\x08";
    // The blank field is shown, then the cursor goes back to its first column.
    ASSERT_TRUE(door.expect("   " + left + left + left));
    // A fourth character does not fit; three backspaces erase all three; a
    // fourth at the first position does nothing.
    door.send("1234\x08\x08\x08\x08");
    ASSERT_TRUE(door.expect("123\x08 \x08\x08 \x08\x08 \x08"));
    // 99 is refused: the bell, and back over the two typed characters.
    door.send("99\r");
    ASSERT_TRUE(door.expect("99\x07" + left + left));
    // A 5 over the first 9: the screen shows 59, the answer is 5.
    door.send("5\r");
    ASSERT_TRUE(door.expect_text("Unable to open PUB5\\TOMEHALL.TOC.  Please notify Sysop!"));
    ASSERT_TRUE(harness::dismiss_any_key(door));
    ASSERT_TRUE(door.expect_text("[M]ore selections : "));
    harness::quit_door(door);
  }
}

}  // namespace
