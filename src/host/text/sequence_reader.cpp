// The terminal sequence reader: ECMA-48's forms, one byte at a time.
#include "host/text/sequence_reader.h"

namespace host {
namespace {

constexpr uint8_t BEL = 0x07;

bool parameter_byte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
bool intermediate_byte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool final_byte_of_sequence(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

void SequenceReader::reset() {
  state_ = State::text;
  kind_ = SequenceKind::none;
  carried_escape_ = false;
  final_ = 0;
  kept_size_ = length_ = 0;
  mark_body();
}

void SequenceReader::begin(uint8_t b) {
  kept_size_ = length_ = 0;
  final_ = 0;
  keep(b);
  mark_body();
}

void SequenceReader::begin_escape() {
  kind_ = SequenceKind::escape;
  begin(ESC);
  state_ = State::escape;
}

// Bytes past KEPT_MAX are counted but not stored, so a length_ above kept_size_ tells that the
// sequence was cut.
void SequenceReader::keep(uint8_t b) {
  if (kept_size_ < KEPT_MAX) kept_[kept_size_++] = b;
  ++length_;
}

SequenceStep SequenceReader::end(SequenceKind kind) {
  kind_ = kind;
  state_ = State::text;
  return SequenceStep::done;
}

// The byte that broke the form is not kept, and what was kept before it stays until the next begin
// or reset.
SequenceStep SequenceReader::undo() {
  state_ = State::text;
  return SequenceStep::undone;
}

// Takes the introducer in its ESC form, so ESC [ and the two bytes C2 9B go the same way from
// here.
SequenceStep SequenceReader::introduced(uint8_t c) {
  mark_body();
  switch (c) {
    case '[':
      kind_ = SequenceKind::csi;
      state_ = State::csi_parameters;
      return SequenceStep::more;
    case 'O':
      kind_ = SequenceKind::ss3;
      state_ = State::ss3;
      return SequenceStep::more;
    case ']': kind_ = SequenceKind::osc; break;
    case 'P': kind_ = SequenceKind::dcs; break;
    case 'X': kind_ = SequenceKind::sos; break;
    case '^': kind_ = SequenceKind::pm; break;
    case '_': kind_ = SequenceKind::apc; break;
    default:
      // Any other C1 is a whole function by itself (ST alone included).
      final_ = c;
      return end(SequenceKind::escape);
  }
  state_ = State::string;
  return SequenceStep::more;
}

SequenceStep SequenceReader::feed_byte(uint8_t b) {
  // The ESC that cut a string short opens a sequence before b is looked at, so a following '['
  // makes a CSI.
  if (carried_escape_) {
    carried_escape_ = false;
    begin_escape();
  }
  switch (state_) {
    case State::text:
      if (b == ESC) {
        begin_escape();
        return SequenceStep::more;
      }
      if (form_ == C1Form::utf8 && b == UTF8_C1_LEAD) {
        kind_ = SequenceKind::none;
        begin(b);
        state_ = State::c1_lead;
        return SequenceStep::more;
      }
      kind_ = SequenceKind::none;
      return SequenceStep::text;

    case State::c1_lead:
      // U+0080 to U+009F are the C1 controls; the rest of C2's are letters.
      if (b < 0x80 || b > 0x9F) return undo();
      keep(b);
      // Maps the C1 byte to its ESC letter: 9Bh less 40h is 5Bh, '['.
      return introduced(uint8_t(b - 0x40));

    case State::escape:
      // In the ESC form only the byte right after ESC can be an introducer; after an intermediate
      // the same range is a final, so ESC ( B ends at the B.
      if (b >= 0x40 && b <= 0x5F) {
        keep(b);
        return introduced(b);
      }
      [[fallthrough]];
    case State::intermediate:
      if (intermediate_byte(b)) {
        keep(b);
        state_ = State::intermediate;
        return SequenceStep::more;
      }
      if (b >= 0x30 && b <= 0x7E) {
        keep(b);
        final_ = b;
        return end(SequenceKind::escape);
      }
      return undo();

    case State::csi_parameters:
    case State::ss3:
      if (parameter_byte(b)) {
        keep(b);
        // Both ends move together, so without intermediates their range is empty.
        parameters_end_ = intermediates_end_ = kept_size_;
        return SequenceStep::more;
      }
      // A shift takes no intermediates.
      if (state_ == State::ss3 && intermediate_byte(b)) return undo();
      [[fallthrough]];
    case State::csi_intermediates:
      if (intermediate_byte(b)) {
        keep(b);
        intermediates_end_ = kept_size_;
        state_ = State::csi_intermediates;
        return SequenceStep::more;
      }
      if (final_byte_of_sequence(b)) {
        keep(b);
        final_ = b;
        // kind_ is still csi or ss3, set when the introducer was read.
        return end(kind_);
      }
      return undo();  // a parameter after an intermediate, or no form at all

    case State::string_c1_lead:
      // content_end_ was not moved for the C2, so the content stops before this ST.
      if (b == 0x9C) {  // ST
        keep(b);
        return end(kind_);
      }
      // The lead byte was a letter's: content, and this byte is read as such.
      content_end_ = kept_size_;
      state_ = State::string;
      [[fallthrough]];
    case State::string:
      if (b == ESC) {
        keep(b);
        state_ = State::string_escape;
        return SequenceStep::more;
      }
      // BEL closes an OSC alone; in the other strings it is kept as content.
      if (b == BEL && kind_ == SequenceKind::osc) {
        keep(b);
        return end(kind_);
      }
      keep(b);
      // A C2 may be the first half of an ST, so it stays out of content_end_ until the next byte
      // decides.
      if (form_ == C1Form::utf8 && b == UTF8_C1_LEAD) {
        state_ = State::string_c1_lead;
      } else {
        content_end_ = kept_size_;
      }
      return SequenceStep::more;

    case State::string_escape:
      if (b == '\\') {
        keep(b);
        return end(kind_);
      }
      // No ST: the string ends before its ESC, which begins what comes next.
      if (length_ == kept_size_) --kept_size_;
      // The ESC is always uncounted, but it is taken off the kept bytes only if nothing was cut,
      // since past KEPT_MAX it was never stored.
      --length_;
      carried_escape_ = true;
      return undo();
  }
  return undo();
}

}  // namespace host
