// A line that is opened when the door first uses its port.
#include <memory>

#include "host/line/line.h"
#include "host/line/waiting_console.h"

namespace host {
namespace {

class DeferredLine final : public Line {
 public:
  DeferredLine(LineSetting setting, std::string name) : setting_(std::move(setting)), name_(std::move(name)) {}

  bool connect(std::string* error) override {
    if (!tried_) {
      tried_ = true;
      // A door that waits for its caller says where on the sysop's terminal
      // (standard error), which the console gives back for the wait.
      bool waits = setting_.kind == LineKind::tcp_listen || setting_.kind == LineKind::ws_listen;
      bool suspended = waits && suspend_console_for_wait();
      std::string why;
      line_ = open_line(setting_, &why);
      if (suspended) resume_console_after_wait();
      if (!line_) error_ = name_ + ": " + why;
    }
    if (!line_ && error) *error = error_;
    return line_ != nullptr;
  }

  size_t read(uint8_t* buf, size_t max) override { return opened() ? line_->read(buf, max) : 0; }
  size_t write(const uint8_t* buf, size_t n) override { return opened() ? line_->write(buf, n) : 0; }
  // Until the door uses the port the modem lines read as a line that is there.
  bool carrier() override { return tried_ ? line_ && line_->carrier() : true; }
  bool clear_to_send() override { return !tried_ || (line_ && line_->clear_to_send()); }
  bool data_set_ready() override { return !tried_ || (line_ && line_->data_set_ready()); }
  // Known from the setting before the line is open: only a real serial
  // port's modem lines change by themselves.
  bool modem_lines_steady() override { return line_ ? line_->modem_lines_steady() : setting_.modem_lines_steady(); }
  void set_modem_control(bool dtr, bool rts) override {
    if (opened()) line_->set_modem_control(dtr, rts);
  }
  void set_speed(unsigned bits_per_second) override {
    if (opened()) line_->set_speed(bits_per_second);
  }
  void set_framing(const Framing& framing) override {
    if (opened()) line_->set_framing(framing);
  }
  int read_fd() override { return opened() ? line_->read_fd() : -1; }
  int write_fd() override { return opened() ? line_->write_fd() : -1; }
  void restore() override {
    if (line_) line_->restore();
  }
  Line* untranslated() override { return opened() ? line_->untranslated() : this; }
  bool framed() override { return opened() && line_->framed(); }
  void identify_terminal(bool ansi) override {
    if (opened()) line_->identify_terminal(ansi);
  }
  TerminalInfo terminal() override { return line_ ? line_->terminal() : TerminalInfo{}; }

 private:
  bool opened() { return connect(nullptr); }

  LineSetting setting_;
  std::string name_;
  std::unique_ptr<Line> line_;
  bool tried_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<Line> open_line_when_used(const LineSetting& setting, const std::string& name) {
  return std::make_unique<DeferredLine>(setting, name);
}

}  // namespace host
