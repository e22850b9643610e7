// The plain text display, as the protocol screen of a download shows it.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::patient;
using harness::Session;

// One publication offering a download; the protocol list has one entry.
void lay_out(Board& board, bool ansi, const std::string& proto, const std::string& proto_g) {
  harness::Config config;
  config.publications = {{"The Test Quarterly", "PUB1", "YES", ""}};
  harness::DoorSys drop;
  drop.ansi = ansi;
  harness::Toc toc;
  toc.articles = {{"ART1", "One", "text\r\n"}};
  harness::write_reader_board(board, toc, drop, config);
  board.write_file("PROTO.DAT", "Z  Zmodem\r\n");
  if (!proto.empty()) board.write_file("PROTO", proto);
  if (!proto_g.empty()) board.write_file("PROTOG", proto_g);
}

// Opens the protocol screen and returns what the caller got until its prompt.
std::string protocol_screen(Session& door) {
  if (!door.expect_text("[A]utoRead : ")) return "";
  // Taken before the answer goes: a quick door may reply before the next line runs.
  size_t start = door.received().size();
  door.send("D\r");
  if (!door.expect_text("or [Enter] to abort: ")) return "";
  return door.received().substr(start);
}

void leave(Session& door) {
  door.send("\r");
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  harness::quit_door(door);
}

TEST(ReaderTextFile, AnsiCallerGetsTheColourVariant) {
  Board board;
  lay_out(board, true, "plain list\r\n", "\x1b[1;36mcolour list\r\n");
  Session door(board, patient());
  std::string shown = protocol_screen(door);
  EXPECT_NE(shown.find("\x1b[1;36mcolour list"), std::string::npos) << harness::printable(shown);
  EXPECT_EQ(shown.find("plain list"), std::string::npos);
  leave(door);
}

TEST(ReaderTextFile, CallerWithoutAnsiGetsThePlainFileOrNothing) {
  {
    Board board;
    lay_out(board, false, "plain \x1a" "after ctrl-z\r\n", "colour list\r\n");
    Session door(board, patient());
    std::string shown = protocol_screen(door);
    EXPECT_NE(shown.find("plain after ctrl-z\r\n"), std::string::npos) << harness::printable(shown);
    EXPECT_EQ(shown.find("colour list"), std::string::npos);
    leave(door);
  }
  {
    Board board;
    lay_out(board, false, "", "colour list\r\n");
    Session door(board, patient());
    std::string shown = harness::strip_ansi(protocol_screen(door));
    EXPECT_EQ(shown.find("colour list"), std::string::npos) << harness::printable(shown);
    leave(door);
  }
}

TEST(ReaderTextFile, LongListPagesAndRestarts) {
  Board board;
  std::string list;
  for (int i = 1; i <= 40; ++i) list += "Protocol line " + std::to_string(i) + "\r\n";
  lay_out(board, true, list, "");
  Session door(board, patient());
  ASSERT_TRUE(door.expect_text("[A]utoRead : "));
  door.send("D\r");
  // The text display pages by the screen length itself: 24 lines.
  ASSERT_TRUE(door.expect("Protocol line 24\r\nMORE - [Y]es, [N]o, [C]ontinous, [R]edisplay : "));
  door.send("R");
  ASSERT_TRUE(door.expect("\x1b[74D\x1b[KProtocol line 1\r\n"));
  ASSERT_TRUE(door.expect("Protocol line 24\r\nMORE - "));
  door.send("N");
  ASSERT_TRUE(door.expect_text("or [Enter] to abort: "));
  leave(door);
}

}  // namespace
