// The serial side of the machine: the 8259 and a UART for each COM port that
// has a line (TOMEHALL_COM1..4), at the PC's usual addresses until the board's
// configuration places COM3 or COM4.
#include "pc/devices/serial_devices.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/line/line.h"
#include "host/os/fd_io.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/uart16550.h"
#include "pc/devices/uart_regs.h"

namespace pc {
namespace {

// COM3 shares IRQ 4 with COM1 and COM4 IRQ 3 with COM2 (COM_PORTS); only a
// UART with OUT2 set drives the line, as on the ISA bus.

// At program end the line gets this long to take what is still gathered.
constexpr int DRAIN_AT_EXIT_MS = 2000;

struct SerialDevices {
  std::unique_ptr<Pic8259> pic;
  std::unique_ptr<Uart16550> uarts[4];
  std::unique_ptr<host::Line> lines[4];
};

SerialDevices& devices() {
  static SerialDevices d;
  return d;
}

void release_devices() {
  SerialDevices& d = devices();
  for (int i = 0; i < 4; ++i) {
    d.uarts[i].reset();
    if (d.lines[i]) host::detach_com_line(i + 1);
    d.lines[i].reset();
  }
  d.pic.reset();
}

void shut_down_lines() {
  for (auto& uart : devices().uarts) {
    if (!uart) continue;
    uart->drain(DRAIN_AT_EXIT_MS);
    uart->line()->restore();
  }
}

bool overlaps(uint16_t a, uint16_t b) {
  return a < b + uart::REGISTER_COUNT && b < a + uart::REGISTER_COUNT;
}

// COM `number` gets `line` (which speaks telnet when `telnet`), in place of
// any it had, and a UART at its address.
void install_com(int number, host::Line* line, bool telnet) {
  SerialDevices& d = devices();
  d.uarts[number - 1].reset();
  if (d.lines[number - 1]) host::detach_com_line(number);
  d.lines[number - 1].reset(line);
  host::Line* shared = host::attach_com_line(number, line, telnet);
  const ComPort& port = COM_PORTS[number - 1];
  d.uarts[number - 1] = std::make_unique<Uart16550>(port.base, port.irq, shared);
  d.uarts[number - 1]->install();
}

bool speaks_telnet(const std::string& setting) { return setting.find(",telnet") != std::string::npos; }

}  // namespace

bool place_com_port(int number, uint16_t base, int irq) {
  if (number < 3 || number > 4) return true;
  SerialDevices& d = devices();
  std::unique_ptr<Uart16550>& uart = d.uarts[number - 1];
  if (!uart || (uart->base() == base && uart->irq() == irq)) return true;
  for (int i = 0; i < 4; ++i) {
    if (i != number - 1 && d.uarts[i] && overlaps(d.uarts[i]->base(), base)) return false;
  }
  // Not yet touched by the door: a fresh UART at the new place is the same card.
  host::Line* line = uart->line();
  uart.reset();
  uart = std::make_unique<Uart16550>(base, irq, line);
  uart->install();
  return true;
}

bool connect_com_descriptor(int number, int fd, bool telnet) {
  if (number < 1 || number > 4) return false;
  std::string name = "TOMEHALL_COM" + std::to_string(number);
  const char* chosen = std::getenv(name.c_str());
  // The sysop's own setting for the port is the one that holds.
  if (chosen && *chosen) return true;
  std::string setting = "fd:" + std::to_string(fd) + (telnet ? ",telnet" : "");
  std::string error;
  host::Line* line = host::open_line(setting, &error);
  if (!line) {
    std::fprintf(stderr, "tomehall: the board's handle for COM%d: %s\n", number, error.c_str());
    return false;
  }
  install_com(number, line, telnet);
  return true;
}

const char* com_line_failure(int number) {
  if (number < 1 || number > 4 || !devices().uarts[number - 1]) return nullptr;
  const std::string& why = devices().uarts[number - 1]->line_failure();
  return why.empty() ? nullptr : why.c_str();
}

bool com_descriptor_usable(int number, int fd, bool socket, std::string* why) {
  std::string name = "TOMEHALL_COM" + std::to_string(number);
  const char* chosen = std::getenv(name.c_str());
  // The sysop's own setting for the port is the one that holds.
  if (chosen && *chosen) return true;
  return host::descriptor_usable(fd, socket, why);
}

void drain_com_transmitter(int number) {
  if (number < 1 || number > 4 || !devices().uarts[number - 1]) return;
  uint16_t lsr = uint16_t(devices().uarts[number - 1]->base() + uart::LSR);
  for (int i = 0; i < 200; ++i) {
    idle(0);
    if (port_in(lsr) & uart::LSR_TRANSMITTER_EMPTY) break;
    idle(10);
  }
}

void take_com_receive_fifo(int number, std::vector<uint8_t>& into) {
  if (number < 1 || number > 4 || !devices().uarts[number - 1]) return;
  uint16_t base = devices().uarts[number - 1]->base();
  for (size_t i = 0; i < 64 && (port_in(uint16_t(base + uart::LSR)) & uart::LSR_DATA_READY); ++i)
    into.push_back(port_in(uint16_t(base + uart::RBR)));
}

bool install_serial() {
  // A test may boot the machine again: the devices of the last boot go.
  release_devices();
  SerialDevices& d = devices();
  d.pic = std::make_unique<Pic8259>();
  d.pic->install();

  int stdio_port = 0;
  for (int number = 1; number <= 4; ++number) {
    std::string setting = host::com_line_setting(number);
    if (setting.empty()) continue;
    std::string base = setting.substr(0, setting.find(','));
    if (base == "stdio") {
      if (stdio_port) {
        std::fprintf(stderr, "tomehall: TOMEHALL_COM%d=%s: stdio is already the line of COM%d\n", number,
                     setting.c_str(), stdio_port);
        return false;
      }
      stdio_port = number;
    }
    std::string error;
    // Opened when the door opens the port: a local session opens no line.
    std::string name = "TOMEHALL_COM" + std::to_string(number);
    host::Line* line = host::open_line_when_used(setting, name, &error);
    if (!line) {
      std::fprintf(stderr, "tomehall: %s: %s\n", name.c_str(), error.c_str());
      return false;
    }
    install_com(number, line, speaks_telnet(setting));
  }
  add_shutdown_hook(shut_down_lines);
  return true;
}

}  // namespace pc
