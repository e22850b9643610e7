// The status endpoint: /healthz says whether a caller would get a node,
// /metrics counts the callers, their nodes and how their doors ended.
#include <gtest/gtest.h>

#include "serve/serve_status.h"

namespace {

using namespace serve_test;

// Waits until /healthz answers `code`.
bool health_becomes(int port, int code) {
  // The server learns of a hang-up in its own time, so the page is asked again, on a new
  // connection each round, until the code fits or WAIT_MS is over.
  auto deadline = Clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (Clock::now() < deadline) {
    if (http_code(http_get(port, "/healthz")) == code) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ServeStatus, HealthIsFullWhileNoNodeIsFreeAndTheMetricsCountEachCaller) {
  // With a single node, one caller is enough to turn /healthz from 200 to 503.
  ServeBoard board(1, "listen telnet 127.0.0.1:0 public\nstatus 127.0.0.1:0\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int status = status_port(board), telnet = board.port("telnet");
  ASSERT_GT(status, 0) << board.messages();
  std::string ok = http_get(status, "/healthz");
  EXPECT_EQ(http_code(ok), 200) << ok;
  // The blank line ends the head, so this finds "ok" only at the very start of the body.
  EXPECT_NE(ok.find("\r\n\r\nok\n"), std::string::npos) << ok;

  Caller first;
  ASSERT_TRUE(first.dial(telnet));
  first.send(REFUSE_SIZE_AND_TYPE);
  // The prompt comes from the door, so the node is surely taken before /healthz and /metrics are
  // asked.
  ASSERT_NE(first.wait_for("Press [Any Key] To Continue"), std::string::npos) << first.received();
  std::string full = http_get(status, "/healthz");
  EXPECT_EQ(http_code(full), 503) << full;
  EXPECT_NE(full.find("full"), std::string::npos) << full;
  std::string metrics = http_get(status, "/metrics");
  EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tomehall_nodes{state=\"in_use\"} 1\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("tomehall_nodes{state=\"free\"} 0\n"), std::string::npos) << metrics;

  // A second caller finds no node.
  Caller second;
  ASSERT_TRUE(second.dial(telnet));
  second.send(REFUSE_SIZE_AND_TYPE);
  EXPECT_NE(second.wait_for("STATUS: BUSY"), std::string::npos) << second.received();
  EXPECT_TRUE(second.wait_closed());
  second.hang_up();
  EXPECT_NE(board.log_line({"exit=BUSY"}), "") << board.log();

  first.hang_up();
  // A 200 again means the node is free. Metrics read before that could still show it in use, and
  // the session not yet ended.
  ASSERT_TRUE(health_becomes(status, 200));
  metrics = http_get(status, "/metrics");
  // The label carries the port the listener really got, not the 0 of the configuration.
  const std::string listener = "listener=\"telnet 127.0.0.1:" + std::to_string(telnet) + "\"";
  // Two callers dialled, but only the seated one counts as accepted; the other is under
  // turned_away with its reason. The +Inf bucket of a histogram holds every sample, so it must
  // equal the count: one session, and one way to a door. Neither caller came by a board, hence
  // board="-".
  for (const std::string& line : std::vector<std::string>{
           "tomehall_nodes{state=\"in_use\"} 0\n",
           "tomehall_nodes{state=\"free\"} 1\n",
           "tomehall_stopping 0\n",
           "tomehall_callers_accepted_total{" + listener + ",board=\"-\"} 1\n",
           "tomehall_callers_turned_away_total{" + listener + ",board=\"-\",reason=\"busy\"} 1\n",
           "tomehall_connection_to_door_seconds_bucket{" + listener + ",le=\"+Inf\"} 1\n",
           "tomehall_connection_to_door_seconds_count{" + listener + "} 1\n",
           "tomehall_session_seconds_bucket{" + listener + ",le=\"+Inf\"} 1\n",
           "tomehall_session_seconds_count{" + listener + "} 1\n",
           "tomehall_door_exits_total{kind=\"hung-up\",code=\"157\"} 1\n",
           "# TYPE tomehall_session_seconds histogram\n",
           "# TYPE tomehall_callers_turned_away_total counter\n",
       })
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
}

TEST(ServeStatus, ARequestThatIsNoneOfItsPagesIsAnsweredSo) {
  ServeBoard board(1, "listen telnet 127.0.0.1:0 public\nstatus 127.0.0.1:0\n");
  ASSERT_TRUE(board.start()) << board.messages();
  int status = status_port(board);
  ASSERT_GT(status, 0) << board.messages();
  // `code` is the status expected, and `body` whether anything may follow the head's blank line.
  struct Case {
    const char* name;
    std::string request;
    int code;
    bool body;
  };
  // HEAD gets the code of a GET but no body, and a query does not change which page is meant. POST
  // goes to a page that exists, so it is the method that is refused: 405, not 404. The last
  // request never sends its blank line, so its 431 has to come from the length of the head, not
  // from its end.
  const Case cases[] = {
      {.name = "GET of a check, HTTP/1.0", .request = "GET /healthz HTTP/1.0\r\n\r\n", .code = 200, .body = true},
      {.name = "HEAD", .request = "HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\n", .code = 200, .body = false},
      {.name = "a query", .request = "GET /healthz?from=lb HTTP/1.1\r\n\r\n", .code = 200, .body = true},
      {.name = "another page", .request = "GET /nodes HTTP/1.1\r\n\r\n", .code = 404, .body = true},
      {.name = "POST", .request = "POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", .code = 405, .body = true},
      {.name = "not HTTP", .request = "hello there\r\n\r\n", .code = 400, .body = true},
      {.name = "a head without end", .request = "GET / HTTP/1.1\r\nX: " + std::string(6000, 'a'), .code = 431,
       .body = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = http_exchange(status, c.request);
    EXPECT_EQ(http_code(answer), c.code) << answer;
    size_t end = answer.find("\r\n\r\n");
    // Without a blank line `end` would be npos and the sum below would wrap around, so the test
    // stops here.
    ASSERT_NE(end, std::string::npos) << answer;
    // The blank line's mark is four characters: an answer that ends at end + 4 has no body.
    EXPECT_EQ(answer.size() > end + 4, c.body) << answer;
  }
  // One that sends nothing is closed at its deadline, and the server still answers.
  Caller silent;
  // Caller serves here as a bare connection that sends no request, so it must be the server that
  // closes it.
  ASSERT_TRUE(silent.dial(status));
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_EQ(http_code(http_get(status, "/healthz")), 200);
}

}  // namespace
