// The line trace: each read and write of the connection as trace lines.
#include "host/line/line_trace.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "host/os/signals.h"
#include "host/os/trace.h"

namespace host {
namespace {

// The whole set of telnet command bytes, though the trace names some by table.
[[maybe_unused]] constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr size_t LINE_WIDTH = 100;       // a trace line of traffic is cut after this
// The option byte counts towards this too. Bytes past the limit are dropped, but the parser still
// looks for the closing IAC SE.
constexpr size_t COLLECT_LIMIT = 64;     // of a subnegotiation

// Telnet commands (RFC 854) from SE on.
const char* const COMMANDS[] = {"SE", "NOP", "DM", "BRK", "IP", "AO", "AYT", "EC", "EL", "GA",
                                "SB", "WILL", "WONT", "DO", "DONT", "IAC"};

struct OptionName {
  uint8_t code;
  const char* name;
};
// Telnet options (RFC 855 and the option RFCs) the door and its callers use.
constexpr OptionName OPTIONS[] = {
    {.code = 0, .name = "BINARY"},        {.code = 1, .name = "ECHO"},       {.code = 3, .name = "SGA"},
    {.code = 5, .name = "STATUS"},        {.code = 6, .name = "TIMING-MARK"}, {.code = 24, .name = "TTYPE"},
    {.code = 31, .name = "NAWS"},         {.code = 32, .name = "TSPEED"},    {.code = 33, .name = "LFLOW"},
    {.code = 34, .name = "LINEMODE"},     {.code = 35, .name = "XDISPLOC"},  {.code = 36, .name = "ENVIRON"},
    {.code = 39, .name = "NEW-ENVIRON"},  {.code = 42, .name = "CHARSET"},
};

// A code missing from the table is given in decimal, so option 200 reads "200".
std::string option_name(uint8_t code) {
  for (const OptionName& o : OPTIONS)
    if (o.code == code) return o.name;
  return std::to_string(code);
}

std::string hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "<%02x>", b);
  return text;
}

}  // namespace

// A piece is kept in one line: with 97 characters waiting, a four-character "<0d>" would make 101,
// so it starts the next line. A piece longer than the width gets an overlong line to itself.
void TrafficText::add(const std::string& piece) {
  if (line_.size() + piece.size() > LINE_WIDTH) end_line();
  line_ += piece;
}

void TrafficText::end_line() {
  if (line_.empty()) return;
  lines_ += direction_;
  lines_ += ' ';
  lines_ += line_;
  lines_ += '\n';
  line_.clear();
}

// Closes the line in progress too, so that nothing already named waits for the next call. A
// command or sequence cut off midway stays in the parser's state and is named once its rest
// arrives.
std::string TrafficText::take_lines() {
  end_line();
  std::string taken;
  taken.swap(lines_);
  return taken;
}

// collected_ holds the option byte and then its data, with doubled IACs already reduced to one.
std::string TrafficText::subnegotiation() const {
  if (collected_.empty()) return "<IAC SB IAC SE>";
  uint8_t option = uint8_t(collected_[0]);
  std::string text = "<IAC SB " + option_name(option);
  const std::string data = collected_.substr(1);
  if (option == 31 && data.size() == 4) {
    // Width and height are two bytes each, high byte first: 0, 80, 0, 25 gives "80x25", and 1, 44
    // gives 300.
    auto word = [&](size_t at) { return (uint8_t(data[at]) << 8) | uint8_t(data[at + 1]); };
    text += " " + std::to_string(word(0)) + "x" + std::to_string(word(2));
  } else if (option == 24 && !data.empty() && (data[0] == 0 || data[0] == 1)) {
    text += data[0] == 0 ? " IS " + data.substr(1) : " SEND";
  } else {
    // The brackets of hex() are cut off here, as the whole subnegotiation stands in one pair.
    for (char c : data) text += " " + hex(uint8_t(c)).substr(1, 2);
  }
  return text + " IAC SE>";
}

// A terminal sequence by its introducer, with its printable bytes as they
// are: the terminal's answers by name, the rest as written.
std::string TrafficText::sequence_name(bool finished) const {
  const SequenceReader& r = sequences_;
  auto shown = [&](std::string_view bytes) {
    std::string text;
    for (char c : bytes) text += uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F ? std::string(1, c) : hex(uint8_t(c));
    return r.whole() ? text : text + "...";
  };
  // Of a string its content; of the rest every byte after ESC.
  std::string rest = shown(r.bytes().substr(r.kind() == SequenceKind::none ? 0 : 1));
  std::string content = shown(r.content());
  switch (r.kind()) {
    case SequenceKind::csi: {
      std::string params(r.parameters());
      // Only a complete answer from the caller gets a name: ESC [ 24;80 R reads "<cursor report
      // 24;80>". The same bytes going out, or a sequence broken off, are shown as written.
      if (finished && direction_ == '<' && r.final_byte() == 'R') return "<cursor report " + params + ">";
      if (finished && direction_ == '<' && r.final_byte() == 'c') return "<device attributes " + params + ">";
      return "<ESC" + rest + ">";
    }
    case SequenceKind::osc: return "<OSC " + content + ">";
    case SequenceKind::dcs: return "<DCS " + content + ">";
    case SequenceKind::sos: return "<SOS " + content + ">";
    case SequenceKind::pm: return "<PM " + content + ">";
    case SequenceKind::apc: return "<APC " + content + ">";
    case SequenceKind::escape:
    case SequenceKind::ss3: return rest.empty() ? "<ESC>" : "<ESC " + rest + ">";
    case SequenceKind::none: break;
  }
  return rest;
}

