// Line settings: which COM port is which connection, TCP lines, and the
// settings that are refused with a message naming them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/line/line.h"
#include "host/line/line_backends.h"
#include "host/settings.h"
#include "support/environment_settings.h"

namespace {

// Sets TOMEHALL_COM1..4 for one test and puts them back afterwards.
class ComEnvironment : public ::testing::Test {
  // googletest makes a new fixture object for each TEST_F, so this member lives for exactly one
  // test. The test bodies rely on that: they end with their variables still set.
  PortSettingsAside ports_;
};

// The text of each port's setting, "" for no line.
std::vector<std::string> com_texts() {
  host::Settings s;
  std::string error;
  // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and this
  // function returns one. After a failure the texts are still collected and compared.
  EXPECT_TRUE(host::read_settings(&s, &error)) << error;
  std::vector<std::string> texts;
  for (const auto& line : s.com) texts.push_back(line ? line->text : "");
  // One more entry after the four ports, so that a single comparison checks both the ports and who
  // has the caller on stdio.
  texts.push_back(s.stdio_is_caller_line() ? "caller on stdio" : "");
  return texts;
}

TEST_F(ComEnvironment, Com1IsTheBoardsConnectionUnlessSetOtherwise) {
  using V = std::vector<std::string>;
  EXPECT_EQ(com_texts(), (V{"stdio", "", "", "", "caller on stdio"}));

  // "none" differs from leaving the variable unset: COM1 then has no line at all, and with no
  // other port on stdio the last entry is empty too.
  setenv("TOMEHALL_COM1", "none", 1);
  EXPECT_EQ(com_texts(), (V{"", "", "", "", ""}));

  // With COM1 unset again, its usual stdio gives way to the port that asks for stdio by name, so
  // COM1 comes out empty and not as a second user of the same stream.
  unsetenv("TOMEHALL_COM1");
  setenv("TOMEHALL_COM3", "stdio,telnet", 1);
  EXPECT_EQ(com_texts(), (V{"", "", "stdio,telnet", "", "caller on stdio"}));

  setenv("TOMEHALL_COM1", "tcp-connect:127.0.0.1:23", 1);
  setenv("TOMEHALL_COM3", "tty:/dev/ttyS0", 1);
  EXPECT_EQ(com_texts(), (V{"tcp-connect:127.0.0.1:23", "", "tty:/dev/ttyS0", "", ""}));
}

TEST_F(ComEnvironment, SettingsAreReadIntoTheirParts) {
  // The brackets keep the colons of the IPv6 address apart from the one before the port; the host
  // is expected without them. No caller or device is needed here, since reading the settings only
  // takes them apart.
  setenv("TOMEHALL_COM1", "tcp-listen:[::1]:2323,detect,telnet", 1);
  setenv("TOMEHALL_COM2", "fd:0,telnet,utf8", 1);
  setenv("TOMEHALL_COM4", "tty:/dev/ttyS3,cp437", 1);
  host::Settings s;
  std::string error;
  ASSERT_TRUE(host::read_settings(&s, &error)) << error;
  EXPECT_EQ(s.com[0]->kind, host::LineKind::tcp_listen);
  EXPECT_EQ(s.com[0]->host, "::1");
  EXPECT_EQ(s.com[0]->port, "2323");
  EXPECT_EQ(s.com[0]->charset, host::Charset::detect);
  EXPECT_TRUE(s.com[0]->opens_telnet_negotiation()) << "the door is the telnet server";
  EXPECT_EQ(s.com[1]->kind, host::LineKind::fd);
  EXPECT_EQ(s.com[1]->fd, 0);
  EXPECT_EQ(s.com[1]->charset, host::Charset::utf8);
  EXPECT_FALSE(s.com[1]->opens_telnet_negotiation()) << "a board's socket is negotiated already";
  EXPECT_EQ(s.com[3]->device, "/dev/ttyS3");
  EXPECT_FALSE(s.com[3]->modem_lines_steady());

  // Refused at start, naming the variable and the setting.
  setenv("TOMEHALL_COM2", "stdio", 1);
  // The two texts differ, but both mean stdio, and two ports cannot share it. The message names
  // the later port with its whole setting, then the port that has stdio already.
  setenv("TOMEHALL_COM3", "stdio,telnet", 1);
  EXPECT_FALSE(host::read_settings(&s, &error));
  EXPECT_EQ(error, "TOMEHALL_COM3=stdio,telnet: stdio is already the line of COM2");
  setenv("TOMEHALL_COM3", "tcp-nowhere:1", 1);
  EXPECT_FALSE(host::read_settings(&s, &error));
  // rfind with position 0 can match only at the very start, so this checks the beginning of the
  // message and leaves its ending free.
  EXPECT_EQ(error.rfind("TOMEHALL_COM3: line setting 'tcp-nowhere:1': not a line setting", 0), 0u) << error;
}

TEST(LineSettings, BadSettingsAreRefusedNamingThem) {
  // Some of these sit just past a limit or would pass a careless check: 65536 is one above the
  // highest port, also when written with leading zeros, and 4294967319 is 2^32 + 23, which would
  // become port 23 if cut to 32 bits. /dev/null exists but is no terminal.
  for (const char* setting : {"bogus", "fd:", "fd:x1", "fd:987654", "tcp-listen:127.0.0.1", "tcp-connect:nohost",
                              "tcp-connect:127.0.0.1:http", "tty:", "tty:/nonexistent/ttyS9", "tty:/dev/null",
                              "stdio,bogus", "stdio,telnet,telnet", "stdio,utf8,telnet,utf8", "stdio,utf8,cp437",
                              "stdio,detect,utf8", "tcp-listen:127.0.0.1:99999",
                              "tcp-listen:127.0.0.1:65536", "tcp-listen:127.0.0.1:000065536",
                              "tcp-connect:127.0.0.1:0", "tcp-connect:127.0.0.1:99999",
                              "tcp-connect:127.0.0.1:4294967319", "stdio,telnet,size=10x10",
                              "stdio,telnet,size=80x", "stdio,telnet,size=x25", "stdio,telnet,size=80x25x2",
                              "stdio,telnet,term=a;b", "stdio,telnet,term=", "stdio,ws", "fd:0,telnet,ws",
                              "fd:0,ws,ws", "tcp-listen:127.0.0.1:0,ws"}) {
    SCOPED_TRACE(setting);
    std::string error;
    EXPECT_EQ(host::open_line(setting, &error), nullptr);
    EXPECT_NE(error.find(setting), std::string::npos) << error;
  }
}

// Parses a setting the test expects to be good. A refusal is recorded as a failure, but the test
// goes on with whatever the parser left in the setting.
host::LineSetting parsed(const std::string& text) {
  host::LineSetting setting;
  std::string error;
  EXPECT_TRUE(host::parse_line_setting(text, &setting, &error)) << error;
  return setting;
}

// A server that negotiated telnet before the door hands on what the caller
// told it; the caller's own later telling wins.
TEST(LineSettings, AWindowSizeAndTerminalTypeToldBeforeTheDoorAreTheLines) {
  host::LineSetting s = parsed("fd:0,telnet,size=132x50,term=XTERM-256COLOR");
  EXPECT_EQ(s.told_columns, 132);
  EXPECT_EQ(s.told_rows, 50);
  EXPECT_EQ(s.told_type, "XTERM-256COLOR");
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::string error;
  // The line gets sv[0]; the test plays the caller on sv[1]. No character set is given, and the
  // description below is expected to say CP437.
  auto line = host::open_line("fd:" + std::to_string(sv[0]) + ",telnet,size=132x50,term=XTERM", &error);
  ASSERT_NE(line, nullptr) << error;
  EXPECT_EQ(host::describe_terminal(line->terminal()), "CP437 132x50 XTERM");
  // IAC SB NAWS 0 100 0 40 IAC SE
  const uint8_t naws[] = {255, 250, 31, 0, 100, 0, 40, 255, 240};
  ASSERT_EQ(::write(sv[1], naws, sizeof naws), ssize_t(sizeof naws));
  uint8_t buf[16];
  // The size is learned only as read takes the telnet bytes out of the stream, so the loop reads
  // until the new width shows, at most 100 times a millisecond apart. Each number is two bytes,
  // high byte first: 0 100 is 100 columns, 0 40 is 40 rows.
  for (int i = 0; i < 100 && line->terminal().columns != 100; ++i) {
    line->read(buf, sizeof buf);
    usleep(1000);
  }
  // Only the size was told anew, so the type from the setting stays.
  EXPECT_EQ(host::describe_terminal(line->terminal()), "CP437 100x40 XTERM");
  line.reset();
  close(sv[0]);
  close(sv[1]);
}

TEST(LineSettings, ABadFormIsRefusedAtOnceAndALineConnectsOnlyWhenAsked) {
  for (const char* setting : {"bogus", "fd:x1", "fd:987654", "tcp-listen:127.0.0.1", "stdio,telnet,telnet",
                              "tcp-connect:127.0.0.1:0"}) {
    SCOPED_TRACE(setting);
    std::string error;
    host::LineSetting line;
    EXPECT_FALSE(host::parse_line_setting(setting, &line, &error));
    EXPECT_NE(error.find(setting), std::string::npos) << error;
  }
  // A device that is not there is found when the port is opened.
  std::string error;
  // Making the line succeeds although the device does not exist; the failure comes from connect,
  // and its message starts with the port name passed here.
  std::unique_ptr<host::Line> missing(host::open_line_when_used(parsed("tty:/nonexistent/ttyS9"), "TOMEHALL_COM2"));
  ASSERT_NE(missing, nullptr) << error;
  EXPECT_FALSE(missing->connect(&error));
  EXPECT_EQ(error.rfind("TOMEHALL_COM2: line setting 'tty:/nonexistent/ttyS9'", 0), 0u) << error;
  EXPECT_FALSE(missing->carrier());

  // Nobody listens for a caller until the door opens the port.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the kernel picks a free one. getsockname writes it back into
  // addr, which the connects below use as well; the probe is closed so that the line can bind the
  // same port.
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  close(probe);
  std::string setting = "tcp-listen:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::unique_ptr<host::Line> line(host::open_line_when_used(parsed(setting), "TOMEHALL_COM1"));
  ASSERT_NE(line, nullptr) << error;
  // Carrier is reported before any caller is there, so it does not show that a connection exists.
  EXPECT_TRUE(line->carrier());
  int early = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(connect(early, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(early);

  bool connected = false;
  // connect runs on its own thread so that this one can call in meanwhile. Both connected and
  // error are written there and may be read only after the join.
  std::thread door([&] { connected = line->connect(&error); });
  int caller = -1;
  // The door's thread may not be listening yet, so a refused call is tried again with a new
  // socket, up to 500 times 10 ms apart, about five seconds.
  for (int i = 0; i < 500 && caller < 0; ++i) {
    caller = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(caller);
      caller = -1;
      usleep(10000);
    }
  }
  door.join();
  EXPECT_TRUE(connected) << error;
  EXPECT_GE(caller, 0);
  EXPECT_TRUE(line->carrier());
  if (caller >= 0) close(caller);
}

TEST(LineSettings, TcpConnectRefusedIsAnError) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound once, now nobody listens there
  std::string error;
  std::string setting = "tcp-connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // open_line connects at once, unlike open_line_when_used, so the refusal shows here as a null
  // line.
  EXPECT_EQ(host::open_line(setting, &error), nullptr);
  EXPECT_NE(error.find("cannot connect"), std::string::npos) << error;
}

TEST(LineSettings, TcpListenTakesOneCallerAndStopsListening) {
  int port = 0;
  std::string error;
  int listener = host::tcp_listen_socket("127.0.0.1", "0", &port, &error);
  ASSERT_GE(listener, 0) << error;
  ASSERT_GT(port, 0);
  int caller = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listener's queue, so this returns before
  // accept_caller runs and no second thread is needed.
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::unique_ptr<host::Line> line(host::accept_caller(listener, &error));
  ASSERT_NE(line, nullptr) << error;

  ASSERT_EQ(send(caller, "hi", 2, 0), 2);
  uint8_t buf[8];
  size_t got = 0;
  // A read may give nothing or only one of the two bytes, so each one appends at got, for up to
  // 200 waits of 10 ms.
  for (int i = 0; i < 200 && got < 2; ++i) {
    pollfd p{line->read_fd(), POLLIN, 0};
    poll(&p, 1, 10);
    got += line->read(buf + got, sizeof buf - got);
  }
  EXPECT_EQ(std::string(buf, buf + got), "hi");
  const uint8_t yo[] = {'y', 'o'};
  EXPECT_EQ(line->write(yo, 2), 2u);
  char back[2];
  EXPECT_EQ(recv(caller, back, 2, MSG_WAITALL), 2);

  // A second caller finds nobody listening.
  int second = socket(AF_INET, SOCK_STREAM, 0);
  // The first caller is still connected here, so the refusal comes from the listener being gone,
  // not from the call having ended.
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(second);
  close(caller);
}

TEST(LineSettings, TcpConnectReachesAListener) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The queue lets open_line finish connecting before accept is called below, all on one thread.
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string error;
  std::unique_ptr<host::Line> line(
      host::open_line("tcp-connect:127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + ",telnet", &error));
  ASSERT_NE(line, nullptr) << error;
  int peer = accept(fd, nullptr, nullptr);
  close(fd);
  const uint8_t b[] = {0xFF};
  // 0xFF is telnet's command byte and must be doubled as data. The result counts the caller's
  // bytes, so it is 1 although two go out for it.
  EXPECT_EQ(line->write(b, 1), 1u);  // the opening negotiation goes first
  uint8_t buf[32];
  ssize_t n = recv(peer, buf, sizeof buf, 0);
  // More than two bytes means that something came before the doubled 0xFF, which must be the last
  // two.
  ASSERT_GT(n, 2);
  EXPECT_EQ(buf[n - 1], 0xFF);
  EXPECT_EQ(buf[n - 2], 0xFF);
  close(peer);
}

}  // namespace
