// The machine's serial devices as TOMEHALL_COM1..4 choose them.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/pic_regs.h"
#include "pc/devices/serial_devices.h"
#include "pc/devices/uart_regs.h"
#include "support/environment_settings.h"

namespace {

// A connected Unix socket pair plays the caller's line. The machine gets sv[0] through an "fd:N"
// setting, and the test reads and writes the far end on sv[1].
class SerialDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pc::reset();
  }
  void TearDown() override {
    pc::reset();
    for (int n = 1; n <= 4; ++n) unsetenv(("TOMEHALL_COM" + std::to_string(n)).c_str());
    setenv("TOMEHALL_COM1", "none", 1);
    pc::install_serial(environment_settings());  // lets go of the lines of the test
    pc::reset();
    // The sockets close only after install_serial has run without them, so no UART is left with a
    // descriptor number that the system may hand out again.
    close(sv[0]);
    close(sv[1]);
  }
  std::string fd_setting() const { return "fd:" + std::to_string(sv[0]); }

  PortSettingsAside ports_;  // the settings put back after TearDown
  int sv[2] = {-1, -1};
};

TEST_F(SerialDevices, UartsAtTheUsualPlacesOnlyWhereALineIsSet) {
  setenv("TOMEHALL_COM1", "none", 1);
  setenv("TOMEHALL_COM4", fd_setting().c_str(), 1);
  ASSERT_TRUE(pc::install_serial(environment_settings()));
  // Ports where nothing answers read as 0xFF, so all eight registers of COM1, COM2 and COM3 must
  // give that.
  for (uint16_t base : {0x3F8, 0x2F8, 0x3E8}) {
    for (uint16_t reg = 0; reg < uart::REGISTER_COUNT; ++reg)
      EXPECT_EQ(pc::port_in(uint16_t(base + reg)), 0xFF) << std::hex << base + reg;
  }
  // The scratch register has no effect on the chip and gives back what was written, so reading
  // 0x42 proves that a UART is there.
  pc::port_out(0x2E8 + uart::SCR, 0x42);
  EXPECT_EQ(pc::port_in(0x2E8 + uart::SCR), 0x42);
  EXPECT_EQ(pc::port_in(0x2E8 + uart::IIR) & uart::IIR_ALWAYS_ZERO, 0);
  // A set bit in the 8259's mask holds back its IRQ. 0xB8 is 1011 1000, so the usual serial lines,
  // IRQ 3 and 4, are still masked after the install.
  EXPECT_EQ(pc::port_in(pic::MASK_PORT), 0xB8);
}

TEST_F(SerialDevices, Com3IsAtIts3E8) {
  setenv("TOMEHALL_COM3", fd_setting().c_str(), 1);
  ASSERT_TRUE(pc::install_serial(environment_settings()));
  pc::port_out(0x3E8 + uart::SCR, 0x24);
  EXPECT_EQ(pc::port_in(0x3E8 + uart::SCR), 0x24);
}

TEST_F(SerialDevices, ProgramEndHandsOverWhatIsStillGathered) {
  setenv("TOMEHALL_COM1", "none", 1);
  setenv("TOMEHALL_COM2", fd_setting().c_str(), 1);
  ASSERT_TRUE(pc::install_serial(environment_settings()));
  for (char c : std::string("bye\r\n")) pc::port_out(0x2F8 + uart::THR, uint8_t(c));
  // Nothing has let the machine wait since the bytes were written, so the hooks alone must bring
  // them to the socket.
  pc::run_shutdown_hooks();
  char buf[8] = {};
  pollfd p{sv[1], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "bye\r\n");
}

TEST_F(SerialDevices, Com3MovesToItsConfiguredPlaceUnlessAnotherPortIsThere) {
  setenv("TOMEHALL_COM3", fd_setting().c_str(), 1);
  setenv("TOMEHALL_COM4", fd_setting().c_str(), 1);
  ASSERT_TRUE(pc::install_serial(environment_settings()));
  // A UART covers eight ports, so COM4 holds 2E8 to 2EF. A port at 2EC would share 2EC to 2EF with
  // it, while one at 2E0 ends at 2E7, just below.
  EXPECT_FALSE(pc::place_com_port(3, 0x2E8, 5)) << "COM4 answers there";
  EXPECT_FALSE(pc::place_com_port(3, 0x2EC, 5)) << "half over COM4";
  ASSERT_TRUE(pc::place_com_port(3, 0x2E0, 5));
  EXPECT_EQ(pc::port_in(0x3E8 + uart::SCR), 0xFF) << "nothing left at 3E8";
  pc::port_out(0x2E0 + uart::SCR, 0x5A);
  EXPECT_EQ(pc::port_in(0x2E0 + uart::SCR), 0x5A);
  pc::port_out(0x2E8 + uart::SCR, 0xA5);
  EXPECT_EQ(pc::port_in(0x2E8 + uart::SCR), 0xA5) << "COM4 stays";
  // The call succeeds even though COM3 now answers at 2E0, and COM3's scratch value must survive
  // it.
  EXPECT_TRUE(pc::place_com_port(1, 0x2E0, 7)) << "COM1's place is fixed: nothing moves";
  EXPECT_EQ(pc::port_in(0x2E0 + uart::SCR), 0x5A);
}

// A program that takes the caller's line takes what its UART still holds, at
// the place the board gave the port; a port with no UART gives nothing.
TEST_F(SerialDevices, TheReceiveFifoIsTakenFromThePlacedPort) {
  setenv("TOMEHALL_COM3", fd_setting().c_str(), 1);
  ASSERT_TRUE(pc::install_serial(environment_settings()));
  ASSERT_TRUE(pc::place_com_port(3, 0x2E0, 5));
  pc::port_out(0x2E0 + uart::FCR, uart::FCR_ENABLE);
  ASSERT_EQ(write(sv[1], "ab", 2), 2);
  // The bytes cross a real socket, so the test idles until the UART shows them, at most 500 times.
  for (int i = 0; i < 500 && !(pc::port_in(0x2E0 + uart::LSR) & uart::LSR_DATA_READY); ++i) pc::idle(10);
  // The 'x' already in the vector shows that the bytes are appended and do not replace what is
  // there.
  std::vector<uint8_t> taken{'x'};
  pc::take_com_receive_fifo(3, taken);
  EXPECT_EQ(std::string(taken.begin(), taken.end()), "xab");
  EXPECT_FALSE(pc::port_in(0x2E0 + uart::LSR) & uart::LSR_DATA_READY);
  // COM2 has no line set, so both calls must return without adding to the three bytes already
  // taken.
  pc::take_com_receive_fifo(2, taken);
  pc::drain_com_transmitter(2);
  EXPECT_EQ(taken.size(), 3u);
}

}  // namespace
