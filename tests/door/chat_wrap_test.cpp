// The chat's word wrap, typed through chat_put_char in a local session on the
// machine: the local screen is video memory, so every line can be read back.
#include <gtest/gtest.h>

#include <string>

#include "door/chat.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/paging.h"
#include "door/session.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"
#include "support/environment_settings.h"

namespace {

class ChatWrap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(boot_bios_and_dos());
    ASSERT_TRUE(pc::install_video(environment_settings().console));
    ASSERT_TRUE(pc::install_keyboard());
    reset_door_records();
    reset_local_screen();
    caller.local_mode = 1;
    caller.minutes_at_start = 60;
    caller.screen_length = 24;
    session.start_time = dos_time();
    init_local_screen(caller.local_mode, caller.caller_ansi, caller.default_colour);
    paging.enabled = 0;
    paging.nonstop = 0;
    // A line end puts the wrap state at the start of a line, as after a chat.
    chat_put_char('\r');
    clear_screen();
    paging.line_count = 0;
  }

  void type(const std::string& text) {
    for (char c : text) chat_put_char(uint8_t(c));
  }

  // Row r of the local screen without its trailing blanks.
  static std::string row(int r) {
    std::string s;
    for (int c = 0; c < 80; ++c) s += char(pc::peek_byte(video_adapter.screen_segment, uint16_t(r * 160 + c * 2)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  testing_tree::EnvGuard console_{"TOMEHALL_CONSOLE", "none"};
};

TEST_F(ChatWrap, WordCrossingTheMarginMovesWholeToTheNextLine) {
  type(std::string(70, 'a') + " wxyz12345");
  EXPECT_EQ(row(0), std::string(70, 'a')) << "the word's start and the space before it are erased";
  EXPECT_EQ(row(1), "wxyz12345");
  EXPECT_EQ(local_cursor.row, 1);
  EXPECT_EQ(local_cursor.column, 9);
  EXPECT_EQ(paging.line_count, 1) << "the wrap counts its line";
}

TEST_F(ChatWrap, SpaceAtTheMarginEndsTheLine) {
  type(std::string(76, 'b') + " c");
  EXPECT_EQ(row(0), std::string(76, 'b'));
  EXPECT_EQ(row(1), "c");
}

TEST_F(ChatWrap, EnterAtTheMarginIsAPlainLineEnd) {
  type(std::string(76, 'b') + "\rc");
  EXPECT_EQ(row(0), std::string(76, 'b'));
  EXPECT_EQ(row(1), "c");
}

TEST_F(ChatWrap, LineWithoutSpaceKeepsItsLastCharacter) {
  type(std::string(75, 'q') + "Zr");
  EXPECT_EQ(row(0), std::string(75, 'q') + "Z") << "the full line stays as typed";
  EXPECT_EQ(row(1), "r");
}

TEST_F(ChatWrap, CarriedWordOfEightLeavesRoomForSixtyEightMore) {
  type(std::string(68, 'x') + " abcdefgh");
  ASSERT_EQ(row(1), "abcdefgh");
  type(std::string(68, 'y'));
  EXPECT_EQ(row(1), "abcdefgh" + std::string(68, 'y'));
  EXPECT_EQ(row(2), "");
  type("z");
  EXPECT_EQ(row(1), "abcdefgh" + std::string(68, 'y')) << "no space on the line: nothing is erased";
  EXPECT_EQ(row(2), "z");
}

TEST_F(ChatWrap, BackspaceErasesOneCharacterButNotPastTheLineStart) {
  type("ab\x08");
  EXPECT_EQ(row(0), "a");
  type("\x7F\x08\x08");  // DEL works as backspace; at column 0 nothing happens
  EXPECT_EQ(row(0), "");
  EXPECT_EQ(local_cursor.column, 0);
  type("hi\r\x08x");
  EXPECT_EQ(row(0), "hi");
  EXPECT_EQ(row(1), "x");
}

TEST_F(ChatWrap, BackspacedLettersLeaveTheCarriedWord) {
  type(std::string(69, 'a') + " bcdef\x08\x08XYZ!");
  EXPECT_EQ(row(0), std::string(69, 'a'));
  EXPECT_EQ(row(1), "bcdXYZ!");
}

TEST_F(ChatWrap, WordBackspacedIntoItsSpaceIsNoLongerCollected) {
  // Erasing the word and its space stops the collecting: the next word on
  // the line is not carried, so the line keeps its last character.
  type(std::string(60, 'a') + " b\x08\x08" + std::string(16, 'c') + "d");
  EXPECT_EQ(row(0), std::string(60, 'a') + std::string(16, 'c'));
  EXPECT_EQ(row(1), "d");
}

TEST_F(ChatWrap, SpaceRightBeforeTheMarginIsErasedByTheWrap) {
  type(std::string(75, 'a') + " k");
  EXPECT_EQ(row(0), std::string(75, 'a'));
  EXPECT_EQ(row(1), "k");
}

}  // namespace
