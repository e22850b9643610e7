// A web page's caller on a ws-listen line who closes, or breaks the protocol,
// and keeps TCP open: the door hangs up at once, as on a lost carrier, and
// gives the node back to the board.
#include "e2e/download_board.h"
#include "support/ws_page.h"

namespace download_e2e {
namespace {

using testing_ws::frame;

// The port the door says it waits on (ws://HOST:PORT/), from its standard error.
int door_port(const Board& board) {
  for (int i = 0; i < 2000; ++i) {
    std::string said = read_file(board.dir / "door.out");
    size_t at = said.find("ws://");
    size_t end = at == std::string::npos ? at : said.find('/', at + 5);
    size_t colon = end == std::string::npos ? end : said.rfind(':', end);
    if (colon != std::string::npos && colon > at) return std::atoi(said.c_str() + colon + 1);
    usleep(10000);
  }
  return 0;
}

TEST(WsCaller, APageThatClosesOrBreaksTheProtocolEndsTheDoorAsAHangUp) {
  struct Case {
    const char* what;
    std::string frames;
  } cases[] = {
      {.what = "a Close frame", .frames = frame(testing_ws::CLOSE, testing_ws::close_payload(1000))},
      {.what = "an unmasked frame", .frames = frame(testing_ws::BINARY, "1\r", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(false);
    Door door(board, {"TOMEHALL_COM1=ws-listen:127.0.0.1:0"});
    int port = door_port(board);
    ASSERT_GT(port, 0) << read_file(board.dir / "door.out");
    testing_ws::Page page;
    ASSERT_TRUE(page.open(port, 5000)) << page.received;
    ASSERT_TRUE(page.wait_for("[D]ownload", 20000)) << page.received;
    page.send(c.frames);
    // The page keeps its socket open; the door must not wait for it.
    auto sent = Clock::now();
    EXPECT_EQ(door.wait_exit(1000), 157) << read_file(board.dir / "door.out");
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
  }
}

}  // namespace
}  // namespace download_e2e
