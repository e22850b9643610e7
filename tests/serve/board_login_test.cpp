// A board's rlogin opening and its caller's [TAG]name.
#include <gtest/gtest.h>

#include <string>

#include "serve/board_login.h"

namespace {

using serve::Opening;

// Feeds byte strings to the reader of an rlogin opening and checks the outcome, the fields and the
// count of bytes used. A table takes the reader through complete, unfinished and malformed
// openings, and a separate test cuts one opening at each position to see that the taking stops at
// its end. The other tests split a [TAG]name user, compare a board's secret, and carry a node
// request through its text form and back.
struct OpeningCase {
  const char* name;
  std::string bytes;
  Opening result;
  std::string server_user = "", terminal = "";
  size_t used = 0;
};

class RloginOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(RloginOpening, IsReadAsItComes) {
  const OpeningCase& c = GetParam();
  serve::RloginStart start;
  size_t used = 0;
  EXPECT_EQ(serve::read_rlogin_start(c.bytes, &start, &used), c.result);
  // Fields and count are compared only for a complete opening, so the other rows leave them at
  // their defaults.
  if (c.result != Opening::done) return;
  EXPECT_EQ(start.client_user, "secret");
  EXPECT_EQ(start.server_user, c.server_user);
  EXPECT_EQ(start.terminal, c.terminal);
  EXPECT_EQ(used, c.used);
}

using namespace std::string_literals;
// The s suffix keeps the NULs within the bytes; without it an opening that starts with NUL would
// come out empty. The count runs through the last NUL: 1 + 7 + 10 + 12 = 30 for Whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, RloginOpening,
    ::testing::Values(
        OpeningCase{.name = "Whole", .bytes = "\0secret\0[ACME]Bea\0xterm/38400\0"s, .result = Opening::done,
                    .server_user = "[ACME]Bea", .terminal = "xterm", .used = 30},
        OpeningCase{.name = "DataAfter", .bytes = "\0secret\0Bea\0vt100/9600\0keys"s, .result = Opening::done,
                    .server_user = "Bea", .terminal = "vt100", .used = 23},
        OpeningCase{.name = "NoSpeed", .bytes = "\0secret\0Bea\0ansi\0"s, .result = Opening::done,
                    .server_user = "Bea", .terminal = "ansi", .used = 17},
        OpeningCase{.name = "Nothing", .bytes = "", .result = Opening::more},
        OpeningCase{.name = "HalfWay", .bytes = "\0secret\0[ACME]B"s, .result = Opening::more},
        OpeningCase{.name = "NoLeadingNul", .bytes = "secret\0Bea\0ansi\0"s, .result = Opening::malformed},
        OpeningCase{.name = "FieldTooLong", .bytes = "\0"s + std::string(300, 'a') + "\0"s, .result = Opening::malformed},
        OpeningCase{.name = "EndlessField", .bytes = "\0secret\0"s + std::string(300, 'a'), .result = Opening::malformed}),
    [](const auto& info) { return std::string(info.param.name); });

// However the opening comes cut into reads, the server takes it to its end
// and no further: the caller's keys after it, NULs among them, are left.
TEST(RloginOpening, IsTakenNoFurtherThanItsEnd) {
  const std::string opening = "\0secret\0Bea\0vt100/9600\0"s, keys = "2\r\0q"s;
  const std::string sent = opening + keys;
  // The opening is 23 bytes and the keys 4, so cuts run from 0 to 27. Cut 0 offers an empty read
  // first; cut 23 leaves only keys for the second read, and none of them may be taken.
  for (size_t cut = 0; cut <= sent.size(); ++cut) {
    std::string taken;
    size_t at = 0;
    for (size_t end : {cut, sent.size()}) {
      size_t part = serve::rlogin_start_part(taken, sent.data() + at, end - at);
      taken += sent.substr(at, part);
      at += part;
      // A part shorter than the offer means the opening ended within this read.
      if (at < end) break;
    }
    EXPECT_EQ(taken, opening) << "cut at " << cut;
    EXPECT_EQ(sent.substr(at), keys) << "cut at " << cut;
  }
}

TEST(BoardUser, NamesTheBoardByItsTag) {
  std::string tag, name;
  EXPECT_TRUE(serve::split_board_user("[ACME]Bea Caller", &tag, &name));
  EXPECT_EQ(tag, "ACME");
  EXPECT_EQ(name, "Bea Caller");
  // Refused in turn: no tag, an empty tag, a tag left open, an empty user, and a bracket that is
  // not first.
  for (const char* user : {"Bea", "[]Bea", "[ACME", "", "A[CME]"}) EXPECT_FALSE(serve::split_board_user(user, &tag, &name)) << user;
}

TEST(BoardSecret, OnlyTheWholeSecretIsTheSecret) {
  const std::string secret = "a-shared-secret-of-boards";
  EXPECT_TRUE(serve::same_secret(secret, secret));
  // The secret has 25 characters, so substr(0, 24) lacks only the last one.
  for (const std::string& offer : {std::string(""), secret.substr(0, 24), secret + "s", "b" + secret.substr(1),
                                   secret + secret})
    EXPECT_FALSE(serve::same_secret(offer, secret)) << offer;
  // Equal strings, yet no match: an empty secret cannot be met by an empty offer.
  EXPECT_FALSE(serve::same_secret("", ""));
}

}  // namespace

#include "serve/ssh_caller.h"

namespace {

// An SSH connection's process asks the server for a node in one message.
TEST(NodeRequest, TravelsWhole) {
  // Columns and rows differ so that a swap would show, and the blank in the name must survive the
  // trip.
  serve::NodeRequest sent{.board = "ACME", .name = "Bea Reader", .terminal = "xterm-256color", .columns = 132, .rows = 50};
  serve::NodeRequest got;
  ASSERT_TRUE(serve::read_request(serve::request_text(sent), &got));
  EXPECT_EQ(got.board, "ACME");
  EXPECT_EQ(got.name, "Bea Reader");
  EXPECT_EQ(got.terminal, "xterm-256color");
  EXPECT_EQ(got.columns, 132);
  EXPECT_EQ(got.rows, 50);
  EXPECT_FALSE(serve::read_request("DENIED\tACME\n", &got));
  EXPECT_FALSE(serve::read_request("NODE\tACME\n", &got));
}

}  // namespace
