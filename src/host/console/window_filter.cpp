// ECMA-48's erase in page (ED, 8.3.39) and DEC's scrolling margins (DECSTBM),
// reset (RIS), soft reset (DECSTR) and alternate screen (private modes 47,
// 1047, 1049), as they meet a window that must not spill onto the status line.
#include "host/console/window_filter.h"

#include <cstdio>
#include <cstdlib>

namespace host {
namespace {

constexpr uint8_t ESC = 0x1B;
// A control sequence longer than this after its ESC [ is nobody's clear: it
// goes on as it came.
constexpr size_t SEQUENCE_LIMIT = 32;

std::string cursor_to(int row, int column) {
  char text[24];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", row, column);
  return text;
}

// The numeric parameters of a sequence's body (before its final byte);
// missing ones are 0.
int parameter(const std::string& body, int index) {
  size_t at = 0;
  for (int i = 0; i < index; ++i) {
    at = body.find(';', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::atoi(body.c_str() + at);
}

}  // namespace

std::string WindowFilter::filter(const uint8_t* bytes, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) step(bytes[i], out);
  return out;
}

void WindowFilter::step(uint8_t b, std::string& out) {
  SequenceStep step = reader_.feed(b);
  if (step == SequenceStep::undone) {
    // Cut short: what was held goes on as it came.
    if (!passing_) out += reader_.bytes();
    passing_ = passing_escape_ = false;
    row_ = column_ = 0;
    step = reader_.feed(b);
  }
  switch (step) {
    case SequenceStep::text: ground(b, out); return;
    case SequenceStep::more:
      if (passing_) {
        if (b == ESC) {
          passing_escape_ = true;
        } else {
          out += char(b);
        }
        return;
      }
      // Only a control sequence or an escape may be one the window changes.
      if ((reader_.kind() == SequenceKind::csi && reader_.length() <= SEQUENCE_LIMIT + 2) ||
          reader_.kind() == SequenceKind::escape)
        return;
      out += reader_.bytes();
      passing_ = true;
      row_ = column_ = 0;
      return;
    case SequenceStep::done:
      if (passing_) {
        if (passing_escape_) out += char(ESC);
        out += char(b);
        passing_ = passing_escape_ = false;
      } else {
        sequence(out);
      }
      return;
    case SequenceStep::undone: return;
  }
}

void WindowFilter::ground(uint8_t b, std::string& out) {
  out += char(b);
  if (b == '\r') {
    column_ = row_ ? 1 : 0;
  } else {
    // Text, a line feed, a tab or a backspace: where the cursor went is the
    // terminal's business (wrapping, tab stops).
    row_ = column_ = 0;
  }
}

void WindowFilter::sequence(std::string& out) {
  if (reader_.kind() == SequenceKind::csi) return control_sequence(std::string(reader_.bytes().substr(2)), out);
  if (reader_.bytes() == "\x1b" "c") {
    // A full reset would lose the scrolling region and clear the status
    // line: a soft reset, the region again, the window cleared, home.
    char region[24];
    std::snprintf(region, sizeof region, "\x1b[1;%dr", rows_);
    out += std::string("\x1b[!p") + region;
    row_ = column_ = 1;
    out += clear_rows(1);
    return;
  }
  out += reader_.bytes();
  row_ = column_ = 0;
}

void WindowFilter::control_sequence(const std::string& sequence, std::string& out) {
  char final = sequence.back();
  std::string body = sequence.substr(0, sequence.size() - 1);
  bool plain = body.find_first_not_of("0123456789;") == std::string::npos;

  if (plain && final == 'J') {
    int mode = parameter(body, 0);
    if (mode == 2) {
      out += clear_rows(1);
      return;
    }
    if (mode == 0) {
      out += "\x1b[K";
      if (row_ > 0) {
        out += clear_rows(row_ + 1);
      } else {
        // Where the cursor is the terminal knows: delete the lines below it
        // within the scrolling region, which the status line is not in.
        char below[32];
        std::snprintf(below, sizeof below, "\x1b" "7\x1b[B\x1b[%dM\x1b" "8", rows_);
        out += below;
      }
      return;
    }
  } else if (plain && final == 'r') {
    int top = parameter(body, 0), bottom = parameter(body, 1);
    if (top < 1) top = 1;
    if (bottom < 1 || bottom > rows_) bottom = rows_;
    char region[32];
    std::snprintf(region, sizeof region, "\x1b[%d;%dr", top < bottom ? top : 1, bottom);
    out += region;
    row_ = column_ = 1;
    return;
  } else if (body == "!" && final == 'p') {
    // The soft reset puts the margins back to the whole screen.
    char region[32];
    std::snprintf(region, sizeof region, "\x1b[!p\x1b" "7\x1b[1;%dr\x1b" "8", rows_);
    out += region;
    return;
  } else if ((final == 'h' || final == 'l') && (body == "?47" || body == "?1047" || body == "?1049")) {
    // The terminal is on our screen already: the program's own screen is
    // the window, cleared, with the cursor saved and restored as asked.
    bool with_cursor = body == "?1049";
    if (with_cursor) {
      out += final == 'h' ? "\x1b" "7" : "\x1b" "8";
      if (final == 'l') row_ = column_ = 0;
    }
    out += clear_rows(1);
    return;
  }

  out += "\x1b[" + sequence;
  if (plain && (final == 'H' || final == 'f')) {
    row_ = parameter(body, 0) < 1 ? 1 : parameter(body, 0);
    column_ = parameter(body, 1) < 1 ? 1 : parameter(body, 1);
    if (row_ > rows_) row_ = rows_;
  } else if (plain && final == 'd') {
    row_ = parameter(body, 0) < 1 ? 1 : parameter(body, 0);
    if (row_ > rows_) row_ = rows_;
    column_ = 0;
  } else if (final != 'm' && final != 'K' && final != 'X') {
    // Colours and erasing in the line leave the cursor where it is.
    row_ = column_ = 0;
  }
}

std::string WindowFilter::clear_rows(int first) const {
  std::string out = row_ && column_ ? "" : "\x1b" "7";
  for (int row = first; row <= rows_; ++row) out += cursor_to(row, 1) + "\x1b[2K";
  out += back_to_cursor();
  return out;
}

std::string WindowFilter::back_to_cursor() const {
  return row_ && column_ ? cursor_to(row_, column_) : std::string("\x1b" "8");
}

}  // namespace host
