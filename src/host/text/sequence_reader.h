// Terminal sequences in a stream of bytes, read a byte at a time as ECMA-48
// (5.3 to 5.6) forms them, wherever the stream is cut:
//   ESC F                    an escape sequence (ESC c, ESC 7, ESC \ ...);
//   ESC I... F               with intermediates 0x20-0x2F (ESC ( B);
//   CSI P... I... F          a control sequence: parameters 0x30-0x3F,
//                            intermediates 0x20-0x2F, a final 0x40-0x7E;
//   SS3 P... F               a single shift three and the character it shifts,
//                            with the parameters terminals put before it for
//                            a modified key (ESC O 5 P);
//   OSC, DCS, SOS, PM, APC   control strings, ended by ST (and an OSC by BEL,
//                            as terminals end theirs).
// The C1 controls come as ESC and a byte of 0x40-0x5F (CSI is ESC [); on a
// UTF-8 stream also as the UTF-8 of U+0080-U+009F. Bytes 0x80-0x9F alone are
// never controls: on a code page 437 line they are letters, in UTF-8 parts
// of characters.
//
// This is a terminal's grammar. The PC's ANSI driver (hw/screen.cpp) reads
// the door's output its own way, as the PC did; it is not this.
//
// A byte that does not fit the form ends the sequence there, unfinished, and
// is read again after it. The state is bounded: a sequence of any length is
// read to its end with its first KEPT_MAX bytes kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace host {

// A sequence by its introducer.
enum class SequenceKind : uint8_t { none, escape, csi, ss3, osc, dcs, sos, pm, apc };

// What a byte was.
enum class SequenceStep : uint8_t {
  text,    // outside any sequence: text or a control of its own (CR, BS)
  more,    // in a sequence that goes on
  done,    // the last byte of a sequence: kind() and bytes() say which
  undone,  // does not fit: the sequence before it (bytes()) ended unfinished;
           // feed the byte again
};

// Which C1 forms the stream can carry besides ESC and a byte.
enum class C1Form : uint8_t { seven_bit, utf8 };

class SequenceReader {
 public:
  static constexpr size_t KEPT_MAX = 64;

  explicit SequenceReader(C1Form form = C1Form::seven_bit) : form_(form) {}

  SequenceStep feed(uint8_t b) {
    // The control sequences of a colour file are most of what is read here:
    // ESC [, parameters and a final byte are taken without a call.
    if (state_ == State::csi_parameters && kept_size_ < KEPT_MAX) [[likely]] {
      if (b >= 0x30 && b <= 0x3F) {
        kept_[kept_size_++] = b;
        ++length_;
        parameters_end_ = intermediates_end_ = kept_size_;
        return SequenceStep::more;
      }
      if (b >= 0x40 && b <= 0x7E) {
        kept_[kept_size_++] = b;
        ++length_;
        final_ = b;
        state_ = State::text;
        return SequenceStep::done;
      }
    } else if (state_ == State::text && b == ESC && !carried_escape_) {
      kind_ = SequenceKind::escape;
      kept_[0] = ESC;
      kept_size_ = length_ = 1;
      final_ = 0;
      state_ = State::escape;
      return SequenceStep::more;
    } else if (state_ == State::escape && b == '[') {
      kept_[1] = b;
      kept_size_ = length_ = 2;
      body_ = parameters_end_ = intermediates_end_ = content_end_ = 2;
      kind_ = SequenceKind::csi;
      state_ = State::csi_parameters;
      return SequenceStep::more;
    }
    return feed_byte(b);
  }

  // Outside any sequence: only `starts(b)` can begin one.
  bool idle() const { return state_ == State::text && !carried_escape_; }
  bool starts(uint8_t b) const { return b == ESC || (form_ == C1Form::utf8 && b == UTF8_C1_LEAD); }

  // The sequence in progress, or the one the last byte ended.
  SequenceKind kind() const { return kind_; }
  // Its bytes as they came, the first KEPT_MAX of them.
  std::string_view bytes() const { return {reinterpret_cast<const char*>(kept_), kept_size_}; }
  // All its bytes, kept or not.
  size_t length() const { return length_; }
  bool whole() const { return length_ == kept_size_; }
  // Of a control sequence or a shift: the parameter bytes, the intermediate
  // bytes and the final byte (0 while there is none).
  std::string_view parameters() const { return bytes().substr(body_, parameters_end_ - body_); }
  std::string_view intermediates() const {
    return bytes().substr(parameters_end_, intermediates_end_ - parameters_end_);
  }
  uint8_t final_byte() const { return final_; }
  // Of a control string: what lies between its introducer and its end.
  std::string_view content() const { return bytes().substr(body_, content_end_ - body_); }

  // Back outside any sequence, the one in progress forgotten.
  void reset();

  static constexpr uint8_t ESC = 0x1B;
  static constexpr uint8_t UTF8_C1_LEAD = 0xC2;

 private:
  enum class State : uint8_t {
    text,
    c1_lead,       // the first byte of a C1's UTF-8
    escape,        // after ESC
    intermediate,  // ESC and intermediates
    csi_parameters,
    csi_intermediates,
    ss3,
    string,
    string_escape,   // ESC in a string: ST, or the string ends unfinished
    string_c1_lead,  // the first byte of a C1's UTF-8 in a string
  };

  SequenceStep feed_byte(uint8_t b);
  void begin(uint8_t b);
  void begin_escape();
  void keep(uint8_t b);
  // The control a C1 stands for (0x40-0x5F, as after ESC).
  SequenceStep introduced(uint8_t c);
  SequenceStep end(SequenceKind kind);
  SequenceStep undo();
  void mark_body() { body_ = parameters_end_ = intermediates_end_ = content_end_ = kept_size_; }

  C1Form form_;
  State state_ = State::text;
  SequenceKind kind_ = SequenceKind::none;
  bool carried_escape_ = false;  // an unfinished string's ESC begins the next
  uint8_t final_ = 0;
  uint8_t kept_[KEPT_MAX] = {};
  size_t kept_size_ = 0, length_ = 0;
  size_t body_ = 0, parameters_end_ = 0, intermediates_end_ = 0, content_end_ = 0;
};

}  // namespace host
