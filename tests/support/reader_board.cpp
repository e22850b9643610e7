// The fixture board of the reader and session tests.
#include "support/reader_board.h"

#include <gtest/gtest.h>

namespace harness {

SessionOptions patient(SessionOptions options) {
  options.timeout_ms = 60000;
  return options;
}

void write_board(Board& board, const DoorSys& drop, const Config& config) {
  board.write_config(config);
  board.write_door_sys(drop);
}

void write_reader_board(Board& board, const Toc& toc, const DoorSys& drop, const Config& config) {
  write_board(board, drop, config);
  board.write_toc("PUB1", toc);
}

SessionOptions driver_board(Board& board, const std::vector<std::string>& commands, const DoorSys& drop) {
  write_board(board, drop);
  return driver_options(commands);
}

bool dismiss_any_key(Session& door) {
  // Without the prompt no blank is sent, so a stray key cannot answer some later question.
  if (!door.expect_text("Press [Any Key] To Continue")) return false;
  door.send(" ");
  return true;
}

void quit_door(Session& door) {
  door.send("Q\r");
  EXPECT_EQ(door.wait_exit(), 0);
}

void leave_through_closing_screen(Session& door, const std::string& keys) {
  door.send(keys);
  // A failed ASSERT_TRUE returns from this helper only, without waiting for the exit; the calling
  // test runs on unless it checks for the failure itself.
  ASSERT_TRUE(door.expect_text("Returning to Tome Hall Test BBS."));
  EXPECT_EQ(door.wait_exit(), 0);
}

void dismiss_and_quit(Session& door) {
  door.send(" ");
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  quit_door(door);
}

// `from` may equal the received size, which gives an empty string; beyond it, substr throws.
std::string received_since(const Session& door, size_t from) { return door.received().substr(from); }

std::string last_page(const Session& door) {
  std::string text = door.received_text();
  // DAh is the top left box corner in code page 437. Text with no box comes back whole.
  size_t at = text.rfind("\xDA");
  return at == std::string::npos ? text : text.substr(at);
}

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  // Stepping by one finds overlaps: "aa" stands twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

}  // namespace harness
