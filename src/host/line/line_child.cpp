// The COM ports' lines as a child program sees them: a wrapper between the
// UART and its line that stands aside while a transfer program owns the
// connection.
#include "host/line/line_child.h"

#include <algorithm>
#include <array>

#include "host/os/clock.h"
#include "host/os/trace.h"
#include "host/text/caller_terminal.h"

namespace host {
namespace {

std::array<SharedLine*, 4> com_lines{};

}  // namespace

SharedLine::SharedLine(Line* inner) : inner_(inner) {}

// The door reads keys here, and a transfer program never does: the keys of
// today's terminals become the PC's (caller_keys.h) here alone.
size_t SharedLine::read(uint8_t* buf, size_t max) {
  if (held_ || input_held_ || max == 0) return 0;
  return keys_.read(*inner_, buf, max, key_clock_us());
}

int SharedLine::wait_limit_ms() { return held_ || input_held_ ? -1 : keys_.wait_limit_ms(key_clock_us()); }

// How bytes arrive is the connection's doing, and how long the door waits
// its clock's: the wait for the rest of a key is over when either has run
// it out (the two are one but under a test's virtual clock, which may stand
// still or leap).
int64_t SharedLine::key_clock_us() {
  int64_t door = monotonic_us(), real = real_monotonic_us();
  if (key_clock_us_ > 0) key_clock_us_ += std::max<int64_t>(0, std::max(door - door_us_, real - real_us_));
  else key_clock_us_ = 1;
  door_us_ = door;
  real_us_ = real;
  return key_clock_us_;
}

void SharedLine::identify_terminal(bool ansi) {
  inner_->identify_terminal(ansi);
  std::string terminal = describe_terminal(inner_->terminal());
  set_caller_terminal(terminal);
  if (tracing()) trace("caller's terminal: %s", terminal.c_str());
}

size_t SharedLine::write(const uint8_t* buf, size_t n) { return held_ ? 0 : inner_->write(buf, n); }

bool SharedLine::carrier() { return inner_->carrier(); }
bool SharedLine::clear_to_send() { return inner_->clear_to_send(); }
bool SharedLine::data_set_ready() { return inner_->data_set_ready(); }
bool SharedLine::modem_lines_steady() { return inner_->modem_lines_steady(); }
void SharedLine::set_modem_control(bool dtr, bool rts) { inner_->set_modem_control(dtr, rts); }
void SharedLine::set_speed(unsigned bits_per_second) { inner_->set_speed(bits_per_second); }
void SharedLine::set_framing(const Framing& framing) { inner_->set_framing(framing); }
// While held the connection's readiness is the child's business, not the door's.
int SharedLine::read_fd() { return held_ || input_held_ ? -1 : inner_->read_fd(); }
int SharedLine::write_fd() { return held_ ? -1 : inner_->write_fd(); }
void SharedLine::restore() { inner_->restore(); }

Line* attach_com_line(int number, Line* line) {
  if (number < 1 || number > 4 || line == nullptr) return line;
  detach_com_line(number);
  com_lines[size_t(number - 1)] = new SharedLine(line);
  return com_lines[size_t(number - 1)];
}

void detach_com_line(int number) {
  if (number < 1 || number > 4) return;
  delete com_lines[size_t(number - 1)];
  com_lines[size_t(number - 1)] = nullptr;
}

SharedLine* shared_com_line(int number) {
  if (number < 1 || number > 4) return nullptr;
  return com_lines[size_t(number - 1)];
}

}  // namespace host
