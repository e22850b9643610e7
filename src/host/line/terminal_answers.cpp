// Cursor position reports and device attributes out of the caller's keys.
#include "host/line/terminal_answers.h"

#include <string_view>

namespace host {
namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// "row;column" so far: digits, at most one semicolon, at most DIGITS_MAX
// digits each; with `whole`, both numbers there.
bool report_parameters(std::string_view p, bool whole) {
  int numbers = 1, digits = 0;
  for (char c : p) {
    if (c == ';') {
      if (digits == 0 || ++numbers > 2) return false;
      digits = 0;
    } else if (!digit(c) || ++digits > AnswerFilter::DIGITS_MAX) {
      return false;
    }
  }
  return !whole || (numbers == 2 && digits > 0);
}

// Device attributes so far: a private marker no key sends (? or =), then
// numbers and semicolons.
bool attributes_parameters(std::string_view p) {
  if (p.empty() || (p[0] != '?' && p[0] != '=')) return false;
  for (char c : p.substr(1))
    if (!digit(c) && c != ';') return false;
  return true;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

bool AnswerFilter::may_be_report() const {
  if (reader_.kind() == SequenceKind::escape) return reader_.length() == 1;
  // A sequence about to outgrow what the reader keeps can be no answer.
  return reader_.kind() == SequenceKind::csi && reader_.intermediates().empty() &&
         reader_.length() < SequenceReader::KEPT_MAX &&
         (report_parameters(reader_.parameters(), false) || attributes_parameters(reader_.parameters()));
}

bool AnswerFilter::attributes() {
  if (reader_.kind() != SequenceKind::csi || reader_.final_byte() != 'c' || !reader_.intermediates().empty() ||
      !reader_.whole() || !attributes_parameters(reader_.parameters()))
    return false;
  attributes_ = std::string(reader_.parameters());
  return true;
}

bool AnswerFilter::report(CursorReport* at) const {
  if (reader_.kind() != SequenceKind::csi || reader_.final_byte() != 'R' || !reader_.intermediates().empty() ||
      !report_parameters(reader_.parameters(), true))
    return false;
  std::string_view p = reader_.parameters();
  size_t semicolon = p.find(';');
  *at = CursorReport{number(p.substr(0, semicolon)), number(p.substr(semicolon + 1))};
  return true;
}

void AnswerFilter::release(std::vector<uint8_t>& keys) {
  for (char c : reader_.bytes()) keys.push_back(uint8_t(c));
}

void AnswerFilter::step(uint8_t b, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports) {
  SequenceStep step = reader_.feed(b);
  if (step == SequenceStep::undone) {
    // The byte breaks the form: what was held is keys, and the byte starts
    // again (it may begin a report itself).
    if (!passing_) release(keys);
    // A string's ESC that was no ST begins what comes next: the reader has it.
    passing_ = passing_escape_ = false;
    step = reader_.feed(b);
  }
  switch (step) {
    case SequenceStep::text: keys.push_back(b); return;
    case SequenceStep::more:
      if (passing_ && b == SequenceReader::ESC) {
        passing_escape_ = true;  // ST, or the start of what follows
      } else if (passing_) {
        keys.push_back(b);
      } else if (!may_be_report()) {
        release(keys);
        passing_ = true;
      }
      return;
    case SequenceStep::done: {
      CursorReport at;
      if (passing_) {
        if (passing_escape_) keys.push_back(SequenceReader::ESC);
        keys.push_back(b);
      } else if (report(&at)) {
        reports.push_back(at);
      } else if (attributes()) {
        // Kept for the asking; it is no key.
      } else {
        release(keys);
      }
      passing_ = passing_escape_ = false;
      return;
    }
    case SequenceStep::undone: return;
  }
}

void AnswerFilter::release_short(std::vector<uint8_t>& keys) {
  if (passing_ || reader_.idle()) return;
  if (reader_.bytes() == "\x1b" || reader_.bytes() == "\x1b[") {
    release(keys);
    reader_.reset();
  }
}

void AnswerFilter::feed(const uint8_t* in, size_t n, std::vector<uint8_t>& keys, std::vector<CursorReport>& reports) {
  for (size_t i = 0; i < n; ++i) step(in[i], keys, reports);
  // Done after the whole chunk, not per byte, so a report arriving in one read is recognised even
  // when not asking.
  if (!asking_) release_short(keys);
}

void AnswerFilter::set_asking(bool asking, std::vector<uint8_t>& keys) {
  asking_ = asking;
  if (!asking_) release_short(keys);
}

}  // namespace host
