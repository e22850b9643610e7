// The door's own end, by silence or by the time allowance, for every page
// length: one message, one farewell, then the board, with no page prompt
// between them.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::count_of;
using harness::Session;

constexpr const char* MORE = "MORE - [Y]es, [N]o, [C]ontinous, [R]edisplay : ";
constexpr const char* MENU_PROMPT_END = "[A]utoRead : ";
constexpr const char* FAREWELL = "Returning to Tome Hall Test BBS.";

std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + "\r\n";
  return text;
}

TEST(DoorEnd, SilenceOrTimeEndsTheDoorOnceWithItsFarewellForEveryPageLength) {
  // An article pages at one line fewer than the drop file's screen length.
  struct Case {
    const char* what;
    int screen_length;
    int minutes;
    const char* article_shows;  // nullptr: the caller stays in the menu; else
                                // the article is chosen and the door waits here
    const char* then_send;      // and, when not "", the caller sends this
    const char* finally_shows;  // and waits here
    double seconds;             // then this much time passes
    const char* message;
  };
  const char* const NO_RESPONSE = "No Response In 4 Minutes!";
  const char* const EXPIRED = "Your Time Has Expired!";
  const char* const ANY_KEY = "To Continue";
  const Case cases[] = {
      {"silence at MORE, page length 1", 2, 60, MORE, "", MORE, 241, NO_RESPONSE},
      {"silence at MORE, page length 2", 3, 60, MORE, "", MORE, 241, NO_RESPONSE},
      {"silence at MORE, page length 23", 24, 60, MORE, "", MORE, 241, NO_RESPONSE},
      {"silence in the menu, length 0", 0, 60, nullptr, "", MENU_PROMPT_END, 241, NO_RESPONSE},
      {"time out in the menu, length 0", 0, 1, nullptr, "", MENU_PROMPT_END, 61, EXPIRED},
      {"time out after a non-stop article, page length 0", 1, 1, ANY_KEY, "", ANY_KEY, 61, EXPIRED},
      {"time out after continuous, page length 1", 2, 1, MORE, "C", ANY_KEY, 61, EXPIRED},
      {"time out at MORE, page length 1", 2, 1, MORE, "", MORE, 61, EXPIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    harness::Toc toc;
    toc.articles = {{"LONG", "A long one", lines(60)}};
    harness::DoorSys drop;
    drop.screen_length = c.screen_length;
    drop.minutes = c.minutes;
    harness::write_reader_board(board, toc, drop);
    Session door(board, harness::patient());
    ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
    if (c.article_shows != nullptr) {
      door.send("1\r");
      ASSERT_TRUE(door.expect_text(c.article_shows));
      if (*c.then_send) {
        door.send(c.then_send);
        ASSERT_TRUE(door.expect_text(c.finally_shows));
      }
    }
    size_t from = door.received_text().size();
    ASSERT_TRUE(door.advance_clock(c.seconds));
    ASSERT_TRUE(door.expect_text(c.message));
    // The farewell's pause needs the clock.
    EXPECT_EQ(door.wait_exit(), 0);
    std::string end = door.received_text().substr(from);
    EXPECT_EQ(count_of(end, c.message), 1) << harness::printable(end);
    EXPECT_EQ(count_of(end, FAREWELL), 1) << harness::printable(end);
    EXPECT_EQ(end.find("MORE", end.find(c.message)), std::string::npos) << harness::printable(end);
  }
}

// A caller who hangs up while the door is on its way out left all the same:
// the first output after the hang-up, here the farewell after the pause that
// follows the silence message, notices it, and the board sees 157 where the
// end had begun with 0.
TEST(DoorEnd, AHangUpInThePauseBeforeTheFarewellReachesTheBoardAsALostCarrier) {
  Board board;
  harness::Toc toc;
  toc.articles = {{"SHORT", "A short one", lines(3)}};
  harness::write_reader_board(board, toc);
  Session door(board, harness::patient());
  ASSERT_TRUE(door.expect_text(MENU_PROMPT_END));
  ASSERT_TRUE(door.advance_clock(241));
  ASSERT_TRUE(door.expect_text("No Response In 4 Minutes!"));
  size_t from = door.received_text().size();
  door.hang_up();
  EXPECT_EQ(door.wait_exit(), 157);
  std::string end = door.received_text().substr(from);
  EXPECT_EQ(end.find(FAREWELL), std::string::npos) << harness::printable(end);
}

}  // namespace
