// Reading articles: the MORE prompt and its answers, AutoRead, Ctrl-X, for a
// remote caller and in a local session.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::dismiss_and_quit;
using harness::count_of;
using harness::patient;
using harness::received_since;
using harness::Session;

// Matched against the raw bytes or the screen, so spelling and the trailing space must be exactly
// what the door prints.
constexpr const char* MORE = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay : ";
// The form shown during AutoRead, where N moves to the next article and Q becomes a valid answer.
constexpr const char* MORE_AUTOREAD =
    "MORE - [Y]es, [N]ext article, [C]ontinous, [R]edisplay, [Q]uit AutoRead : ";
// Only the tail of the menu prompt. Once it has arrived the menu is complete and the door is
// waiting for a choice.
constexpr const char* MENU_PROMPT_END = "[A]utoRead : ";

std::string numbered_lines(const std::string& prefix, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %02d\r\n", prefix.c_str(), i);
    text += line;
  }
  return text;
}

// One publication (the caller goes straight into it) with these articles.
void lay_out(Board& board, const std::vector<harness::Article>& articles,
             const harness::DoorSys& drop = {}) {
  harness::Toc toc;
  toc.articles = articles;
  harness::write_reader_board(board, toc, drop);
}

// A page is 23 lines here, so 60 lines pause after 23 and 46 and leave 14 for the end.
TEST(ReaderArticle, RemoteCallerPausedAfter23And46LineFeeds) {
  Board board;
  lay_out(board, {{"SIXTY", "Sixty lines", numbered_lines("Line", 60)},
                  {"OTHER", "Another", numbered_lines("Other", 30)}});
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));

  // Marks a place in the received bytes. `received_since` then yields only what came later, so
  // text from an earlier screen cannot satisfy or spoil a check.
  size_t start = door.received().size();
  door.send("1\r");
  ASSERT_TRUE(door.expect(MORE));
  std::string page = received_since(door, start);
  // Searching for the line end and the prompt as one string proves that nothing came between them.
  EXPECT_NE(page.find("Line 23\r\n" + std::string(MORE)), std::string::npos) << harness::printable(page);
  EXPECT_EQ(page.find("Line 24"), std::string::npos);

  // Q is no answer outside AutoRead; space goes on; the prompt is erased.
  start = door.received().size();
  // Two keys in one send: Q has to be ignored for the space to be the answer.
  door.send("Q ");
  ASSERT_TRUE(door.expect(MORE));
  page = received_since(door, start);
  // Position 0 shows that Q was not echoed. The erase moves the cursor back 74 columns, the length
  // of the longer AutoRead prompt. This prompt has 47, and the cursor simply stops at the left
  // margin.
  EXPECT_EQ(page.find("\x1b[74D\x1b[KLine 24\r\n"), 0u) << harness::printable(page);
  EXPECT_NE(page.find("Line 46\r\n" + std::string(MORE)), std::string::npos);
  EXPECT_EQ(page.find("Line 47"), std::string::npos);

  // A small y: the rest, without another prompt.
  start = door.received().size();
  door.send("y");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  page = received_since(door, start);
  EXPECT_NE(page.find("Line 60\r\n"), std::string::npos);
  // The 14 lines left are fewer than a page.
  EXPECT_EQ(page.find("MORE"), std::string::npos);

  // The page length is back: the next article pauses after 23 again.
  door.send(" ");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  start = door.received().size();
  door.send("2\r");
  ASSERT_TRUE(door.expect(MORE));
  // The count starts from zero for a new article; carried over from the last one, the pause would
  // fall on another line.
  EXPECT_NE(received_since(door, start).find("Other 23\r\n" + std::string(MORE)), std::string::npos);
  door.send("N");
  ASSERT_TRUE(door.expect_text("Press ["));
  dismiss_and_quit(door);
}

