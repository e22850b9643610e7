// The menu box lines and centring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/pubmenu.h"

namespace {

// Columns a line takes on the screen: its bytes less the escape sequences.
int screen_width(const char* line) {
  int width = 0;
  for (const char* p = line; *p; ++p) {
    if (*p == '\x1b' && p[1] == '[') {
      // Steps over the escape byte and the bracket before the search, as the bracket itself lies
      // between '@' and '~' and would end it at once.
      p += 2;
      while (*p && !((*p >= '@' && *p <= '~'))) ++p;
      // A sequence cut off by the end of the string leaves p on the terminator, and the loop's ++p
      // would step past it.
      if (!*p) break;
      continue;
    }
    ++width;
  }
  return width;
}

TEST(CentreText, PadsTheLeftOnly) {
  struct Case {
    const char* text;
    int width;
    int pad;
  };
  // The first text has 35 characters, and (74 - 35) / 2 gives 19.
  const Case cases[] = {
      {"Please select a publication to view", 74, 19},
      {"", 74, 37},
      {"ab", 5, 1},  // (5 - 2) / 2 truncates
      {"abcd", 5, 0},
      {"abcde", 5, 0},
      {"abcdef", 5, 0},
  };
  for (const Case& c : cases) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%s", c.text);
    centre_text(buf, int16_t(c.width));
    EXPECT_EQ(std::string(buf), std::string(size_t(c.pad), ' ') + c.text) << c.text;
  }
  // A text as wide as the field gets no padding and must come back unchanged.
  std::string name(74, 'N');
  char buf[200];
  std::snprintf(buf, sizeof buf, "%s", name.c_str());
  centre_text(buf, 74);
  EXPECT_EQ(std::string(buf), name);
}

TEST(MenuBox, LinesAreSeventyNineColumns) {
  build_menu_box();
  EXPECT_EQ(screen_width(menu_box_top), 79);
  EXPECT_EQ(screen_width(menu_box_bottom), 79);
  set_menu_box_titles("The Board", "Please select a publication to view");
  EXPECT_EQ(screen_width(menu_box_title), 79);
  EXPECT_EQ(screen_width(menu_box_subtitle), 79);

  EXPECT_EQ(std::string(menu_box_top),
            " \x1b[33;44;1m\xDA" + std::string(76, '\xC4') + "\xBF\x1b[0m");
  EXPECT_EQ(std::string(menu_box_bottom),
            " \x1b[33;44;1m\xC0" + std::string(62, '\xC4') + "TomeHall v2.1\xC4\xD9\x1b[0m");
  EXPECT_EQ(std::string(menu_box_subtitle),
            " \x1b[33;44;1m\xB3 " + std::string(19, ' ') + "Please select a publication to view" +
                std::string(20, ' ') + " \xB3\x1b[0m");
}

TEST(MenuBox, LongTitleIsNotCut) {
  std::string title(78, 'T');
  set_menu_box_titles(title.c_str(), "");
  // The leading blank, a border and space on each side and 78 letters make 83 columns: the line
  // grows past 79.
  EXPECT_EQ(screen_width(menu_box_title), 1 + 2 + 78 + 2);
  EXPECT_NE(std::strstr(menu_box_title, title.c_str()), nullptr);
  EXPECT_EQ(screen_width(menu_box_subtitle), 79);
}

// The two numbers are separate positions, not a range: with 0 and 2, a letter at position 1 is
// refused.
TEST(MenuAnswer, LetterPositions) {
  EXPECT_TRUE(answer_letter_at("Q", 'Q', 0, 1));
  EXPECT_TRUE(answer_letter_at(" Q", 'Q', 0, 1));
  EXPECT_FALSE(answer_letter_at("  Q", 'Q', 0, 1));
  EXPECT_TRUE(answer_letter_at("  A", 'A', 0, 2));
  EXPECT_FALSE(answer_letter_at(" A", 'A', 0, 2));
  EXPECT_FALSE(answer_letter_at("", 'Q', 0, 1));
}

}  // namespace
