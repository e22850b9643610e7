// The serial side of the machine: the 8259 and a UART for each COM port that
// has a line (the settings of TOMEHALL_COM1..4), at the PC's usual addresses until the board's
// configuration places COM3 or COM4.
#include "pc/devices/serial_devices.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "host/line/line.h"
#include "host/os/fd_io.h"
#include "host/settings.h"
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

// COM `number` gets `line`, in place of any it had, and a UART at its address.
void install_com(int number, std::unique_ptr<host::Line> line) {
  SerialDevices& d = devices();
  d.uarts[number - 1].reset();
  if (d.lines[number - 1]) host::detach_com_line(number);
  d.lines[number - 1] = std::move(line);
  host::Line* shared = host::attach_com_line(number, d.lines[number - 1].get());
  const ComPort& port = COM_PORTS[number - 1];
  d.uarts[number - 1] = std::make_unique<Uart16550>(port.base, port.irq, shared);
  d.uarts[number - 1]->install();
}

// The settings the machine was booted with: the sysop's own setting for a
// port holds over a handle the board passes.
std::array<std::optional<host::LineSetting>, 4> booted_settings;

bool sysop_chose_line(int number) {
  const std::optional<host::LineSetting>& chosen = booted_settings[size_t(number - 1)];
  return chosen && !chosen->by_default;
}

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

bool connect_com_descriptor(int number, int fd, bool telnet, std::string* why) {
  if (number < 1 || number > 4) return false;
  // The sysop's own setting for the port is the one that holds; COM1's
  // stdio by default gives way to the board's handle.
  if (sysop_chose_line(number)) return true;
  host::LineSetting setting = host::descriptor_line_setting(fd, telnet, host::Charset::cp437);
  std::string error;
  std::unique_ptr<host::Line> line = host::open_line(setting, &error);
  if (!line) {
    *why = "the board's handle for COM" + std::to_string(number) + ": " + error;
    return false;
  }
  install_com(number, std::move(line));
  return true;
}

const char* com_line_failure(int number) {
  if (number < 1 || number > 4 || !devices().uarts[number - 1]) return nullptr;
  const std::string& why = devices().uarts[number - 1]->line_failure();
  return why.empty() ? nullptr : why.c_str();
}

bool com_descriptor_usable(int number, int fd, bool socket, std::string* why) {
  // The sysop's own setting for the port is the one that holds.
  if (number >= 1 && number <= 4 && sysop_chose_line(number)) return true;
  return host::descriptor_usable(fd, socket, why);
}

int identify_com_terminal(int number, bool ansi) {
  if (number < 1 || number > 4 || !devices().uarts[number - 1]) return 0;
  Uart16550& uart = *devices().uarts[number - 1];
  uart.line()->identify_terminal(ansi);
  // The keys typed during the asking wait in the line, not at its descriptor.
  uart.line_may_have_bytes();
  return uart.line()->terminal().rows;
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

bool install_serial(const host::Settings& settings) {
  // A test may boot the machine again: the devices of the last boot go.
  release_devices();
  SerialDevices& d = devices();
  d.pic = std::make_unique<Pic8259>();
  d.pic->install();
  booted_settings = settings.com;
  for (int number = 1; number <= 4; ++number) {
    const std::optional<host::LineSetting>& setting = settings.com[size_t(number - 1)];
    if (!setting) continue;
    // Opened when the door opens the port: a local session opens no line.
    install_com(number, host::open_line_when_used(*setting, "TOMEHALL_COM" + std::to_string(number)));
  }
  add_shutdown_hook(shut_down_lines);
  return true;
}

}  // namespace pc