TEST(ReaderArticle, LocalSessionPausesEvery22Lines) {
  Board board;
  harness::DoorSys drop;
  // Port 0 here and `com = 0` in the session options go together: there is no remote line, so the
  // test reads the screen and types on the local keyboard.
  drop.port = 0;
  drop.screen_length = 40;  // a local session pages by 22 whatever the drop file says
  lay_out(board, {{"SIXTY", "Sixty lines", numbered_lines("Line", 60)}}, drop);
  harness::SessionOptions options = patient();
  options.com = 0;
  Session door(board, options);
  ASSERT_TRUE(door.wait_screen_text(MENU_PROMPT_END));
  door.type_local("1\r");
  ASSERT_TRUE(door.wait_screen_text(MORE));
  harness::Screen s = door.screen();
  int prompt = s.find_row(MORE);
  // Guards the `prompt - 1` below: a missing prompt gives -1, and a prompt on row 0 has no line
  // above it.
  ASSERT_GT(prompt, 0);
  EXPECT_EQ(s.line(prompt - 1), "Line 22") << s.dump();
  EXPECT_FALSE(s.contains("Line 23")) << s.dump();

  door.press(harness::KEY_ENTER);
  // Waits for the new page first. The prompt of the first page may still be on the screen, so
  // waiting for the prompt alone could succeed too early.
  ASSERT_TRUE(door.wait_screen([](const harness::Screen& sc) { return sc.contains("Line 44"); },
                               "the second page"));
  ASSERT_TRUE(door.wait_screen_text(MORE));
  s = door.screen();
  prompt = s.find_row(MORE);
  ASSERT_GT(prompt, 0);
  EXPECT_EQ(s.line(prompt - 1), "Line 44") << s.dump();
  EXPECT_FALSE(s.contains("Line 45")) << s.dump();

  door.type_local("n");
  ASSERT_TRUE(door.wait_screen_text("Press [Any Key] To Continue"));
  // Lower-case n stopped the article, so the third page was not begun.
  EXPECT_FALSE(door.screen().contains("Line 45"));
  door.type_local(" ");
  ASSERT_TRUE(door.wait_screen_text(MENU_PROMPT_END));
  door.type_local("Q\r");
  // Leaving a local session needs one more key before the program exits, so waiting for the exit
  // straight after Q would hang.
  ASSERT_TRUE(door.wait_screen_text("Press [Any Key]"));  // the sysop reads the screen
  door.type_local(" ");
  EXPECT_EQ(door.wait_exit(), 0);
}

TEST(ReaderArticle, NoStopsContinuousRunsOn) {
  Board board;
  lay_out(board, {{"SIXTY", "Sixty lines", numbered_lines("Line", 60)},
                  {"HUNDRED", "Hundred lines", numbered_lines("Row", 100)}});
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));

  size_t start = door.received().size();
  door.send("1\r");
  ASSERT_TRUE(door.expect(MORE));
  door.send("N");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  std::string shown = received_since(door, start);
  EXPECT_EQ(shown.find("Line 24"), std::string::npos);
  // Exactly one prompt: N ended the article instead of leading to another page.
  EXPECT_EQ(count_of(shown, "MORE"), 1);

  door.send(" ");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  start = door.received().size();
  door.send("2\r");
  ASSERT_TRUE(door.expect(MORE));
  door.send("C");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  shown = received_since(door, start);
  EXPECT_NE(shown.find("Row 100\r\n"), std::string::npos);
  // Pages of 23 would have paused 100 lines four times, after 23, 46, 69 and 92. A single prompt
  // shows that C switched off the other three.
  EXPECT_EQ(count_of(shown, "MORE"), 1);
  dismiss_and_quit(door);
}

TEST(ReaderArticle, RedisplayStartsAgainAFullPageLater) {
  Board board;
  lay_out(board, {{"SIXTY", "Sixty lines", numbered_lines("Line", 60)}});
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  door.send("1\r");
  ASSERT_TRUE(door.expect(MORE));
  size_t start = door.received().size();
  door.send("R");
  ASSERT_TRUE(door.expect(MORE));
  std::string page = received_since(door, start);
  // The line that completed the page, then the file from its first byte.
  EXPECT_EQ(page.find("\x1b[74D\x1b[KLine 01\r\n"), 0u) << harness::printable(page);
  EXPECT_NE(page.find("Line 23\r\n" + std::string(MORE)), std::string::npos)
      << harness::printable(page);
  door.send("N");
  ASSERT_TRUE(door.expect_text("Press ["));
  dismiss_and_quit(door);
}

