// Lines on descriptors: socketpairs, pipes and ptys, carrier and SIGHUP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/line/line.h"
#include "host/os/clock.h"
#include "host/line/line_backends.h"
#include "host/os/signals.h"

namespace {

// Holds the values 0 to 255 once each, so the bytes a terminal acts on (0x03, 0x0D, 0x11) and 0xFF
// are in it, and one changed, dropped or added byte makes the comparison fail.
std::vector<uint8_t> every_byte() {
  std::vector<uint8_t> v;
  for (int i = 0; i < 256; ++i) v.push_back(uint8_t(i));
  return v;
}

// Reads from a line until `want` bytes came or two seconds passed.
std::vector<uint8_t> read_line(host::Line& line, size_t want) {
  std::vector<uint8_t> got;
  uint8_t buf[512];
  // 2000 rounds of at most 1 ms each make the two seconds. The result of poll is not needed,
  // because read() returns 0 when nothing has come.
  for (int i = 0; i < 2000 && got.size() < want; ++i) {
    pollfd p{line.read_fd(), POLLIN, 0};
    poll(&p, 1, 1);
    size_t n = line.read(buf, sizeof buf);
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// The peer's side of read_line, on a bare descriptor: 200 waits of 10 ms, so two seconds at most,
// and it ends early when the other end is closed. One read takes up to 512 bytes whatever `want`
// says, so the result can be longer than asked, and comparing it whole also shows surplus bytes.
std::vector<uint8_t> read_fd(int fd, size_t want) {
  std::vector<uint8_t> got;
  uint8_t buf[512];
  for (int i = 0; i < 200 && got.size() < want; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  return got;
}

// Uses EXPECT because ASSERT returns nothing and so fits only void functions. When opening fails,
// the message is recorded and the caller gets null.
std::unique_ptr<host::Line> open_ok(const std::string& setting) {
  std::string error;
  std::unique_ptr<host::Line> line = host::open_line(setting, &error);
  EXPECT_NE(line, nullptr) << error;
  return line;
}

class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The line works on sv[0], and the test plays the caller on sv[1].
    line = open_ok("fd:" + std::to_string(sv[0]));
  }
  // The line goes first, while its descriptor is still open. The test closes sv[0] itself, and a
  // test that has closed sv[1] sets it to -1, so that a number which may be in use again is not
  // closed twice.
  void TearDown() override {
    line.reset();
    close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
  }
  int sv[2] = {-1, -1};
  std::unique_ptr<host::Line> line;
};

TEST_F(SocketLine, EveryByteBothWays) {
  std::vector<uint8_t> all = every_byte();
  uint8_t none[4];
  EXPECT_EQ(line->read(none, sizeof none), 0u);  // nothing yet, no block
  ASSERT_EQ(line->write(all.data(), all.size()), all.size());
  EXPECT_EQ(read_fd(sv[1], 256), all);
  ASSERT_EQ(::write(sv[1], all.data(), all.size()), 256);
  EXPECT_EQ(read_line(*line, 256), all);
  EXPECT_TRUE(line->carrier());
}

TEST_F(SocketLine, CarrierDropsWhenThePeerCloses) {
  close(sv[1]);
  sv[1] = -1;
  uint8_t buf[4];
  EXPECT_EQ(line->read(buf, sizeof buf), 0u);
  EXPECT_FALSE(line->carrier());
}

TEST_F(SocketLine, WritingToAClosedPeerDropsCarrierWithoutSigpipe) {
  close(sv[1]);
  sv[1] = -1;
  const uint8_t b[] = {'x'};
  // The carrier may drop on the first write or a later one, so up to three are tried. An unhandled
  // SIGPIPE would end the whole test program here.
  for (int i = 0; i < 3 && line->carrier(); ++i) line->write(b, 1);
  EXPECT_FALSE(line->carrier());
}

TEST_F(SocketLine, FullConnectionRefusesWithoutBlockingAndKeepsOrder) {
  int small = 4096;
  // A small send buffer against 200000 bytes makes sure that the line has to refuse at some point.
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::vector<uint8_t> data(200000);
  // Byte i is i * 7 modulo 256 (byte 37 is 259 - 256 = 3), so neighbours differ and a lost or
  // swapped piece shows in the final comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  size_t sent = 0;
  int refusals = 0;
  std::vector<uint8_t> got;
  // Each round writes what is left and goes by the result. Some bytes taken: write again. None
  // taken: the connection is full, so one read at the peer makes room. All sent: only the rest is
  // collected.
  while (got.size() < data.size()) {
    size_t k = sent < data.size() ? line->write(data.data() + sent, data.size() - sent) : 0;
    sent += k;
    if (k == 0 && sent < data.size()) {
      ++refusals;
      std::vector<uint8_t> part = read_fd(sv[1], 1);
      // Without this check, a peer that gets nothing more would keep the loop running for ever.
      ASSERT_FALSE(part.empty());
      got.insert(got.end(), part.begin(), part.end());
    } else if (sent == data.size()) {
      std::vector<uint8_t> part = read_fd(sv[1], data.size() - got.size());
      ASSERT_FALSE(part.empty());
      got.insert(got.end(), part.begin(), part.end());
    }
  }
  EXPECT_GT(refusals, 0);
  EXPECT_EQ(got, data);
}

using SocketLineDeathTest = SocketLine;

// EXPECT_EXIT runs its block in a child process, so the signal and the dropped carrier stay there
// and the next signal starts with the fixture's line intact. Exit code 1 means no carrier before
// the signal, 3 that the wait did not report one event, 2 that the carrier stayed up or another
// signal was recorded.
TEST_F(SocketLineDeathTest, EachEndSignalDropsTheCarrierOfEveryLineAndWakesWaits) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          uint8_t buf[4];
          line->read(buf, sizeof buf);  // the door uses the line
          if (!line->carrier()) std::exit(1);
          raise(sig);
          // A wait with nothing else to wake it ends at once.
          if (host::wait_events(nullptr, 0, 60'000) != 1) std::exit(3);
          std::exit(line->carrier() || host::end_signal() != sig ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(PipeLine, BrokenPipeDropsCarrier) {
  int to_caller[2];
  int from_caller[2];
  ASSERT_EQ(pipe(to_caller), 0);
  ASSERT_EQ(pipe(from_caller), 0);
  // The FdLine is built directly here, so the test sets up the signals itself before it writes to
  // a pipe without a reader.
  host::install_line_signals();
  {
    // Reads come from one pipe and writes go to the other, so closing to_caller[0] breaks only the
    // writing side.
    host::FdLine line(from_caller[0], to_caller[1], false);
    const uint8_t b[] = {'a', 'b'};
    EXPECT_EQ(line.write(b, 2), 2u);
    EXPECT_EQ(read_fd(to_caller[0], 2), std::vector<uint8_t>({'a', 'b'}));
    close(to_caller[0]);
    EXPECT_EQ(line.write(b, 2), 0u);
    EXPECT_FALSE(line.carrier());
    // The descriptors are given back blocking, as they were.
    line.restore();
    EXPECT_EQ(fcntl(from_caller[0], F_GETFL) & O_NONBLOCK, 0);
  }
  // The line has not closed its descriptors, so the test does. to_caller[0] was closed above.
  close(to_caller[1]);
  close(from_caller[0]);
  close(from_caller[1]);
}

// The slave is the terminal the door is given, and the master is the board's end. `cooked` keeps
// the settings from before a line touches them, to compare with after restore().
class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    // The tests recognise raw mode by ICANON being cleared, which proves something only if it was
    // set to begin with.
    ASSERT_TRUE(cooked.c_lflag & ICANON);
  }
  void TearDown() override {
    if (master >= 0) close(master);
    close(slave);
  }
  int master = -1, slave = -1;
  termios cooked{};
};

TEST_F(PtyLine, RawEightBitCleanBothWaysAndRestored) {
  auto line = open_ok("fd:" + std::to_string(slave));
  termios now{};
  tcgetattr(slave, &now);
  EXPECT_TRUE(now.c_lflag & ICANON);  // untouched until first used

  std::vector<uint8_t> all = every_byte();
  // The first write switches the terminal to raw before its bytes go out. With output processing
  // on, the '\n' among them would reach the master as "\r\n", 257 bytes for 256.
  ASSERT_EQ(line->write(all.data(), all.size()), all.size());
  tcgetattr(slave, &now);
  EXPECT_FALSE(now.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(now.c_iflag & (ICRNL | IXON | ISTRIP));
  EXPECT_FALSE(now.c_oflag & OPOST);
  EXPECT_EQ(read_fd(master, 256), all);

  // Towards the door, cooked input would turn 0x0D into 0x0A and take 0x03 as an interrupt instead
  // of passing them on.
  ASSERT_EQ(::write(master, all.data(), all.size()), 256);
  EXPECT_EQ(read_line(*line, 256), all);

  line->restore();
  tcgetattr(slave, &now);
  EXPECT_EQ(now.c_lflag, cooked.c_lflag);
  EXPECT_EQ(now.c_iflag, cooked.c_iflag);
  EXPECT_EQ(now.c_oflag, cooked.c_oflag);
}

TEST_F(PtyLine, CarrierDropsWhenTheBoardClosesThePty) {
  auto line = open_ok("fd:" + std::to_string(slave));
  uint8_t buf[4];
  // A first read puts the line to use while the master is open, so the drop below can only come
  // from closing it.
  line->read(buf, sizeof buf);
  EXPECT_TRUE(line->carrier());
  close(master);
  master = -1;
  line->read(buf, sizeof buf);
  EXPECT_FALSE(line->carrier());
}

TEST_F(PtyLine, AsASerialPortKeepsDtrOnCloseAndSetsTheSpeed) {
  // HUPCL makes the last close of a port drop DTR, which hangs up a modem. It is set beforehand so
  // that finding it cleared at the end means something.
  termios hupcl = cooked;
  hupcl.c_cflag |= HUPCL;
  tcsetattr(slave, TCSANOW, &hupcl);
  auto line = open_ok(std::string("tty:") + ttyname(slave));
  line->set_speed(19200);
  line->set_modem_control(true, true);  // a pty has no modem lines: no harm
  // A pty has no modem lines either: it reads as a modem that is ready.
  EXPECT_TRUE(line->carrier());
  EXPECT_TRUE(line->clear_to_send());
  const uint8_t hi[] = {'h', 'i', '\n'};
  ASSERT_EQ(line->write(hi, 3), 3u);
  // Three bytes show that the port is raw: cooked output would give "hi\r\n", four bytes, and
  // read_fd would return them all.
  EXPECT_EQ(read_fd(master, 3), std::vector<uint8_t>(hi, hi + 3));
  termios now{};
  int fd = line->read_fd();
  tcgetattr(fd, &now);
  EXPECT_EQ(cfgetospeed(&now), speed_t(B19200));
  EXPECT_TRUE(now.c_cflag & CRTSCTS);
  // Unlike the other settings, HUPCL is not put back, so DTR stays up when the port is closed
  // after restore().
  line->restore();
  tcgetattr(fd, &now);
  EXPECT_FALSE(now.c_cflag & HUPCL);
}

// Another program left two stop bits and odd parity on the port: the framing
// the UART is given replaces them (a pty keeps only these of the bits).
TEST_F(PtyLine, AsASerialPortTakesTheFramingItIsGiven) {
  termios odd = cooked;
  odd.c_cflag |= CSTOPB | PARODD | CMSPAR;
  tcsetattr(slave, TCSANOW, &odd);
  auto line = open_ok(std::string("tty:") + ttyname(slave));
  int fd = line->read_fd();
  struct Case {
    host::Framing framing;
    // The exact bits expected out of CSTOPB, PARODD and CMSPAR. Seven bits, odd parity and two
    // stop bits give CSTOPB | PARODD; space parity gives CMSPAR without PARODD, as both together
    // mean mark parity.
    tcflag_t set;
  };
  const Case cases[] = {
      {.framing = {.data_bits = 8, .parity = host::Parity::none, .stop_bits = 1}, .set = 0},
      {.framing = {.data_bits = 7, .parity = host::Parity::odd, .stop_bits = 2}, .set = CSTOPB | PARODD},
      {.framing = {.data_bits = 8, .parity = host::Parity::space, .stop_bits = 1}, .set = CMSPAR},
      {.framing = {.data_bits = 8, .parity = host::Parity::none, .stop_bits = 1}, .set = 0},
  };
  // All cases run on one open line, so each must also clear what the one before it set. The last
  // repeats the first to show that CMSPAR goes away again.
  for (const Case& c : cases) {
    line->set_framing(c.framing);
    termios now{};
    ASSERT_EQ(tcgetattr(fd, &now), 0);
    EXPECT_EQ(now.c_cflag & (CSTOPB | PARODD | CMSPAR), c.set) << c.framing.data_bits << " data bits";
  }
}

using PtyLineDeathTest = PtyLine;

// The board's pty on stdin and stdout: untouched until the door first uses
// the line, raw while it does, and as it was afterwards.
TEST_F(PtyLineDeathTest, StdioIsTakenOverLazilyAndGivenBack) {
  // The child process takes the pty as its descriptors 0 and 1, so the test program keeps its own.
  // Each exit code names the step that failed: 2 opening, 3 raw too early, 4 not raw after the
  // first read, 5 still blocking then, 6 terminal settings not put back, 7 left non-blocking.
  EXPECT_EXIT(
      {
        dup2(slave, 0);
        dup2(slave, 1);
        std::string error;
        std::unique_ptr<host::Line> line(host::open_line("stdio", &error));
        if (!line) std::exit(2);
        termios now{};
        tcgetattr(0, &now);
        if (!(now.c_lflag & ICANON)) std::exit(3);
        uint8_t buf[4];
        line->read(buf, sizeof buf);
        tcgetattr(0, &now);
        if (now.c_lflag & ICANON) std::exit(4);
        if (!(fcntl(0, F_GETFL) & O_NONBLOCK)) std::exit(5);
        line->restore();
        tcgetattr(0, &now);
        if (now.c_lflag != cooked.c_lflag || now.c_oflag != cooked.c_oflag) std::exit(6);
        if (fcntl(0, F_GETFL) & O_NONBLOCK) std::exit(7);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
