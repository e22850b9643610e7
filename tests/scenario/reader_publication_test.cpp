// Opening publications: access lines, a missing or damaged table of contents,
// the article menu's prompt, the activity log and the error log.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::last_page;
using harness::patient;
using harness::Session;

// Ends the publication menu's prompt only while the list fits on one page of 15; a longer list
// adds [T]op and [M]ore after it. The article menu says "of article", so this text also tells the
// two menus apart.
constexpr const char* PUBLICATION_PROMPT_END = "[#] of choice : ";
constexpr const char* ARTICLE_PROMPT_END = " : ";

// Numbering starts at 1 so that file A3 with the title "Article 3" is choice 3 in the menu.
harness::Toc toc_of(int articles, const std::string& title = "The Test Quarterly") {
  harness::Toc toc;
  toc.title = title;
  for (int i = 1; i <= articles; ++i) {
    toc.articles.push_back({"A" + std::to_string(i), "Article " + std::to_string(i), "text\r\n"});
  }
  return toc;
}

TEST(ReaderPublication, SecurityLevelTooLowIsRefused) {
  Board board;
  harness::Config config;
  // The last field holds a log file name and the lowest level let in. For a caller at 50, 51
  // refuses and 50 just admits, so the pair checks both sides of the limit.
  config.publications = {
      {"Members Only", "PUB1", "YES", "NOLOG 51"},
      {"Open House", "PUB2", "NO", "NOLOG 50"},
  };
  harness::write_board(board, {}, config);  // security level 50
  board.write_toc("PUB1", toc_of(2, "Members"));
  board.write_toc("PUB2", toc_of(2, "Open House Issue"));
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  door.send("1\r");
  ASSERT_TRUE(door.expect("\x1b[0;1;31mSorry, you security level is not high enough to access "
                          "this publication.\x1b[0;1;33m\r\n\x07"));
  ASSERT_TRUE(harness::dismiss_any_key(door));
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  EXPECT_EQ(door.received_text().find("articles]"), std::string::npos);  // no article menu

  // Level 50 is let in; the download offered by the refused one is not carried over.
  door.send("2\r");
  // A download on offer would put [D]ownload and the file name before [Q]uit; the count directly
  // followed by [Q]uit shows there is none.
  ASSERT_TRUE(door.expect_text("[2 articles] [Q]uit, [#] of article, [A]utoRead : "));
  EXPECT_NE(last_page(door).find("Open House Issue"), std::string::npos);
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  harness::quit_door(door);
  // The publication that was opened names NOLOG as its log, yet a log file that does not exist
  // beforehand is not created.
  EXPECT_FALSE(board.exists("NOLOG"));
}

TEST(ReaderPublication, MissingOrDamagedTableOfContents) {
  Board board;
  harness::Config config;
  config.publications = {{"Gone", "NOSUCH", "NO", ""}, {"Garbage", "JUNK", "NO", ""}};
  harness::write_board(board, {}, config);
  std::mt19937 rng(7);
  std::string junk(50000, '\0');
  // The fixed seed gives the same bytes on each run. About one byte in forty is made a line feed,
  // so lines average about 35 bytes; the other bytes may hold any value, zero included.
  for (char& c : junk) c = rng() % 40 == 0 ? '\n' : char(rng() % 256);
  board.write_file("JUNK/TOMEHALL.TOC", junk);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  door.send("1\r");
  ASSERT_TRUE(door.expect_text("Unable to open NOSUCH\\TOMEHALL.TOC.  Please notify Sysop!\r\n"));
  ASSERT_TRUE(harness::dismiss_any_key(door));
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));

  // Garbage still gives a menu that the caller can leave.
  door.send("2\r");
  // The number of articles read out of the garbage is not known here, so only fixed parts of the
  // prompt are awaited: [A]utoRead, then the " : " that ends both the short and the paged form.
  ASSERT_TRUE(door.expect_text("[A]utoRead"));
  ASSERT_TRUE(door.expect_text(ARTICLE_PROMPT_END));
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  harness::quit_door(door);
  // Unlike the start-up failures tested below, neither bad table of contents leaves an entry in
  // the error log.
  EXPECT_FALSE(board.exists("TOMEHALL.ERR"));
}

