// Dates and the 12-hour clock of the logs.
#include <gtest/gtest.h>

#include "app/logs.h"

namespace {

// Each table row builds a DosDateTime, runs it through one log formatter and compares the text it
// leaves in a caller's buffer.
TEST(LogFormat, TwelveHourClock) {
  struct Case {
    int hour, minute;
    const char* text;
  };
  const Case cases[] = {
      {0, 5, "12:05am"},  {0, 0, "12:00am"},  {9, 30, "9:30am"},  {11, 59, "11:59am"},
      {12, 0, "12:00pm"}, {12, 30, "12:30pm"}, {13, 0, "1:00pm"},  {23, 59, "11:59pm"},
  };
  for (const Case& c : cases) {
    DosDateTime t{1992, 7, 7, c.hour, c.minute, 42};
    // The longest texts, such as 12:05am, have seven characters, so eight bytes hold them with the
    // terminator.
    char out[8];
    format_clock_time_of(t, out);
    EXPECT_STREQ(out, c.text) << c.hour << ":" << c.minute;
  }
}

TEST(LogFormat, DateWithTwoDigitYear) {
  struct Case {
    int year, month, day;
    char separator;
    const char* text;
  };
  const Case cases[] = {
      {1992, 7, 4, '/', "07/04/92"}, {1992, 12, 31, '-', "12-31-92"}, {2000, 1, 1, '/', "01/01/00"},
      {2001, 2, 3, '/', "02/03/01"}, {2024, 11, 9, '/', "11/09/24"},  {2107, 10, 10, '/', "10/10/07"},
  };
  for (const Case& c : cases) {
    DosDateTime t{c.year, c.month, c.day, 0, 0, 0};
    // Eight characters and the terminator fill this buffer. Only the last two digits of the year
    // are kept, so 2107 gives 07.
    char out[9];
    format_date_of(t, out, c.separator);
    EXPECT_STREQ(out, c.text) << c.year;
  }
}

}  // namespace
