// Colour art and colour variants: an ANSI caller sees them at once; a caller
// without ANSI is asked whether to switch to colour, continue or quit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::dismiss_and_quit;
using harness::patient;
using harness::received_since;
using harness::Session;

constexpr const char* MENU_PROMPT_END = "[A]utoRead : ";
constexpr const char* QUESTION =
    "Do you wish to: [S]witch to color, [C]ontinue or [Q]uit this article? ";

// Sixty coloured lines behind the marker.
std::string colour_art() {
  std::string art = "[ANSIART] drawn for the test\r\n";
  for (int i = 1; i <= 60; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "\x1b[1;3%dmArt %02d\r\n", i % 8, i);
    art += line;
  }
  return art;
}

// Article 1 is the art and article 2 the plain file, hence the answers 1 and 2 in the tests. The
// variant, named like the article's file with a G added, is written whatever the flag, so boards
// differ only in the caller's ANSI setting.
void lay_out(Board& board, bool ansi) {
  harness::DoorSys drop;
  drop.ansi = ansi;
  harness::Toc toc;
  toc.articles = {{"ART", "Colour art", colour_art()},
                  {"PLAIN", "Plain with a colour variant", "plain text\r\n"}};
  harness::write_reader_board(board, toc, drop);
  board.write_file("PUB1/PLAING", "\x1b[1;32mcolour variant\r\n");
}

TEST(ReaderColourArt, AnsiCallerGetsArtWithoutQuestionOrPauses) {
  Board board;
  lay_out(board, true);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  // Taken before the answer is sent, so even a reply that comes at once lies after this offset,
  // and the menu lies before it.
  size_t start = door.received().size();
  door.send("1\rx");  // a key typed ahead is swallowed: art runs non-stop
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  std::string shown = received_since(door, start);
  EXPECT_EQ(shown.find("COLOR ANSI GRAPHICS"), std::string::npos);
  EXPECT_EQ(shown.find("[ANSIART]"), std::string::npos);
  EXPECT_EQ(shown.find("MORE"), std::string::npos);
  // The screen is cleared, the marker's 9 bytes skipped, the rest of its line shown.
  EXPECT_NE(shown.find("\x1b[2J drawn for the test\r\n\x1b[1;31mArt 01"), std::string::npos)
      << harness::printable(shown);
  // ESC[23H puts the cursor on row 23, column 1, and the line end moves it one down, so what
  // follows starts on row 24 wherever the art left the cursor.
  EXPECT_NE(shown.find("Art 60\r\n\x1b[23H\r\n"), std::string::npos) << harness::printable(shown);

  // The colour variant of a plain file.
  door.send(" ");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  door.send("2\r");
  ASSERT_TRUE(door.expect_text("colour variant"));
  ASSERT_TRUE(door.expect_text("Press ["));
  // The title "Plain with a colour variant" also holds the words awaited above; the absence of
  // "plain text" from the whole session is what shows that the plain file was passed over.
  EXPECT_EQ(door.received().find("plain text"), std::string::npos);
  dismiss_and_quit(door);
}

TEST(ReaderColourArt, SwitchToColourLastsTheSession) {
  Board board;
  lay_out(board, false);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  // Without ANSI the menus come without escape sequences, the file as named.
  EXPECT_EQ(door.received().find("\x1b[0;1;37m"), std::string::npos);
  door.send("2\r");
  ASSERT_TRUE(door.expect_text("plain text"));
  ASSERT_TRUE(door.expect_text("Press ["));
  door.send(" ");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));

  door.send("1\r");
  ASSERT_TRUE(door.expect_text("This file requires the use of COLOR ANSI GRAPHICS\r\n" +
                               std::string(QUESTION)));
  // Taken after the question, so it leaves out the colourless menus; the check for a coloured menu
  // line further down searches from here too.
  size_t start = door.received().size();
  door.send("s\r");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  std::string shown = received_since(door, start);
  EXPECT_NE(shown.find("\x1b[2J drawn for the test\r\n\x1b[1;31mArt 01"), std::string::npos)
      << harness::printable(shown);
  EXPECT_EQ(shown.find("MORE"), std::string::npos);
  EXPECT_NE(shown.find("\x1b[23H"), std::string::npos);

  // From now on the menus are in colour and colour variants are preferred.
  door.send(" ");
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  EXPECT_NE(received_since(door, start).find("\x1b[0;1;37m      1)  \x1b[0;1;33mColour art"),
            std::string::npos);
  door.send("2\r");
  // Matched together with its sequence, which the menu title with the same words does not carry.
  // The same choice gave the plain text before the switch.
  ASSERT_TRUE(door.expect("\x1b[1;32mcolour variant"));
  ASSERT_TRUE(door.expect_text("Press ["));
  dismiss_and_quit(door);
}

TEST(ReaderColourArt, ContinueShowsArtWithoutSequences) {
  Board board;
  lay_out(board, false);
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  door.send("1\r");
  ASSERT_TRUE(door.expect_text(QUESTION));
  size_t start = door.received().size();
  door.send("C\r");
  ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
  std::string shown = received_since(door, start);
  // Not one escape byte may arrive: neither the colours inside the art nor the screen clearing and
  // cursor move that a colour caller gets around it.
  EXPECT_EQ(shown.find('\x1b'), std::string::npos) << harness::printable(shown);
  EXPECT_NE(shown.find("Art 01\r\n"), std::string::npos);
  EXPECT_NE(shown.find("Art 60\r\n"), std::string::npos);
  EXPECT_EQ(shown.find("MORE"), std::string::npos);
  EXPECT_EQ(shown.find("[ANSIART]"), std::string::npos);
  dismiss_and_quit(door);
}

TEST(ReaderColourArt, QuitOrEnterShowsNothing) {
  Board board;
  lay_out(board, false);
  Session door(board, patient());
  // The second answer is a bare Enter and must act like Q. The blank at the end of each round
  // dismisses the key prompt and brings back the menu that the next round, or the wait after the
  // loop, expects.
  for (const char* answer : {"Q\r", "\r"}) {
    ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
    door.send("1\r");
    ASSERT_TRUE(door.expect_text(QUESTION));
    size_t start = door.received().size();
    door.send(answer);
    ASSERT_TRUE(door.expect_text("Press [Any Key] To Continue"));
    std::string shown = received_since(door, start);
    EXPECT_EQ(shown.find("Art"), std::string::npos) << harness::printable(shown);
    door.send(" ");
  }
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  harness::quit_door(door);
}

}  // namespace