TEST(ReaderPublication, ArticleMenuPrompts) {
  Board board;
  harness::Config config;
  config.publications = {{"Many", "PUB1", "NO", ""}, {"With download", "PUB2", "Downloads: YES", ""}};
  harness::write_board(board, {}, config);
  harness::Toc many = toc_of(16);
  // Seventy letters are more than the menu shows: the checks below want exactly 59 and then the
  // line end.
  many.articles[0].title = std::string(70, 'L');
  board.write_toc("PUB1", many);
  board.write_toc("PUB2", toc_of(9));
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  door.send("1\r");
  // The second line is indented by the width of "[16 articles] ", 14 columns; for the nine
  // articles of the second publication it is 13.
  ASSERT_TRUE(door.expect_text("[16 articles] [Q]uit, [#] of article, [A]utoRead,\r\n"
                               "              [T]op of menu, [M]ore selections : "));
  std::string page = last_page(door);
  EXPECT_NE(page.find("      1)  " + std::string(59, 'L') + "\r\n"), std::string::npos);
  EXPECT_EQ(page.find(std::string(60, 'L')), std::string::npos);
  EXPECT_EQ(page.find("Article 16"), std::string::npos);
  door.send("M\r");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  EXPECT_NE(last_page(door).find("     16)  Article 16"), std::string::npos);
  // A single article from the second page brings the second page back.
  door.send("16\r");
  ASSERT_TRUE(door.expect_text("Press ["));
  door.send(" ");
  ASSERT_TRUE(door.expect_text("[M]ore selections : "));
  EXPECT_NE(last_page(door).find("     16)  Article 16"), std::string::npos);
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));

  door.send("2\r");
  ASSERT_TRUE(door.expect("[D]ownload \x1b[0;31mISSUE1.ZIP\x1b[0;1;33m, [Q]uit, [#] of article,\r\n"
                          "             [A]utoRead : "));
  door.send("Q\r");
  ASSERT_TRUE(door.expect_text(PUBLICATION_PROMPT_END));
  harness::quit_door(door);
}

TEST(ReaderPublication, ActivityLogHasTwoLinesWithTheTwelveHourClock) {
  Board board;
  harness::Config config;
  config.publications = {{"The Test Quarterly", "PUB1", "YES", "LOGS/MAG.LOG 10"}};
  harness::DoorSys drop;
  drop.user_name = "Jane Reader";
  harness::write_board(board, drop, config);
  board.write_toc("PUB1", toc_of(1));
  // Created empty beforehand, so the file exists for the door to add to and its whole content can
  // be compared at the end.
  board.write_file("LOGS/MAG.LOG", "");
  harness::SessionOptions options = patient();
  // Half past noon must be logged as 12:30pm: the noon hour stays 12 and counts as pm.
  options.start_local = "1992-07-07 12:30:00";
  Session door(board, options);
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  // The download is logged with its full path, whatever became of it.
  door.send("D\r");
  ASSERT_TRUE(door.expect_text("Press ["));
  door.send(" ");
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  harness::quit_door(door);
  EXPECT_EQ(board.read_file("LOGS/MAG.LOG"),
            "on 07/07/92 at 12:30pm  Jane Reader opened\r\n\tThe Test Quarterly\r\n"
            "on 07/07/92 at 12:30pm  Jane Reader downloaded\r\n\tPUB1\\ISSUE1.ZIP\r\n");
}

TEST(ReaderPublication, ErrorLogForAMissingPublicationFile) {
  Board board;
  harness::Config config;
  config.publication_file = "MAGS.LST";
  board.write_config(config);
  // Has to come after write_config, so that no list is left under the configured name; remove
  // reports no error if there was nothing to delete.
  std::filesystem::remove(board.path("MAGS.LST"));
  board.write_door_sys({});
  harness::SessionOptions options = patient();
  // Five past midnight must be logged as 12:05am, with hour 0 written as 12.
  options.start_local = "1992-07-04 00:05:00";
  Session door(board, options);
  // Waiting for the exit ensures that the log is finished before it is read. A list that cannot be
  // opened ends with code 1, an empty one with 3.
  EXPECT_EQ(door.wait_exit(), 1);
  EXPECT_EQ(board.read_file("TOMEHALL.ERR"),
            "\r\n==> Error occurred at 12:05am on 07/04/92 while processing "
            "\r\nUnable to open menu file.  Check your configuration file please. ");
}

TEST(ReaderPublication, ErrorLogForNoPublications) {
  Board board;
  harness::Config config;
  config.publications.clear();
  harness::write_board(board, {}, config);
  const std::string entry =
      "\r\n==> Error occurred at 11:59pm on 12/31/01 while processing "
      "\r\nNo publications defined in confiuration file.";
  // Both runs use the same board, so the second finds the first one's log and must append to it:
  // after run 2 the file holds the entry twice.
  for (int run = 1; run <= 2; ++run) {
    harness::SessionOptions options = patient();
    options.start_local = "2001-12-31 23:59:00";
    Session door(board, options);
    EXPECT_EQ(door.wait_exit(), 3);
    // A second entry follows the first with only its own leading line end.
    std::string expected;
    for (int i = 0; i < run; ++i) expected += entry;
    EXPECT_EQ(board.read_file("TOMEHALL.ERR"), expected);
  }
}

}  // namespace
