// Templates of the masked field input and the menus' answer checks.
#include <gtest/gtest.h>

#include <cstring>

#include "app/masked_input.h"
#include "door/config.h"

namespace {

// The two strings of a row are walked up to their closing NUL, so a zero key is not tried. The
// rows for '/' and 'Z' accept nothing, not even the character itself, because neither is a
// template character.
TEST(TemplateAccepts, ByTemplateCharacter) {
  struct Case {
    char t;
    const char* accepted;
    const char* refused;
  };
  const Case cases[] = {
      {'9', "0123456789", "aZ .:/-\x7f"},
      {'A', "AZaz '.:;", "09-/!\"\x7f"},
      {'a', "AZaz '.:;", "09-/!\"\x7f"},
      {'X', " !09AZaz~/", ""},
      {'x', " !09AZaz~/", ""},
      {'/', "", "/09Aa "},
      {'Z', "", "Z9 "},
  };
  for (const Case& c : cases) {
    for (const char* k = c.accepted; *k; ++k) {
      EXPECT_TRUE(template_accepts(uint8_t(*k), c.t)) << c.t << " should take '" << *k << "'";
    }
    for (const char* k = c.refused; *k; ++k) {
      EXPECT_FALSE(template_accepts(uint8_t(*k), c.t)) << c.t << " should refuse '" << *k << "'";
    }
  }
  // Nothing from 128 up, whatever the template.
  for (char t : {'9', 'A', 'a', 'X', 'x'}) {
    EXPECT_FALSE(template_accepts(128, t));
    // 0x167 does not fit in a byte: cut to eight bits it would be 0x67, the letter g, so the key
    // has to reach the check wider than that to be refused.
    EXPECT_FALSE(template_accepts(0xE1, t));
    EXPECT_FALSE(template_accepts(0x167, t));
  }
}

TEST(TemplateChar, OnlyTheFive) {
  // An int counter can pass 255 and end the loop, which an eight-bit one could not.
  for (int c = 1; c < 256; ++c) {
    bool expected = c == '9' || c == 'A' || c == 'a' || c == 'X' || c == 'x';
    EXPECT_EQ(is_template_char(char(c)), expected) << c;
  }
}

TEST(LeadingNumber, AsTheMenusReadIt) {
  struct Case {
    const char* text;
    int32_t n;
  };
  // Blanks and tabs in front are skipped, a sign counts only right before a digit ("- 5" gives 0),
  // and reading stops at the first other character. Twenty nines come out as 999999999, which
  // still fits in int32_t.
  const Case cases[] = {
      {"12 ", 12}, {"  7", 7},  {"\t5", 5},  {"-3", -3}, {"+4", 4},   {"5Q", 5},
      {" A", 0},   {"", 0},     {"   ", 0},  {"Q5", 0},  {"- 5", 0},  {"007", 7},
      {"99999999999999999999", 999999999},
  };
  for (const Case& c : cases) EXPECT_EQ(leading_number(c.text), c.n) << '"' << c.text << '"';
}

class AnswerCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_door_records();
    caller.local_mode = 1;  // the alarm stays silent
    menu_checks.item_count = 0;
    menu_checks.downloads_offered = 0;
  }
  void TearDown() override {
    // menu_checks outlives the fixture, so its values are put back for tests that run later in the
    // same process.
    menu_checks.item_count = 0;
    menu_checks.downloads_offered = 0;
  }
  // The check's verdict on a three-character field: 0 accept, 1 refuse.
  static int run(int (*check)(char*), const char* answer, char* after = nullptr) {
    // Three characters and the NUL. The answer is padded on the right, "5" to "5  ", in a buffer
    // the check can write to; after needs room for four bytes too.
    char field[4];
    std::snprintf(field, sizeof field, "%-3s", answer);
    int r = check(field);
    if (after) std::strcpy(after, field);
    return r;
  }
};

TEST_F(AnswerCheck, MenuAnswersWithTwelveItems) {
  menu_checks.item_count = 12;
  struct Case {
    const char* answer;
    int verdict;
  };
  // "5Q" passes as the number 5 and "X" fails as 0. "M" and "T" fail because twelve items fit on
  // one page, "D" because SetUp offers no downloads.
  const Case cases[] = {
      {"12", 0}, {"1", 0},  {" 3", 0},  {"13", 1}, {"0", 1},  {"", 1},   {"Q", 0},
      {" Q", 0}, {"  Q", 0}, {"A", 0},  {"5Q", 0}, {"M", 1},  {"T", 1},  {"D", 1},
      {"-4", 0},  // a negative number passes; the menu turns it away itself
      {"99", 1}, {"X", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(check_menu_answer, c.answer), c.verdict) << '"' << c.answer << '"';
  }
}

TEST_F(AnswerCheck, MoreAndTopOnlyBeyondOnePage) {
  // Fifteen items fill one page and the sixteenth opens a second, which also moves the highest
  // accepted number to 16.
  menu_checks.item_count = 15;
  EXPECT_EQ(run(check_menu_answer, "M"), 1);
  EXPECT_EQ(run(check_menu_answer, "T"), 1);
  menu_checks.item_count = 16;
  EXPECT_EQ(run(check_menu_answer, " M"), 0);
  EXPECT_EQ(run(check_menu_answer, "T"), 0);
  EXPECT_EQ(run(check_menu_answer, "16"), 0);
  EXPECT_EQ(run(check_menu_answer, "17"), 1);
}

TEST_F(AnswerCheck, DownloadOnlyWhileOffered) {
  menu_checks.item_count = 3;
  EXPECT_EQ(run(check_menu_answer, "D"), 1);
  menu_checks.downloads_offered = 1;
  EXPECT_EQ(run(check_menu_answer, "D"), 0);
  EXPECT_EQ(run(check_menu_answer, "  D"), 0);
}

TEST_F(AnswerCheck, RefusalBlanksTheField) {
  menu_checks.item_count = 15;
  char after[4];
  EXPECT_EQ(run(check_menu_answer, "99", after), 1);
  EXPECT_STREQ(after, "   ");
  EXPECT_EQ(run(check_menu_answer, "5", after), 0);
  EXPECT_STREQ(after, "5  ");
}

TEST_F(AnswerCheck, AutoReadStartTakesEmptyAndZero) {
  menu_checks.item_count = 8;
  struct Case {
    const char* answer;
    int verdict;
  };
  // Unlike the menu check, this one takes an empty field and "0". The upper limit still holds:
  // with eight items, 9 is refused.
  const Case cases[] = {
      {"", 0}, {"0", 0}, {"1", 0}, {"8", 0}, {"9", 1}, {"12", 1}, {"Q", 0}, {"A", 0},
      {"M", 0},  // no number at its start reads as 0, which starts at the first article
      {"-2", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(check_autoread_start, c.answer), c.verdict) << '"' << c.answer << '"';
  }
}

}  // namespace
