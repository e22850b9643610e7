// A listener marked proxy behind a balancer: the caller's own address from
// the balancer's header reaches the log and the door's trace; a connection
// without a header is refused; elsewhere a header is only the caller's bytes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "serve/serve_board.h"

namespace {

using namespace serve_test;

// The length 12 is given because the fifth byte is a null: built from the literal alone, the
// string would end after the first four bytes.
const std::string V2_SIGNATURE("\r\n\r\n\0\r\nQUIT\n", 12);
// v2, PROXY, TCP over IPv4: 198.51.100.23:40404 to 127.0.0.1:2323, and a TLV.
const std::string V2_HEADER = V2_SIGNATURE + std::string("\x21\x11\x00\x11", 4) +
                              std::string("\xC6\x33\x64\x17\x7F\x00\x00\x01\x9D\xD4\x09\x13", 12) +
                              std::string("\x05\x00\x02id", 5);

struct Header {
  const char* name;
  // What the balancer sends ahead of the caller's own bytes.
  std::string bytes;
  // The address as the log and the trace write it: the header's source address and port, with IPv6
  // in brackets before the port.
  std::string address;
};

TEST(ServeProxy, TheCallersOwnAddressReachesTheLogAndTheTraceHoweverTheHeaderComes) {
  // In the v2 case the length field 0x0011 is 17, the 12 address bytes plus the 5 of the TLV, so a
  // reader that stops after the addresses would leave the TLV in the caller's input. The source
  // port 0x9DD4 is 40404.
  const Header headers[] = {
      {.name = "v1", .bytes = "PROXY TCP4 203.0.113.7 127.0.0.1 51000 2323\r\n", .address = "203.0.113.7:51000"},
      {.name = "v2 with a TLV", .bytes = V2_HEADER, .address = "198.51.100.23:40404"},
      {.name = "v1 TCP6", .bytes = "PROXY TCP6 2001:db8::7 ::1 51000 2323\r\n", .address = "[2001:db8::7]:51000"},
  };
  for (const Header& h : headers) {
    // Each header runs twice, on a fresh board each time, so node 1 and an empty log are there for
    // both.
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::string(h.name) + (split ? ", in two writes" : ", with the caller's first bytes"));
      ServeBoard board(2, "listen telnet 127.0.0.1:0 public proxy\n");
      std::string trace = board.dir() + "/trace.txt";
      ::setenv("TOMEHALL_TRACE", trace.c_str(), 1);
      // The server has to start while TOMEHALL_TRACE is set: a process gets its environment when
      // it starts, and a later change here would not reach it.
      ASSERT_TRUE(board.start()) << board.messages();
      ::unsetenv("TOMEHALL_TRACE");
      Caller caller;
      ASSERT_TRUE(caller.dial(board.port("telnet")));
      if (split) {
        // Nine bytes end inside every header: after "PROXY TCP" in v1, and within the 12-byte
        // signature in v2. The pause makes it likely that the server reads this part alone and
        // must wait for the rest.
        caller.send(h.bytes.substr(0, 9));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        caller.send(h.bytes.substr(9));
        caller.send(REFUSE_SIZE_AND_TYPE);
      } else {
        // Header and telnet answers go in one write, so the server may read past the header's end
        // and must still treat what follows as the caller's.
        caller.send(h.bytes + REFUSE_SIZE_AND_TYPE);
      }
      ASSERT_NE(caller.wait_for("Press [Any Key] To Continue"), std::string::npos) << caller.received() << board.messages();
      // A connection's log line carries its exit, so the caller has to leave before the line can
      // be looked for.
      caller.hang_up();
      EXPECT_NE(board.log_line({"address=" + h.address, "node=1"}), "") << board.log();
      EXPECT_NE(read_file(trace).find("caller at " + h.address), std::string::npos) << read_file(trace);
    }
  }
}

