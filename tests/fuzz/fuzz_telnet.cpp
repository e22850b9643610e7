// A hostile telnet caller against the telnet line as the door uses it: IAC
// sequences, subnegotiations of any length, options flipping, and every byte
// split at any point, both ways.
//
// The first two bytes seed how the bytes are split (and a short stream is
// also cut in two at every point): how much the connection
// hands over per read, how much the door asks for, how much the connection
// takes per write and how much the door writes between reads. The rest is what
// the caller sends. Checked:
//  - the door gets exactly the caller's data bytes, and the same bytes
//    however the stream was split;
//  - what goes back is the opening, negotiation answers and the door's own
//    bytes with every 0xFF doubled, and holds exactly the bytes that write()
//    reported as taken, in order;
//  - the door never agrees to an option it does not speak, and never sends
//    more answers than the caller sent negotiations (no negotiation loop);
//    a caller who leaves answers unread may get fewer, never other ones;
//  - the caller's keys read above the line (cursor and function keys as one
//    key) are the same however the stream was split.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/line/caller_keys.h"
#include "host/line/line_backends.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31;
constexpr uint8_t TTYPE_SEND = 1;
// The opening offers three options and asks for one.
constexpr size_t OPENING_COMMANDS = 4;
constexpr size_t SPLIT_EVERYWHERE_MAX = 128;

// A small generator for the split sizes, so the caller's bytes stay whole in
// the input and a dictionary token lands in them unchanged.
struct Splitter {
  uint32_t state;
  uint32_t next(uint32_t bound) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % bound;
  }
};

// The caller's connection: hands over the caller's bytes a few at a time and
// takes the door's bytes a few at a time.
class ScriptedConnection : public host::Line {
 public:
  ScriptedConnection(const uint8_t* in, size_t n, Splitter* split, size_t first)
      : in_(in), n_(n), split_(split), first_(first) {}

  size_t read(uint8_t* buf, size_t max) override {
    size_t count = split_ ? 1 + split_->next(48) : at_ == 0 && first_ > 0 ? first_ : n_;
    if (count > max) count = max;
    if (count > n_ - at_) count = n_ - at_;
    for (size_t i = 0; i < count; ++i) buf[i] = in_[at_ + i];
    at_ += count;
    return count;
  }
  size_t write(const uint8_t* buf, size_t n) override {
    size_t count = split_ && !open_ ? split_->next(40) : n;
    if (count > n) count = n;
    sent.insert(sent.end(), buf, buf + count);
    return count;
  }
  bool carrier() override { return true; }
  int read_fd() override { return -1; }

  bool drained() const { return at_ == n_; }
  void open_wide() { open_ = true; }

  Bytes sent;

 private:
  const uint8_t* in_;
  size_t n_;
  size_t at_ = 0;
  Splitter* split_;
  size_t first_;  // without a splitter: the first read hands over this many
  bool open_ = false;
};

// What the caller's stream carries as data, read as RFC 854 has it: commands
// and subnegotiations out, a doubled IAC as one 0xFF, and the NUL of CR NUL
// out while the caller is not sending binary (RFC 856: from its WILL to its
// WONT). Also counts the negotiations (WILL, WONT, DO, DONT) the caller sent.
Bytes caller_data(const uint8_t* in, size_t n, size_t* negotiations) {
  Bytes data;
  *negotiations = 0;
  bool binary = false, after_cr = false;
  uint8_t verb = 0;
  enum { TEXT, COMMAND, OPTION, SUB_OPTION, SUB, SUB_IAC } state = TEXT;
  auto command = [&](uint8_t b) {
    if (b == IAC) {
      data.push_back(IAC);
      after_cr = false;
      state = TEXT;
    } else if (b >= WILL) {
      ++*negotiations;
      verb = b;
      state = OPTION;
    } else {
      state = b == SB ? SUB_OPTION : TEXT;
    }
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (state) {
      case TEXT:
        if (b == IAC) {
          state = COMMAND;
        } else {
          if (!(after_cr && b == 0 && !binary)) data.push_back(b);
          after_cr = b == '\r';
        }
        break;
      case COMMAND:
        command(b);
        break;
      case OPTION:
        if (b == OPT_BINARY && verb == WILL) binary = true;
        if (b == OPT_BINARY && verb == WONT) binary = false;
        state = TEXT;
        break;
      case SUB_OPTION:
        state = SUB;
        break;
      case SUB:
        if (b == IAC) state = SUB_IAC;
        break;
      case SUB_IAC:
        if (b == SE) state = TEXT;
        else if (b == IAC) state = SUB;
        else command(b);  // a command ends the subnegotiation
        break;
    }
  }
  return data;
}

struct Sent {
  Bytes data;                    // the door's own bytes, undoubled
  std::vector<Bytes> commands;   // each command as sent
  size_t type_asks = 0;          // terminal-type requests, one for each offer at most
};

