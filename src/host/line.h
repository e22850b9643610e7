// A caller's line behind a UART: bytes in and out plus the modem lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

class Line {
 public:
  virtual ~Line() = default;
  // Bytes from the caller, without blocking; 0 when none are there now.
  virtual size_t read(uint8_t* buf, size_t max) = 0;
  // Takes what the connection accepts now without blocking; returns the count.
  virtual size_t write(const uint8_t* buf, size_t n) = 0;
  // Data carrier detect: false once the connection has ended.
  virtual bool carrier() = 0;
  // Clear to send (a real modem's CTS; otherwise always on).
  virtual bool clear_to_send() { return true; }
  virtual void set_modem_control(bool dtr, bool rts) { (void)dtr; (void)rts; }
  virtual void set_speed(unsigned bits_per_second) { (void)bits_per_second; }
  // Descriptor to wait on for reading; -1 when none.
  virtual int read_fd() = 0;
  // Descriptor to wait on for writing; -1 when none.
  virtual int write_fd() { return read_fd(); }
  // Gives the connection back as it was (terminal modes) at program end.
  virtual void restore() {}
};

// Opens the line a setting names (stdio, fd:N, tcp-listen:H:P, tcp-connect:H:P,
// tty:DEV, each optionally followed by ",telnet"). nullptr and a message
// naming the setting when it cannot.
Line* open_line(const std::string& setting, std::string* error);

}  // namespace host
