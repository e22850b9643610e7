// The caller's cursor and function keys at a prompt: each is one key that the
// prompt ignores, on every line form, however its bytes are cut.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Session;

struct LineForm {
  const char* name;
  const char* options;
  std::string first = "";  // what the caller's terminal sends at the start
};

void PrintTo(const LineForm& form, std::ostream* os) { *os << form.name; }

class CallerKeys : public ::testing::TestWithParam<LineForm> {};

TEST_P(CallerKeys, CursorAndFunctionKeysLeaveNothingInTheField) {
  Board board;
  harness::Config config;
  config.publications.resize(2);
  config.publications[1].directory = "PUB2";
  harness::write_board(board, {}, config);
  harness::SessionOptions options = harness::patient();
  options.line_options = GetParam().options;
  Session door(board, options);
  if (!GetParam().first.empty()) door.send(GetParam().first);

  ASSERT_TRUE(door.expect_text("[Q]uit, [#] of choice : "));
  ASSERT_TRUE(door.expect("\x1b[1D\x1b[1D\x1b[1D"));  // the blank field, and back to its start
  // Up, Down cut after ESC, Ctrl-Right cut in its parameters, F1 cut after
  // SS3, F5, Shift-F1, each in pieces the door reads apart.
  const std::vector<std::vector<std::string>> keys = {
      {"\x1b[A"}, {"\x1b", "[B"}, {"\x1b[1", ";5C"}, {"\x1bO", "P"}, {"\x1b[15~"}, {"\x1b[1;2", "P"}};
  for (const auto& key : keys) {
    for (const std::string& piece : key) {
      door.send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }
  door.send("Q");
  ASSERT_TRUE(door.expect("Q"));
  EXPECT_EQ(harness::strip_ansi(door.received()).substr(harness::strip_ansi(door.received()).rfind(" : ")),
            " :    Q")
      << harness::printable(door.received());
  harness::leave_through_closing_screen(door, "\r");
}

INSTANTIATE_TEST_SUITE_P(
    LineForms, CallerKeys,
    ::testing::Values(LineForm{.name = "Plain", .options = "", .first = ""}, LineForm{.name = "Telnet", .options = ",telnet", .first = ""},
                      LineForm{.name = "Utf8", .options = ",utf8", .first = ""},
                      // A UTF-8 terminal's answers to the asking, sent at once.
                      LineForm{.name = "Detect", .options = ",detect", .first = "\x1b[1;1R\x1b[1;2R\x1b[24;80R\x1b[1;80R"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