void TrafficText::data_byte(uint8_t b) {
  SequenceStep step = sequences_.feed(b);
  // The byte does not continue the sequence under way. What was gathered is named first, while the
  // reader still holds it, and then the byte is fed again to be judged afresh.
  if (step == SequenceStep::undone) {
    add(sequence_name(false));
    step = sequences_.feed(b);
  }
  if (step == SequenceStep::done) add(sequence_name(true));
  if (step != SequenceStep::text) return;
  if (b >= 0x20 && b < 0x7F) {
    add(std::string(1, char(b)));
  } else {
    add(hex(b));
    // The trace breaks where the traffic does, after showing the line feed itself: "hi" with CR LF
    // ends as "hi<0d><0a>".
    if (b == '\n') end_line();
  }
}

// The state outlives the call, so a telnet command may be split between two reads at any byte.
// Telnet bytes do not reach the sequence reader, which lets a terminal sequence go on around them.
void TrafficText::feed(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    switch (state_) {
      case State::text:
        // On a line without telnet 0xFF is plain data and shows as "<ff>".
        if (telnet_ && b == IAC) {
          state_ = State::iac;
        } else {
          data_byte(b);
        }
        break;
      case State::iac:
        state_ = State::text;
        if (b >= WILL && b <= DONT) {
          command_ = b;
          state_ = State::iac_option;
        } else if (b == SB) {
          collected_.clear();
          state_ = State::sb;
        } else if (b == IAC) {
          // A doubled IAC stands for one data byte of 0xFF.
          data_byte(b);
        } else if (b >= SE) {
          // SE is the table's first entry, so GA, 249, is found at index 9. The commands that take
          // an option, SB and IAC were handled above.
          add(std::string("<IAC ") + COMMANDS[b - SE] + ">");
        } else {
          add("<IAC " + std::to_string(b) + ">");
        }
        break;
      case State::iac_option:
        add(std::string("<IAC ") + COMMANDS[command_ - SE] + " " + option_name(b) + ">");
        state_ = State::text;
        break;
      case State::sb:
        if (b == IAC) {
          state_ = State::sb_iac;
        } else if (collected_.size() < COLLECT_LIMIT) {
          collected_ += char(b);
        }
        break;
      case State::sb_iac:
        if (b == SE) {
          add(subnegotiation());
          state_ = State::text;
        } else {
          // A doubled IAC inside the subnegotiation is kept as one byte; any other byte after IAC
          // is kept without it.
          if (collected_.size() < COLLECT_LIMIT) collected_ += char(b);
          state_ = State::sb;
        }
        break;
    }
  }
}

TraceLine::TraceLine(std::unique_ptr<Line> inner, const LineSetting& setting)
    : FilterLine(std::move(inner)), in_('<', setting.telnet), out_('>', setting.telnet) {
  trace("line %s opened", setting.text.c_str());
  if (!setting.told_peer.empty()) trace("caller at %s", setting.told_peer.c_str());
}

// Each finished line ends in a newline, so the search below always finds one; it is left out of
// the traced text.
void TraceLine::put(TrafficText& text, const uint8_t* bytes, size_t n) {
  text.feed(bytes, n);
  std::string lines = text.take_lines();
  for (size_t at = 0; at < lines.size();) {
    size_t end = lines.find('\n', at);
    trace("%.*s", int(end - at), lines.c_str() + at);
    at = end + 1;
  }
}

size_t TraceLine::read(uint8_t* buf, size_t max) {
  size_t n = inner_->read(buf, max);
  if (n > 0) put(in_, buf, n);
  return n;
}

// Only the bytes the inner line took are traced, so a remainder offered again later does not
// appear twice.
size_t TraceLine::write(const uint8_t* buf, size_t n) {
  size_t sent = inner_->write(buf, n);
  if (sent > 0) put(out_, buf, sent);
  return sent;
}

bool TraceLine::carrier() {
  bool on = inner_->carrier();
  // The end is traced once, however often the carrier is asked for afterwards.
  if (!on && !ended_) {
    ended_ = true;
    int signal = end_signal();
    if (signal != 0) {
      // sigabbrev_np gives the name without its prefix, "TERM" for SIGTERM, hence the SIG in the
      // format.
      trace("signal SIG%s: the board ends the door", sigabbrev_np(signal));
    } else {
      trace("hang-up: the connection has ended");
    }
  }
  return on;
}

}  // namespace host
