// A real serial port with a modem on it, through termios and the modem-line
// ioctls.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/os/clock.h"
#include "host/line/line_backends.h"

namespace host {
namespace {

// The modem lines are read at most this often (one ioctl).
constexpr int64_t MODEM_POLL_US = 1000;

struct Speed {
  unsigned bps;
  speed_t code;
};

const Speed SPEEDS[] = {
    {50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},
    {200, B200},     {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// The standard rate nearest to what the divisor gives (115200 / 7 is no
// standard rate; 19200 is the one a modem would answer at).
speed_t nearest_speed(unsigned bps) {
  const Speed* best = &SPEEDS[0];
  for (const Speed& s : SPEEDS) {
    unsigned d = s.bps > bps ? s.bps - bps : bps - s.bps;
    unsigned bd = best->bps > bps ? best->bps - bps : bps - best->bps;
    if (d < bd) best = &s;
  }
  return best->code;
}

}  // namespace

TtyLine::TtyLine(int fd) : FdLine(fd, fd, true), fd_(fd) {}

void TtyLine::configure_terminal(termios& tio) {
  // Hardware flow control, receiver on, modem status ignored by the kernel
  // (the door watches DCD itself), and no hang-up when the port is closed.
  tio.c_cflag |= CLOCAL | CREAD | CRTSCTS;
  tio.c_cflag &= ~tcflag_t(HUPCL);
}

void TtyLine::configure_restore(termios& tio) {
  // The board gets the modem back connected: DTR must not drop on close.
  tio.c_cflag &= ~tcflag_t(HUPCL);
}

int TtyLine::modem_lines() {
  int64_t now = monotonic_us();
  if (modem_read_us_ < 0 || now - modem_read_us_ >= MODEM_POLL_US) {
    modem_read_us_ = now;
    take_over();
    int bits = 0;
    // A port without modem lines (a pty) reads as a modem that is always ready.
    modem_bits_ = ioctl(fd_, TIOCMGET, &bits) == 0 ? bits : (TIOCM_CD | TIOCM_CTS | TIOCM_DSR);
  }
  return modem_bits_;
}

bool TtyLine::carrier() { return FdLine::carrier() && (modem_lines() & TIOCM_CD) != 0; }
bool TtyLine::clear_to_send() { return (modem_lines() & TIOCM_CTS) != 0; }
bool TtyLine::data_set_ready() { return (modem_lines() & TIOCM_DSR) != 0; }

void TtyLine::set_modem_control(bool dtr, bool rts) {
  take_over();
  int bits = 0;
  if (ioctl(fd_, TIOCMGET, &bits) != 0) return;
  bits = dtr ? (bits | TIOCM_DTR) : (bits & ~TIOCM_DTR);
  bits = rts ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
  ioctl(fd_, TIOCMSET, &bits);
}

void TtyLine::set_speed(unsigned bits_per_second) {
  take_over();
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return;
  speed_t code = nearest_speed(bits_per_second);
  cfsetispeed(&tio, code);
  cfsetospeed(&tio, code);
  tcsetattr(fd_, TCSADRAIN, &tio);
}

// Whatever framing another program left on the device is replaced.
void TtyLine::set_framing(const Framing& framing) {
  take_over();
  termios tio{};
  if (tcgetattr(fd_, &tio) != 0) return;
  tio.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  switch (framing.data_bits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
  }
  if (framing.stop_bits == 2) tio.c_cflag |= CSTOPB;
  switch (framing.parity) {
    case Parity::none: break;
    case Parity::odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::even: tio.c_cflag |= PARENB; break;
    case Parity::mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  tcsetattr(fd_, TCSADRAIN, &tio);
}

std::unique_ptr<Line> tty_line(const std::string& device, std::string* error) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    close(fd);
    *error = device + " is not a serial port";
    return nullptr;
  }
  return std::make_unique<TtyLine>(fd);
}

}  // namespace host