TEST(ReaderArticle, AutoReadNextArticleAndQuit) {
  Board board;
  lay_out(board, {{"ONE", "First of three", numbered_lines("One", 60)},
                  {"TWO", "Second of three", numbered_lines("Two", 60)},
                  {"THREE", "Third of three", numbered_lines("Three", 60)}});
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  door.send("A\r");
  ASSERT_TRUE(door.expect_text("Enter article number to begin AutoRead at <Enter=1>: "));
  // An empty answer takes the default offered in the prompt, article 1.
  door.send("\r");
  ASSERT_TRUE(door.expect_text("*** Article: First of three ***"));
  ASSERT_TRUE(door.expect(MORE_AUTOREAD));
  // N: on to the next article after the press-any-key prompt.
  door.send("N");
  // Going on to the next article still passes through the any-key prompt; without this key the
  // second title would not appear.
  ASSERT_TRUE(harness::dismiss_any_key(door));
  ASSERT_TRUE(door.expect_text("*** Article: Second of three ***"));
  ASSERT_TRUE(door.expect(MORE_AUTOREAD));
  size_t start = door.received().size();
  // Q: the article and AutoRead end; no press-any-key prompt, the menu's first page.
  door.send("q");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  // The whole session's text, unlike `tail`, which starts at the second article's prompt.
  std::string after = door.received_text();
  // Colour codes are removed because they could split the phrases searched for below.
  std::string tail = harness::strip_ansi(received_since(door, start));
  EXPECT_EQ(tail.find("Press ["), std::string::npos) << tail;
  EXPECT_EQ(tail.find("Two 24"), std::string::npos);
  // The closing asterisks matter: the menu also lists "Third of three", and only the article
  // heading has them after the title.
  EXPECT_EQ(after.find("Third of three ***"), std::string::npos);
  // The first entry is listed again, so the menu was redrawn from its first page.
  EXPECT_NE(tail.find("      1)  First of three"), std::string::npos);

  // Starting at 3 shows the third alone.
  door.send("A\r");
  ASSERT_TRUE(door.expect_text("<Enter=1>: "));
  door.send("3\r");
  ASSERT_TRUE(door.expect_text("*** Article: Third of three ***"));
  ASSERT_TRUE(door.expect(MORE_AUTOREAD));
  // C runs the article to its end. It is the last one, so AutoRead has nowhere to go and the menu
  // follows the any-key prompt.
  door.send("C");
  ASSERT_TRUE(door.expect_text("Press ["));
  dismiss_and_quit(door);
}

TEST(ReaderArticle, CtrlXStopsAtTheEndOfTheLine) {
  Board board;
  lay_out(board, {{"SIXTY", "Sixty lines", numbered_lines("Line", 60)}});
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  size_t start = door.received().size();
  // Ctrl-X arrives while the first line goes out: the display stops after it.
  door.send("1\r\x18");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  std::string shown = received_since(door, start);
  // The line that was going out is finished, with its line end, before the display stops; the
  // blank line belongs to what follows the article.
  EXPECT_NE(shown.find("Line 01\r\n\r\n"), std::string::npos) << harness::printable(shown);
  EXPECT_EQ(shown.find("Line 02"), std::string::npos);
  dismiss_and_quit(door);
}