// The SSH connection's own process reads on where the header ends.
TEST(ServeProxy, AnSshCallerBehindTheBalancerIsLoggedByItsOwnAddress) {
  for (const char* program : {"ssh", "tmux", "socat"})
    if (run(std::string("command -v ") + program).empty()) GTEST_SKIP() << program << " is not installed";
  ServeBoard board(2, "listen ssh 127.0.0.1:0 public proxy host-key=host_key\n");
  ASSERT_TRUE(board.start()) << board.messages();
  // A balancer in a few words: the header, then the client's bytes both ways.
  write_file(board.dir() + "/balancer.sh",
             "{ printf 'PROXY TCP4 203.0.113.9 127.0.0.1 40000 22\\r\\n'; exec cat; } | exec socat - TCP:127.0.0.1:$1\n");
  Terminal caller;
  ASSERT_TRUE(caller.start("ssh -F none -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null "
                           "-o LogLevel=ERROR -o IdentitiesOnly=yes -o IdentityFile=none -o ProxyCommand=" +
                           shell_quote("sh " + board.dir() + "/balancer.sh " + std::to_string(board.port("ssh"))) +
                           " -p " + std::to_string(board.port("ssh")) + " 'Ann Reader@127.0.0.1'; sleep 60"));
  ASSERT_TRUE(caller.wait_screen("Press [Any Key] To Continue")) << caller.screen() << board.messages();
  // Listed while the caller is still connected, since the stop below ends the door.
  std::string list = run(shell_quote(TOMEHALL_BINARY) + " --list " + shell_quote(board.dir() + "/nodes"));
  EXPECT_NE(list.find("Node 1: Ann Reader"), std::string::npos) << list;
  board.stop(SIGTERM);
  EXPECT_NE(board.log_line({"address=203.0.113.9:40000", "node=1"}), "") << board.log();
}

TEST(ServeProxy, AProxyListenerRefusesAConnectionWithoutAValidHeader) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public proxy\n");
  ASSERT_TRUE(board.start()) << board.messages();
  // The first has no header at all; the second has the right form, but its source port 99999 is
  // above 65535.
  const std::string bad[] = {REFUSE_SIZE_AND_TYPE + "hello", "PROXY TCP4 203.0.113.7 127.0.0.1 99999 23\r\n"};
  for (const std::string& bytes : bad) {
    Caller caller;
    ASSERT_TRUE(caller.dial(board.port("telnet")));
    caller.send(bytes);
    EXPECT_TRUE(caller.wait_closed());
    // Nothing was said to it: not even the opening negotiation.
    EXPECT_EQ(caller.raw_size(), 0u);
  }
  // One that says nothing has its deadline.
  Caller silent;
  ASSERT_TRUE(silent.dial(board.port("telnet")));
  // Nothing is sent here, so the close can come only from the server's own time limit.
  EXPECT_TRUE(silent.wait_closed());
  EXPECT_EQ(silent.raw_size(), 0u);
  std::string log = board.log();
  size_t refused = 0;
  for (size_t at = log.find("exit=NOPROXY"); at != std::string::npos; at = log.find("exit=NOPROXY", at + 1)) ++refused;
  // Three refusals: the two bad openings and the silent caller.
  EXPECT_EQ(refused, 3u) << log;
  EXPECT_EQ(log.find("node=1"), std::string::npos) << log;
}

TEST(ServeProxy, AHeaderOnAListenerNotMarkedSoIsTheCallersOwnBytes) {
  ServeBoard board(2, "listen telnet 127.0.0.1:0 public\n");
  ASSERT_TRUE(board.start()) << board.messages();
  Caller caller;
  ASSERT_TRUE(caller.dial(board.port("telnet")));
  caller.send(REFUSE_SIZE_AND_TYPE + "PROXY TCP4 203.0.113.7 127.0.0.1 51000 2323\r\n");
  ASSERT_NE(caller.wait_for("Press [Any Key] To Continue"), std::string::npos) << caller.received();
  caller.hang_up();
  std::string line = board.log_line({"node=1"});
  EXPECT_NE(line.find("address=127.0.0.1:"), std::string::npos) << line;
  EXPECT_EQ(board.log().find("203.0.113.7"), std::string::npos) << board.log();
}

}  // namespace
