// Asking the caller's terminal what it is, as boards do at the start: does
// it answer, UTF-8 or code page 437, and its size. Strict deadlines; the
// answers never reach the door as keys, late ones included, and the keys
// typed meanwhile come afterwards, in order.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "host/line/line_backends.h"
#include "host/line/terminal_answers.h"
#include "host/os/clock.h"

namespace host {
namespace {

// A terminal that does not answer its first question in this time is served
// as code page 437; one that did answer gets longer for the rest.
constexpr int64_t FIRST_ANSWER_US = 800'000;
constexpr int64_t OTHER_ANSWERS_US = 1'000'000;
// Keys typed during the asking that the door keeps for afterwards.
constexpr size_t KEYS_KEPT_MAX = 4096;
constexpr size_t RAW_READ_MAX = 4096;

const char ASK_POSITION[] = "\x1b[6n";
// Primary device attributes, asked first: a terminal answers in order, so
// its answer is in by the first cursor report.
const char ASK_ATTRIBUTES[] = "\x1b[c";
const char EDGE_PROBE[] = "\x1b[1;255H ";
// The cursor reports asked for in all: at the start, after a character of
// two bytes, at the far corner, after the probe of the last column.
constexpr size_t REPORTS = 4;
// CTerm's answer begins with its name in decimal: C, T, e, r, m.
const char CTERM_ATTRIBUTES[] = "=67;84;101;114;109";

class AskLine final : public FilterLine {
 public:
  explicit AskLine(std::unique_ptr<Line> inner) : FilterLine(std::move(inner)) {}

  size_t read(uint8_t* buf, size_t max) override {
    if (queued_.empty() && asked_) take(max);
    if (queued_.empty()) return asked_ ? 0 : inner_->read(buf, max);
    size_t n = std::min(max, queued_.size());
    std::copy(queued_.begin(), queued_.begin() + long(n), buf);
    queued_.erase(queued_.begin(), queued_.begin() + long(n));
    return n;
  }

  size_t write(const uint8_t* buf, size_t n) override { return inner_->write(buf, n); }

  void identify_terminal(bool ansi) override {
    if (identified_) return;
    identified_ = true;
    if (!ansi || !inner_->carrier()) return;
    asked_ = true;
    filter_.set_asking(true, keys_);
    ask();
    keys_.clear();
    filter_.set_asking(false, keys_);
    keep(keys_);
  }

  TerminalInfo terminal() override {
    TerminalInfo info = inner_->terminal();
    info.asked = asked_;
    info.answered = answered_;
    info.utf8 = utf8_;
    info.cterm = cterm_;
    info.holds_at_edge = holds_at_edge_;
    if (terminal_size_makes_sense(columns_, rows_)) {
      info.columns = columns_;
      info.rows = rows_;
    }
    return info;
  }

 private:
  void ask() {
    int64_t start = monotonic_us();
    if (!send(std::string(ASK_ATTRIBUTES) + ASK_POSITION, start + FIRST_ANSWER_US) ||
        !answers(1, start + FIRST_ANSWER_US))
      return;
    answered_ = true;
    cterm_ = filter_.device_attributes().rfind(CTERM_ATTRIBUTES, 0) == 0;
    CursorReport at = reports_[0];
    // A character of two bytes in UTF-8 moves a UTF-8 terminal's cursor one
    // column and an 8-bit one's two; the cursor at the far corner is the
    // size; a blank in the top row's last column leaves a VT100's kin there
    // and takes a terminal that wraps as the PC does to the second row (the
    // top row, so that such a terminal does not scroll); then the cursor
    // goes back.
    char back[32];
    std::snprintf(back, sizeof back, "\x1b[%d;%dH", at.row, at.column);
    std::string second = std::string("\xC3\xA4") + ASK_POSITION + "\x1b[255;255H" + ASK_POSITION + EDGE_PROBE +
                         ASK_POSITION + back;
    int64_t deadline = monotonic_us() + OTHER_ANSWERS_US;
    if (!send(second, deadline)) return;
    answers(REPORTS, deadline);
    int moved = 2;
    if (reports_.size() >= 2 && reports_[1].row == at.row) {
      moved = reports_[1].column - at.column;
      utf8_ = moved == 1;
    }
    if (reports_.size() >= 3) {
      rows_ = reports_[2].row;
      columns_ = reports_[2].column;
    }
    if (reports_.size() >= 4) holds_at_edge_ = reports_[3].row == 1;
    // Nothing of the asking stays on the caller's screen.
    send(std::string(size_t(std::clamp(moved, 1, 2)), ' ') + back, monotonic_us() + OTHER_ANSWERS_US);
  }

  // Writes all of `text` by the deadline; false when it could not.
  bool send(const std::string& text, int64_t deadline) {
    size_t at = 0;
    while (at < text.size()) {
      at += inner_->write(reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at);
      if (at == text.size()) break;
      if (!inner_->carrier() || !wait(inner_->write_fd(), POLLOUT, deadline)) return false;
    }
    return true;
  }

  // Reads until `count` reports in all have come; false at the deadline.
  bool answers(size_t count, int64_t deadline) {
    for (;;) {
      take(RAW_READ_MAX);
      if (reports_.size() >= count) return true;
      if (!inner_->carrier() || !wait(inner_->read_fd(), POLLIN, deadline)) return false;
    }
  }

  // Waits for the descriptor until the deadline; false once it has passed.
  static bool wait(int fd, short events, int64_t deadline) {
    int64_t left_us = deadline - monotonic_us();
    if (left_us <= 0) return false;
    pollfd p{fd, events, 0};
    int ms = int(std::min<int64_t>(left_us / 1000 + 1, 100));
    wait_events(&p, fd >= 0 ? 1 : 0, ms);
    return true;
  }

  // Reads what the caller sent: the answers go to reports_, the keys to the
  // queue.
  void take(size_t max) {
    uint8_t raw[RAW_READ_MAX];
    size_t n = inner_->read(raw, std::min(max, sizeof raw));
    keys_.clear();
    filter_.feed(raw, n, keys_, reports_);
    // The door uses the answers to its questions; any more are dropped.
    if (reports_.size() > REPORTS) reports_.resize(REPORTS);
    keep(keys_);
  }

  void keep(const std::vector<uint8_t>& keys) {
    for (uint8_t b : keys)
      if (queued_.size() < KEYS_KEPT_MAX) queued_.push_back(b);
  }

  AnswerFilter filter_;
  std::vector<uint8_t> keys_;
  std::vector<CursorReport> reports_;
  std::deque<uint8_t> queued_;
  bool identified_ = false;
  bool asked_ = false;
  bool answered_ = false;
  bool utf8_ = false;
  bool cterm_ = false;
  bool holds_at_edge_ = false;
  int columns_ = 0, rows_ = 0;
};

}  // namespace

std::unique_ptr<Line> ask_terminal_line(std::unique_ptr<Line> inner) {
  return std::make_unique<Utf8Line>(std::make_unique<AskLine>(std::move(inner)), Utf8Line::Mode::when_found);
}

}  // namespace host
