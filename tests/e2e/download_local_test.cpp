// A local session (the sysop is the caller at the keyboard, no serial port):
// the protocol screen and prompt come, and after the answer, whatever it is,
// the door says no.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

class LocalDownload : public ::testing::TestWithParam<std::string> {};

TEST_P(LocalDownload, RefusedAfterTheAnswer) {
  harness::Board board;
  harness::Config config;
  config.publications[0].download_line = "YES";
  board.write_config(config);
  harness::DoorSys drop;
  drop.port = 0;
  board.write_door_sys(drop);
  harness::Toc toc;
  toc.articles = {{"ART1.TXT", "The first article", "Text.\r\n"}};
  board.write_toc("PUB1", toc);
  board.write_file("PUB1/ISSUE1.ZIP", "zip");
  board.write_file("PROTO.DAT", "Z  ZMODEM\r\n");
  board.write_file("PROTO", "The protocol screen\r\n");
  // Would leave a trace if it ever ran.
  board.write_file("TH-SZ.BAT", "echo ran > RAN.TXT\n");

  harness::SessionOptions options;
  options.com = 0;
  harness::Session door(board, options);
  ASSERT_TRUE(door.wait_screen_text("[D]ownload"));
  door.type_local("D\r");
  ASSERT_TRUE(door.wait_screen_text("or [Enter] to abort: "));
  ASSERT_TRUE(door.wait_screen_text("The protocol screen"));
  EXPECT_FALSE(door.screen().contains("Sorry, download not available in local mode"));
  door.type_local(GetParam() + "\r");
  ASSERT_TRUE(door.wait_screen_text("Sorry, download not available in local mode"));
  ASSERT_TRUE(door.wait_screen_text("Press [Any Key]"));
  door.type_local(" ");
  ASSERT_TRUE(door.wait_screen_text("[D]ownload"));
  EXPECT_FALSE(board.exists("RAN.TXT"));
  door.type_local("Q\r");
  ASSERT_TRUE(door.wait_screen_text("Press"));
  door.type_local(" ");
  EXPECT_EQ(door.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, LocalDownload, ::testing::Values("Z", ""),
                         [](const auto& info) { return info.param.empty() ? std::string("Enter") : info.param; });

}  // namespace
