// How a board ends a session from outside: the caller hanging up at a prompt,
// and the board's signals. Each ends the door at once, as a lost carrier
// does: exit code 157 and no farewell to the caller. The clock stays held throughout, so no timed wait of the door
// (the inactivity limit, the farewell's pause) can be what ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/harness.h"
#include "support/reader_board.h"

namespace {

using harness::Board;
using harness::Config;
using harness::DoorSys;
using harness::Publication;
using harness::Session;
using harness::SessionOptions;

// Waits (in real time, the clock held) for the door to end by itself.
bool ends_without_the_clock(Session& door) {
  for (int i = 0; i < 5000 && door.running(); ++i) usleep(2000);
  return !door.running();
}

// The prompts a caller can leave at, each reached on a board of its own.
struct Prompt {
  const char* name;
  bool welcome;           // a welcome screen: the press-any-key prompt
  int publications;       // two or more: the publication menu
  const char* driver;     // else a session driver command ("line:10")
  const char* shows;      // the caller has received this when the door waits
  uint16_t sysop_key = 0; // then the sysop presses this key (F10: chat)
  const char* then_shows = "";
};

const Prompt PROMPTS[] = {
    {.name = "any_key", .welcome = true, .publications = 1, .driver = "", .shows = "To Continue "},
    {.name = "publication_menu", .welcome = false, .publications = 2, .driver = "", .shows = "[#] of choice"},
    {.name = "input_line", .welcome = false, .publications = 1, .driver = "line:10", .shows = "ready\r\n"},
    {.name = "chat", .welcome = true, .publications = 1, .driver = "", .shows = "To Continue ",
     .sysop_key = harness::KEY_F10, .then_shows = "Hi, This Is "},
};

void PrintTo(const Prompt& p, std::ostream* os) { *os << p.name; }

SessionOptions lay_out(Board& board, const Prompt& p, const DoorSys& drop = {}) {
  Config config;
  if (p.welcome) {
    config.welcome = "WELCOME";
    board.write_file("WELCOME", "Welcome to the hall.\r\n");
  }
  config.publications.clear();
  for (int i = 0; i < p.publications; ++i) {
    Publication publication;
    publication.name = "Quarterly " + std::to_string(i + 1);
    config.publications.push_back(publication);
  }
  harness::write_board(board, drop, config);
  if (*p.driver) return harness::driver_options({"say:ready\r\n", p.driver}, drop.port);
  SessionOptions options;
  options.com = drop.port;
  return options;
}

class HangUpAt : public ::testing::TestWithParam<Prompt> {};

TEST_P(HangUpAt, EndsTheDoorAtOnceWith157AndNoFarewell) {
  Board board;
  Session door(board, lay_out(board, GetParam()));
  ASSERT_TRUE(door.expect_text(GetParam().shows));
  if (GetParam().sysop_key) {
    door.press(GetParam().sysop_key);
    ASSERT_TRUE(door.expect_text(GetParam().then_shows));
  }
  double at = door.clock_seconds();
  door.hang_up();
  ASSERT_TRUE(ends_without_the_clock(door)) << "the hang-up was not noticed at the prompt";
  EXPECT_EQ(door.wait_exit(), 157);
  EXPECT_EQ(door.clock_seconds(), at);
  EXPECT_EQ(door.received_text().find("Returning to"), std::string::npos) << door.received_text();
}

INSTANTIATE_TEST_SUITE_P(Prompts, HangUpAt, ::testing::ValuesIn(PROMPTS),
                         [](const auto& info) { return std::string(info.param.name); });

// The board's signals, to a remote session and to a local one.
struct Ending {
  int signal;
  bool local;
};

void PrintTo(const Ending& e, std::ostream* os) { *os << strsignal(e.signal) << (e.local ? " local" : " remote"); }

class BoardSignal : public ::testing::TestWithParam<Ending> {};

TEST_P(BoardSignal, EndsTheDoorAtAPromptAsALostCarrier) {
  Board board;
  DoorSys drop;
  drop.port = GetParam().local ? 0 : 1;
  Session door(board, lay_out(board, PROMPTS[0], drop));
  if (GetParam().local) {
    ASSERT_TRUE(door.wait_screen_text("To Continue"));
  } else {
    ASSERT_TRUE(door.expect_text("To Continue "));
  }
  ASSERT_EQ(kill(door.pid(), GetParam().signal), 0);
  ASSERT_TRUE(ends_without_the_clock(door)) << "the door outlived the signal";
  EXPECT_EQ(door.wait_exit(), 157);
  EXPECT_EQ(door.received_text().find("Returning to"), std::string::npos) << door.received_text();
}

INSTANTIATE_TEST_SUITE_P(Signals, BoardSignal,
                         ::testing::Values(Ending{SIGHUP, false}, Ending{SIGTERM, false}, Ending{SIGINT, false},
                                           Ending{SIGHUP, true}, Ending{SIGTERM, true}, Ending{SIGINT, true}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal)) + (info.param.local ? "_local" : "_remote");
                         });

// The board's signal while the door still waits for its caller on a
// listening line: no port failure, the door ends as at any other wait, with
// 157 and nothing said but where it waited.
TEST(BoardSignal, WhileTheDoorWaitsForItsCallerEndsItQuietlyWith157) {
  for (const char* line : {"tcp-listen:127.0.0.1:0", "ws-listen:127.0.0.1:0"}) {
    for (int signal : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(std::string(line) + " " + sigabbrev_np(signal));
      Board board;
      harness::write_board(board);
      SessionOptions options;
      options.com = 0;
      options.env.push_back({"TOMEHALL_COM1", line});
      Session door(board, options);
      for (int i = 0; i < 5000 && door.standard_output().find("tomehall: waiting for a caller") == std::string::npos; ++i)
        usleep(2000);
      ASSERT_NE(door.standard_output().find("tomehall: waiting for a caller"), std::string::npos);
      ASSERT_EQ(kill(door.pid(), signal), 0);
      ASSERT_TRUE(ends_without_the_clock(door)) << "the door outlived the signal";
      EXPECT_EQ(door.wait_exit(), 157);
      std::string said = door.standard_output();
      EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
      EXPECT_EQ(said.find("Cannot Open Communications Port!"), std::string::npos) << said;
    }
  }
}

// A local session never touches its port, so a COM1 that waits for a TCP
// caller keeps nobody waiting: the sysop's session starts at once.
TEST(LocalSession, OpensNoLineSoATcpListenCom1IsNotWaitedFor) {
  Board board;
  DoorSys drop;
  drop.port = 0;
  SessionOptions options = lay_out(board, PROMPTS[1], drop);
  options.env.push_back({"TOMEHALL_COM1", "tcp-listen:127.0.0.1:0"});
  Session door(board, options);
  ASSERT_TRUE(door.wait_screen_text("[#] of choice"));
  EXPECT_EQ(door.standard_output().find("waiting for a caller"), std::string::npos) << door.standard_output();
  door.type_local("q\r");
  ASSERT_TRUE(door.wait_screen_text("To Continue"));
  door.press(harness::KEY_ENTER);
  EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