// Parses what went to the caller; aborts on anything the door never sends.
Sent parse_sent(const Bytes& out) {
  Sent s;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != IAC) {
      s.data.push_back(out[i]);
      continue;
    }
    if (i + 1 >= out.size()) std::abort();  // a command cut short
    uint8_t c = out[i + 1];
    if (c == IAC) {
      s.data.push_back(IAC);
      ++i;
      continue;
    }
    // The one subnegotiation the door starts: asking a terminal type the
    // caller offered for what it is.
    if (c == SB) {
      static const uint8_t ASK_TYPE[] = {IAC, SB, OPT_TTYPE, TTYPE_SEND, IAC, SE};
      if (out.size() - i < sizeof ASK_TYPE || !std::equal(ASK_TYPE, ASK_TYPE + sizeof ASK_TYPE, out.begin() + long(i)))
        std::abort();
      ++s.type_asks;
      i += sizeof ASK_TYPE - 1;
      continue;
    }
    if (c < WILL || i + 2 >= out.size()) std::abort();  // only negotiation goes out
    uint8_t opt = out[i + 2];
    // Agreeing is only for the options the door speaks, and taking the
    // window size and terminal type a caller offers.
    if (c == WILL && opt != OPT_ECHO && opt != OPT_SGA && opt != OPT_BINARY) std::abort();
    if (c == DO && opt != OPT_SGA && opt != OPT_BINARY && opt != OPT_NAWS && opt != OPT_TTYPE) std::abort();
    s.commands.push_back(Bytes(out.begin() + long(i), out.begin() + long(i) + 3));
    i += 2;
  }
  return s;
}

// True when every command of `some` is in `all`, in the same order.
bool in_order_within(const std::vector<Bytes>& some, const std::vector<Bytes>& all) {
  size_t at = 0;
  for (const Bytes& c : some) {
    while (at < all.size() && all[at] != c) ++at;
    if (at == all.size()) return false;
    ++at;
  }
  return true;
}

// The door's own output: every byte value, 0xFF among them.
uint8_t door_byte(size_t i) { return uint8_t(i * 7 % 11 == 0 ? IAC : 'a' + i % 26); }

// The telnet line as the caller's keys read it, with what it handed over.
class Tap : public host::Line {
 public:
  Tap(host::Line& inner, Bytes* seen) : inner_(inner), seen_(seen) {}
  size_t read(uint8_t* buf, size_t max) override {
    size_t n = inner_.read(buf, max);
    seen_->insert(seen_->end(), buf, buf + n);
    return n;
  }
  size_t write(const uint8_t* buf, size_t n) override { return inner_.write(buf, n); }
  bool carrier() override { return true; }
  int read_fd() override { return -1; }

 private:
  host::Line& inner_;
  Bytes* seen_;
};

struct Run {
  Bytes keys;      // the caller's keys, read above the line
  Bytes received;  // data bytes the door read
  Bytes written;   // data bytes write() reported as taken
  Bytes sent;      // everything that went to the caller
};

Run run(const uint8_t* in, size_t n, Splitter* split, size_t first = 0) {
  auto* connection = new ScriptedConnection(in, n, split, first);
  host::TelnetLine line(connection);
  Run r;
  Tap tap(line, &r.received);
  host::CallerKeys keys;
  uint8_t buf[4096];
  size_t next_out = 0;
  // No time passes until the caller has sent everything.
  for (int idle = 0; idle < 3;) {
    size_t max = split ? 1 + split->next(64) : sizeof buf;
    size_t got = keys.read(tap, buf, max, 0);
    if (got > max) std::abort();
    r.keys.insert(r.keys.end(), buf, buf + got);
    idle = connection->drained() ? idle + 1 : 0;
    if (split) {
      uint8_t out[16];
      size_t want = split->next(sizeof out);
      for (size_t i = 0; i < want; ++i) out[i] = door_byte(next_out + i);
      size_t taken = line.write(out, want);
      if (taken > want) std::abort();
      r.written.insert(r.written.end(), out, out + taken);
      next_out += taken;
    }
  }
  // The connection now takes everything: whatever waited goes out.
  connection->open_wide();
  line.write(nullptr, 0);
  // The wait for the rest of a key runs out: what was held is keys.
  for (size_t got; (got = keys.read(tap, buf, sizeof buf, host::CallerKeys::ESC_WAIT_US)) > 0;)
    r.keys.insert(r.keys.end(), buf, buf + got);
  if (keys.wait_limit_ms(host::CallerKeys::ESC_WAIT_US) >= 0) std::abort();
  r.sent = connection->sent;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Splitter split{uint32_t(data[0] | data[1] << 8)};
  const uint8_t* in = data + 2;
  size_t n = size - 2;

  Run whole = run(in, n, nullptr);
  Run pieces = run(in, n, &split);

  size_t negotiations = 0;
  Bytes want = caller_data(in, n, &negotiations);
  if (whole.received != want) std::abort();
  if (pieces.received != whole.received) std::abort();
  if (pieces.keys != whole.keys || whole.keys.size() > whole.received.size()) std::abort();

  Sent out_whole = parse_sent(whole.sent);
  Sent out_pieces = parse_sent(pieces.sent);
  if (!out_whole.data.empty()) std::abort();
  if (out_pieces.data != pieces.written) std::abort();
  // Answers the caller leaves unread past the door's bound are not given, so
  // the split run may have fewer; never others, never in another order.
  if (!in_order_within(out_pieces.commands, out_whole.commands)) std::abort();
  if (out_whole.commands.size() > OPENING_COMMANDS + negotiations) std::abort();
  if (out_whole.type_asks > negotiations) std::abort();

  // A short stream is also cut in two at every point.
  if (n <= SPLIT_EVERYWHERE_MAX) {
    for (size_t cut = 1; cut < n; ++cut) {
      Run two = run(in, n, nullptr, cut);
      if (two.received != whole.received || two.keys != whole.keys ||
          parse_sent(two.sent).commands != out_whole.commands)
        std::abort();
    }
  }
  return 0;
}
