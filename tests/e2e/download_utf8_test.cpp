// A caller on a UTF-8 terminal: the menus arrive as UTF-8 over a telnet
// line, and a ZMODEM download through that line still arrives byte for byte,
// since the transfer program gets the line untranslated.
#include "e2e/download_board.h"

namespace download_e2e {
namespace {

// True when every byte of text belongs to a well-formed UTF-8 character.
bool well_formed_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    auto b = uint8_t(text[i]);
    size_t width = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (width == 0 || i + width > text.size()) return false;
    for (size_t k = 1; k < width; ++k)
      if ((uint8_t(text[i + k]) & 0xC0) != 0x80) return false;
    i += width;
  }
  return true;
}

TEST(Utf8Caller, MenusAsUtf8AndZmodemByteForByte) {
  Board board(false);
  Caller caller(true);
  // Art with the code page's box and shade characters, shown before the menu.
  write_file(board.dir / "WELCOME", dos_lines({"\xDA\xC4\xBF The Test Gazette \xB0\xB1\xB2", "\xC0\xC4\xD9"}));
  Door door(board, {caller.line_setting() + ",utf8"});
  ASSERT_TRUE(caller.accept(20000)) << read_file(board.dir / "door.out");
  ASSERT_TRUE(caller.wait_for("Press")) << caller.received;
  EXPECT_NE(caller.received.find("┌─┐ The Test Gazette ░▒▓\r\n└─┘"), std::string::npos) << caller.received;
  caller.send("\r");
  ASSERT_TRUE(caller.wait_for("[D]ownload")) << caller.received;
  ASSERT_TRUE(caller.wait_for(" : ")) << caller.received;
  EXPECT_TRUE(well_formed_utf8(caller.received)) << caller.received;

  caller.send("D\r");
  ASSERT_TRUE(caller.wait_for("or [Enter] to abort: ")) << caller.received;
  caller.send("Z\r");
  ASSERT_TRUE(caller.wait_for("Please begin your file download now\r\n")) << caller.received;
  receive_zmodem_whole(board, caller);
  if (HasFatalFailure()) return;
  caller.send("Q\r");
  EXPECT_TRUE(caller.wait_for("Returning to Test Board.")) << caller.received.substr(caller.mark);
  EXPECT_EQ(door.wait_exit(20000), 0);
}

}  // namespace
}  // namespace download_e2e
