// The ws-listen line against pages that misbehave: one that closes, or breaks
// the protocol, and keeps its TCP open is gone at once; connections that
// never finish their handshake keep no real page waiting, nor out; messages
// the stream has read ahead wake the door.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/line/line_backends.h"
#include "support/ws_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_ws::frame;
using testing_ws::Page;

int listen_on_loopback(int* port) {
  std::string error;
  int fd = host::tcp_listen_socket("127.0.0.1", "0", port, &error);
  EXPECT_GE(fd, 0) << error;
  return fd;
}

TEST(WsLine, APageThatClosesOrBreaksTheProtocolIsAHangUpAtOnce) {
  struct Case {
    const char* what;
    std::string frames;   // after a binary frame "hi"
    bool end_tcp;         // the page ends its TCP too, else keeps it open
    bool answered_close;  // the door's end sends its Close frame
  } cases[] = {
      {.what = "a Close frame, TCP kept open", .frames = frame(testing_ws::CLOSE, testing_ws::close_payload(1000)),
       .end_tcp = false, .answered_close = true},
      {.what = "a closing handshake: Close, then the end of TCP",
       .frames = frame(testing_ws::CLOSE, testing_ws::close_payload(1001, "bye")), .end_tcp = true,
       .answered_close = true},
      {.what = "an unmasked frame", .frames = frame(testing_ws::BINARY, "x", false), .end_tcp = false,
       .answered_close = true},
      {.what = "a reserved opcode", .frames = frame(0x3, ""), .end_tcp = false, .answered_close = true},
      {.what = "a text frame that is no UTF-8", .frames = frame(testing_ws::TEXT, "\xff\xfe"), .end_tcp = false,
       .answered_close = true},
      {.what = "a fragmented Close", .frames = frame(testing_ws::CLOSE, "", true, false), .end_tcp = false,
       .answered_close = true},
      {.what = "the end of TCP without a Close", .frames = "", .end_tcp = true, .answered_close = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    int listen_fd = listen_on_loopback(&port);
    Page page;
    ASSERT_TRUE(page.connect_to(port));
    page.send(testing_ws::UPGRADE_REQUEST);
    std::string error;
    std::unique_ptr<host::Line> line = host::accept_ws_caller(listen_fd, &error);
    ASSERT_TRUE(line) << error;
    ASSERT_TRUE(page.wait_for("\r\n\r\n", 2000));
    page.received.clear();
    page.send(frame(testing_ws::BINARY, "hi") + c.frames);
    if (c.end_tcp) ::shutdown(page.fd, SHUT_WR);

    std::string got;
    auto until = Clock::now() + std::chrono::seconds(1);
    while (line->carrier() && Clock::now() < until) {
      pollfd p{line->read_fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
      uint8_t buf[256];
      size_t n = line->read(buf, sizeof buf);
      got.append(reinterpret_cast<const char*>(buf), n);
    }
    EXPECT_FALSE(line->carrier()) << "the line still holds the node a second later";
    EXPECT_EQ(got, "hi");
    if (c.answered_close) {
      EXPECT_TRUE(page.wait_for("\x88", 1000)) << "no Close frame came back";
    }
    line->restore();
  }
}

TEST(WsLine, AMessageTheStreamHoldsAlreadyWakesTheDoor) {
  struct Case {
    const char* what;
    std::string with_handshake;  // sent with the request, in one write
    std::string after;           // sent once the door has the line
    bool door_writes = false;    // the door writes once that has come, before it reads
    std::string message;
  } cases[] = {
      {.what = "a message sent with the handshake", .with_handshake = frame(testing_ws::BINARY, "first"),
       .after = "", .message = "first"},
      {.what = "a message after an empty one, while the door writes",
       .with_handshake = "", .after = frame(testing_ws::BINARY, "") + frame(testing_ws::BINARY, "after"),
       .door_writes = true, .message = "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    int listen_fd = listen_on_loopback(&port);
    Page page;
    ASSERT_TRUE(page.connect_to(port));
    page.send(testing_ws::UPGRADE_REQUEST + c.with_handshake);
    std::string error;
    std::unique_ptr<host::Line> line = host::accept_ws_caller(listen_fd, &error);
    ASSERT_TRUE(line) << error;
    page.send(c.after);
    if (c.door_writes) {
      pollfd p{line->read_fd(), POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, 2000), 1);
      line->write(reinterpret_cast<const uint8_t*>("x"), 1);
    }
    // The door sleeps on the line's descriptor until there is something to
    // read: a message already off the socket must not leave it asleep.
    std::string got;
    while (got != c.message && line->carrier()) {
      pollfd p{line->read_fd(), POLLIN, 0};
      if (::poll(&p, 1, 2000) != 1) {
        ADD_FAILURE() << "asleep with \"" << c.message << "\" waiting; got \"" << got << "\"";
        break;
      }
      uint8_t buf[64];
      size_t n = line->read(buf, sizeof buf);
      got.append(reinterpret_cast<const char*>(buf), n);
    }
    EXPECT_EQ(got, c.message);
    line->restore();
  }
}

// Opens connections that send half a request and stop, every few
// milliseconds while `more` holds; each is held open.
struct StalledPages {
  int port;
  std::vector<int> fds;
  void open_one() {
    Page page;
    if (!page.connect_to(port)) return;
    page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    fds.push_back(page.fd);
    page.fd = -1;
  }
  ~StalledPages() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(WsLine, AStalledHandshakeKeepsNoPageWaitingNorOut) {
  struct Case {
    const char* what;
    int stalled_before;  // connections that stall before the real page comes
    bool keep_coming;    // and more of them while it shakes hands
  } cases[] = {
      {.what = "one stalled handshake ahead of the page", .stalled_before = 1, .keep_coming = false},
      {.what = "stalled handshakes again and again", .stalled_before = 60, .keep_coming = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int port = 0;
    int listen_fd = listen_on_loopback(&port);
    std::string error;
    std::future<std::unique_ptr<host::Line>> accepted =
        std::async(std::launch::async, [&] { return host::accept_ws_caller(listen_fd, &error); });
    StalledPages stalled{.port = port, .fds = {}};
    for (int i = 0; i < c.stalled_before; ++i) stalled.open_one();
    std::atomic<bool> more{c.keep_coming};
    std::thread flood([&] {
      StalledPages again{.port = port, .fds = {}};
      while (more) {
        again.open_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });

    auto started = Clock::now();
    Page page;
    bool opened = page.open(port, 3000);
    auto took = Clock::now() - started;
    more = false;
    flood.join();
    EXPECT_TRUE(opened) << page.received;
    EXPECT_LT(took, std::chrono::seconds(1)) << "the page waited behind a stalled handshake";
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    std::unique_ptr<host::Line> line = accepted.get();
    ASSERT_TRUE(line) << error;
    // The line is the page's, not a stalled one's.
    line->write(reinterpret_cast<const uint8_t*>("hello"), 5);
    EXPECT_TRUE(page.wait_for("hello", 1000));
    line->restore();
  }
}

}  // namespace
