// The terminal sequence reader: each form read whole, wherever the bytes are
// cut, what does not fit ending the sequence before it, and a bounded state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/text/sequence_reader.h"

namespace {

using host::C1Form;
using host::SequenceKind;
using host::SequenceReader;
using host::SequenceStep;

// Feeds terminal bytes one at a time to a SequenceReader and checks what it reports for them.
// read_all turns the reader's steps into short text tokens, with kind_name supplying the prefix,
// and the table test compares these with the expected ones, for the whole input and for the same
// input split in two at each position. The last test drives one reader directly through sequences
// longer than it keeps. A step of undone means the byte ended the sequence before it without being
// taken, so read_all describes that sequence and feeds the byte again.
const char* kind_name(SequenceKind kind) {
  switch (kind) {
    case SequenceKind::none: return "none";
    case SequenceKind::escape: return "esc";
    case SequenceKind::csi: return "csi";
    case SequenceKind::ss3: return "ss3";
    case SequenceKind::osc: return "osc";
    case SequenceKind::dcs: return "dcs";
    case SequenceKind::sos: return "sos";
    case SequenceKind::pm: return "pm";
    case SequenceKind::apc: return "apc";
  }
  // Reached only for a value without a case above. The switch has no default, so a compiler can
  // warn when an enumerator is added, and "?" matches no expected token.
  return "?";
}

// What the reader made of the pieces, one entry a text run or a sequence:
// "t:ab", "csi:1;5|A" (parameters, intermediates, final), "osc:0;title",
// "esc:(B", and "cut csi:..." for one that ended unfinished.
std::vector<std::string> read_all(const std::vector<std::string>& pieces, C1Form form = C1Form::seven_bit) {
  SequenceReader reader(form);
  std::vector<std::string> out;
  std::string text;
  // Runs before each sequence token and once at the end, so text keeps its place among the
  // sequences. An empty run gives no token.
  auto flush_text = [&] {
    if (!text.empty()) out.push_back("t:" + text);
    text.clear();
  };
  // Takes everything from the reader's current state, so it has to run before the next byte is
  // fed, which may start another sequence.
  auto describe = [&](const char* how) {
    std::string d = std::string(how) + kind_name(reader.kind()) + ":";
    switch (reader.kind()) {
      case SequenceKind::csi:
      case SequenceKind::ss3:
        d += std::string(reader.parameters()) + "|" + std::string(reader.intermediates());
        // A final byte of 0 means none has come: a sequence cut after its parameters reads "cut
        // csi:1|", with nothing behind the bar.
        if (reader.final_byte() != 0) d += char(reader.final_byte());
        break;
      case SequenceKind::osc:
      case SequenceKind::dcs:
      case SequenceKind::sos:
      case SequenceKind::pm:
      case SequenceKind::apc: d += std::string(reader.content()); break;
      // Escapes and the none kind show their raw bytes without the leading ESC, so ESC ( B gives
      // "esc:(B". A lone C2 held in the UTF-8 form has no ESC to drop and is shown from its first
      // byte. The empty test guards the index.
      default: d += std::string(reader.bytes().substr(reader.bytes().empty() || reader.bytes()[0] != '\x1b' ? 0 : 1));
    }
    flush_text();
    out.push_back(d);
  };
  // The reader and the text run live outside this loop, so whatever one piece leaves unfinished
  // goes on in the next.
  for (const std::string& piece : pieces) {
    for (char c : piece) {
      uint8_t b = uint8_t(c);
      SequenceStep step = reader.feed(b);
      // For ESC [ 2 ESC [ 3 J the second ESC gives undone: "cut csi:2|" is pushed, the ESC is fed
      // again, and the rest becomes "csi:3|J". A second undone for the same byte would lose it,
      // hence the check.
      if (step == SequenceStep::undone) {
        describe("cut ");
        step = reader.feed(b);
        EXPECT_NE(step, SequenceStep::undone);
      }
      if (step == SequenceStep::text) text += c;
      if (step == SequenceStep::done) describe("");
    }
  }
  flush_text();
  // An unfinished sequence at the end of the input is not described, only marked, so ESC [ 1 ;
  // after "ab" leaves "t:ab" and "held".
  if (!reader.idle()) out.push_back("held");
  return out;
}

// The form defaults to seven_bit, where the bytes 80 to 9F are plain text; just the rows about
// two-byte UTF-8 controls set it.
struct Case {
  const char* what;
  std::string in;
  std::vector<std::string> tokens;
  C1Form form = C1Form::seven_bit;
};

TEST(SequenceReader, EachFormIsReadWholeWhereverTheBytesAreCut) {
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\x1b" "c" is ESC and the letter c, while joined they would be one number too large
  // for a char.
  const Case cases[] = {
      {.what = "cursor keys", .in = "a\x1b[Ab\x1bOP", .tokens = {"t:a", "csi:|A", "t:b", "ss3:|P"}},
      {.what = "a function key", .in = "\x1b[15~", .tokens = {"csi:15|~"}},
      {.what = "modifiers", .in = "\x1b[1;5A\x1bO5P", .tokens = {"csi:1;5|A", "ss3:5|P"}},
      {.what = "private parameters", .in = "\x1b[?1049h", .tokens = {"csi:?1049|h"}},
      {.what = "an intermediate", .in = "\x1b[!p\x1b[1 q", .tokens = {"csi:|!p", "csi:1| q"}},
      {.what = "escapes", .in = "\x1b" "c\x1b(B\x1b" "7\x1b\\", .tokens = {"esc:c", "esc:(B", "esc:7", "esc:\\"}},
      {.what = "a title ended by BEL", .in = "\x1b]0;title\x07x", .tokens = {"osc:0;title", "t:x"}},
      {.what = "a link ended by ST", .in = "\x1b]8;;http://h/\x1b\\", .tokens = {"osc:8;;http://h/"}},
      {.what = "a device control string", .in = "\x1bP1$r0m\x1b\\", .tokens = {"dcs:1$r0m"}},
      {.what = "private messages", .in = "\x1b^hi\x1b\\\x1b_app\x1b\\\x1bXany\x1b\\",
       .tokens = {"pm:hi", "apc:app", "sos:any"}},
      {.what = "controls between text", .in = "a\r\n\x08\x07z", .tokens = {"t:a\r\n\x08\x07z"}},
      {.what = "a sequence cut by ESC", .in = "\x1b[2\x1b[3J", .tokens = {"cut csi:2|", "csi:3|J"}},
      {.what = "a string cut by ESC", .in = "\x1b]0;t\x1b[2J", .tokens = {"cut osc:0;t", "csi:2|J"}},
      {.what = "ESC ESC", .in = "\x1b\x1b[A", .tokens = {"cut esc:", "csi:|A"}},
      {.what = "a control in a sequence", .in = "\x1b[1\rx", .tokens = {"cut csi:1|", "t:\rx"}},
      {.what = "a parameter after an intermediate", .in = "\x1b[ 1q", .tokens = {"cut csi:| ", "t:1q"}},
      {.what = "ESC and a letter byte", .in = "\x1b\x80", .tokens = {"cut esc:", "t:\x80"}},
      {.what = "code page 437 letters are no C1", .in = "\x9b" "2J\x9c", .tokens = {"t:\x9b" "2J\x9c"}},
      {.what = "UTF-8 C1", .in = "\xc2\x9b" "2J\xc2\x9dx\xc2\x9c", .tokens = {"csi:2|J", "osc:x"},
       .form = C1Form::utf8},
      {.what = "UTF-8 letters after C2", .in = "\xc2\xa9\x1b]\xc2\xa9\x07", .tokens = {"cut none:\xc2", "t:\xa9", "osc:\xc2\xa9"},
       .form = C1Form::utf8},
      {.what = "an unfinished sequence is held", .in = "ab\x1b[1;", .tokens = {"t:ab", "held"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read_all({c.in}, c.form), c.tokens);
    // Both pieces are never empty: the five bytes of ESC [ 1 5 ~ are cut after 1, 2, 3 and 4.
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
      SCOPED_TRACE(cut);
      std::vector<std::string> got = read_all({c.in.substr(0, cut), c.in.substr(cut)}, c.form);
      // A text run cut in two reads as two runs; everything else the same.
      std::vector<std::string> joined;
      for (const std::string& t : got) {
        if (!joined.empty() && t.starts_with("t:") && joined.back().starts_with("t:")) {
          joined.back() += t.substr(2);
        } else {
          joined.push_back(t);
        }
      }
      EXPECT_EQ(joined, c.tokens);
    }
  }
}

TEST(SequenceReader, ALongSequenceIsReadToItsEndKeepingItsFirstBytes) {
  SequenceReader reader;
  std::string in = "\x1b[" + std::string(1000, '1') + "m";
  SequenceStep last = SequenceStep::text;
  for (char c : in) {
    last = reader.feed(uint8_t(c));
    // The letter m appears only as the final byte, so each byte before it has to leave the
    // sequence open.
    if (c != 'm') {
      EXPECT_EQ(last, SequenceStep::more);
    }
  }
  EXPECT_EQ(last, SequenceStep::done);
  EXPECT_EQ(reader.kind(), SequenceKind::csi);
  // The length counts all 1003 bytes (ESC, the bracket, 1000 digits and m), although only the
  // first KEPT_MAX are kept, which is why whole() is false.
  EXPECT_EQ(reader.length(), in.size());
  EXPECT_FALSE(reader.whole());
  EXPECT_EQ(reader.bytes(), in.substr(0, SequenceReader::KEPT_MAX));
  // A string of a megabyte is one sequence too, and what follows is text.
  std::string title = "\x1b]2;" + std::string(1 << 20, 'x') + "\x1b\\ok";
  // The same reader goes on without a reset: after done it has to be ready for a new sequence.
  std::string text;
  int done = 0;
  for (char c : title) {
    SequenceStep step = reader.feed(uint8_t(c));
    done += step == SequenceStep::done;
    if (step == SequenceStep::text) text += c;
  }
  // One done and a text of just "ok" show that none of the 1048576 x bytes ended the string early
  // or came out as text.
  EXPECT_EQ(done, 1);
  EXPECT_EQ(text, "ok");
}

}  // namespace
