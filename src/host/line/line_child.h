// The wrapper that attach_com_line() puts between a UART and its line, and
// the handles a child program runner needs on it.
#pragma once

#include <cstdint>

#include "host/line/caller_keys.h"
#include "host/line/line.h"

namespace host {

class SharedLine final : public Line {
 public:
  explicit SharedLine(Line* inner);

  size_t read(uint8_t* buf, size_t max) override;
  size_t write(const uint8_t* buf, size_t n) override;
  bool carrier() override;
  bool clear_to_send() override;
  bool data_set_ready() override;
  bool modem_lines_steady() override;
  void set_modem_control(bool dtr, bool rts) override;
  void set_speed(unsigned bits_per_second) override;
  void set_framing(const Framing& framing) override;
  int read_fd() override;
  int write_fd() override;
  int wait_limit_ms() override;
  void restore() override;
  bool connect(std::string* error) override { return inner_->connect(error); }
  bool framed() override { return inner_->framed(); }
  // Asks the caller's terminal, then tells the sysop's console what it is.
  void identify_terminal(bool ansi) override;
  TerminalInfo terminal() override { return inner_->terminal(); }

  // The line itself, for a child runner that moves its bytes: without the
  // character set translation that the UART's side may have.
  Line* inner() const { return inner_->untranslated(); }
  // While held, the UART reads and writes nothing and waits on nothing.
  void hold(bool on) { held_ = on; }
  bool held() const { return held_; }
  // While input is held the UART still sends what it has but takes nothing
  // in: what the caller sends once a program is on its way is the program's.
  void hold_input(bool on) { input_held_ = on; }

 private:
  int64_t key_clock_us();

  Line* inner_;
  CallerKeys keys_;
  int64_t key_clock_us_ = 0, door_us_ = 0, real_us_ = 0;
  bool held_ = false;
  bool input_held_ = false;
};

// The wrapper of COM `number` (1 to 4), or nullptr when it has no line.
SharedLine* shared_com_line(int number);

}  // namespace host