TEST(ReaderArticle, BadArticlesShowWhatTheyCan) {
  Board board;
  // Sequences cut short by a new escape, a number too large for an integer, and far more
  // parameters than a real sequence carries. The interpreter has to get past each of them.
  std::string broken_ansi = "\x1b[31;\x1b[99999999999999999999m\x1b[\x1b[=;;;;;;;;;;;;;;;;;;;;;;;;;;;H";
  // Fifty lines, each with a 300-digit parameter and one visible character, to press on whatever
  // storage holds the parameters.
  for (int i = 0; i < 50; ++i) broken_ansi += "\x1b[" + std::string(300, '9') + "mX\r\n";
  // The explicit length keeps the NUL bytes, since a string built from the bare literal would stop
  // at the first. 15 is three NULs, nine characters, the line end and the literal's own
  // terminator. The text then ends on a lone escape, an unfinished sequence.
  broken_ansi += std::string("\0\0\0NUL bytes\r\n", 15) + "\x1a after ctrl-z\r\n" + "\x1b";
  harness::DoorSys drop;
  // Without pages no MORE prompt interrupts, and the article runs straight to the any-key prompt.
  drop.screen_length = 0;  // no pages at all
  lay_out(board, {{"BROKEN", "Broken sequences", broken_ansi},
                  {"ADIR", "A directory", ""},
                  {"MISSING", "Not there", ""}}, drop);
  // Puts a directory where the contents list names an article, so opening it as a text file cannot
  // work.
  std::filesystem::create_directories(board.path("PUB1/ADIR"));
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  door.send("1\r");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  EXPECT_NE(door.received().find(" after ctrl-z"), std::string::npos);
  // Ctrl-Z neither ends the article nor reaches the caller: the text after it arrives, the byte
  // itself does not.
  EXPECT_EQ(door.received().find("\x1a"), std::string::npos);
  door.send(" ");
  // A directory, a missing file, and a number the check lets through.
  for (const char* choice : {"2\r", "3\r", "-1\r"}) {
    // Each bad choice must lead back to the menu, which the next turn of the loop and the check
    // after it wait for.
    ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
    door.send(choice);
    ASSERT_TRUE(harness::dismiss_any_key(door));
  }
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  EXPECT_NE(door.received_text().find("*** That number is not available ***"), std::string::npos);
  harness::quit_door(door);
}

// A publication directory of the whole 79 characters: its articles are shown,
// and a name too long for any DOS path is a missing file, never the file "G".
TEST(ReaderArticle, LongDirectoryShowsItsArticlesAndNoStrayFile) {
  // The same board is read both ways because the file depends on it: a caller with ANSI gets the
  // name with "G" added, ARTICLE1G, and a caller without it gets ARTICLE1.
  for (bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI" : "no ANSI");
    Board board;
    harness::Config config;
    // "MAGS\" is 5 characters and the rest 74, which makes the full 79. The configuration has the
    // DOS separator, while the host paths below use a slash.
    config.publications[0].directory = "MAGS\\" + std::string(74, 'D');
    harness::DoorSys drop;
    drop.ansi = ansi;
    harness::write_board(board, drop, config);
    harness::Toc toc;
    toc.articles = {{.file = "ARTICLE1", .title = "Short name", .text = "The article itself\r\n"},
                    {.file = std::string(200, 'N'), .title = "Long name", .text = "Unreachable\r\n"}};
    board.write_toc("MAGS/" + std::string(74, 'D'), toc);
    // Bait: if the overlong path were reduced to nothing before the "G" was added, this file would
    // be opened.
    board.write_file("G", "A stray file\r\n");
    board.write_file("MAGS/" + std::string(74, 'D') + "/ARTICLE1G", "The colour variant\r\n");
    Session door(board, patient());
    ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
    door.send("1\r");
    ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
    EXPECT_NE(door.received_text().find(ansi ? "The colour variant" : "The article itself"), std::string::npos);
    door.send(" ");
    ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
    size_t start = door.received().size();
    door.send("2\r");
    ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
    std::string shown = received_since(door, start);
    EXPECT_EQ(harness::strip_ansi(shown).find("A stray file"), std::string::npos) << harness::printable(shown);
    // The text exists in the contents list, yet the caller must not see it, as no DOS path can
    // name a file with 200 characters.
    EXPECT_EQ(shown.find("Unreachable"), std::string::npos);
    dismiss_and_quit(door);
  }
}

TEST(ReaderArticle, CallerWhoWalksAwayAtThePromptIsEnded) {
  Board board;
  lay_out(board, {{"SIXTY", "Sixty lines", numbered_lines("Line", 60)}});
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  // Together with the 240 seconds below this makes 340, well past the limit, so the door survives
  // only if the silence is counted afresh from the caller's last key.
  ASSERT_TRUE(door.advance_clock(100));  // time spent in the menu does not count
  door.send("1\r");
  ASSERT_TRUE(door.expect(MORE));
  // Exactly four minutes of silence is still allowed.
  ASSERT_TRUE(door.advance_clock(240));
  EXPECT_TRUE(door.running());
  EXPECT_EQ(door.received().find("No Response"), std::string::npos);
  // One second more, 241 in all, crosses the limit.
  ASSERT_TRUE(door.advance_clock(1));
  ASSERT_TRUE(door.expect_text("No Response In 4 Minutes!"));
  // Ending a silent caller counts as a normal end, with exit code 0.
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
