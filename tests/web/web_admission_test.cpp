// What the web server asks of a request before it serves it, and of its
// command line before it listens: the attacks that reach it through another
// local user, a rebound DNS name in the sysop's own browser, or a token
// file others can read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "web/web_keys.h"
#include "web/web_server.h"

namespace {

using web::Admission;

// The rows for a token one letter short and one letter long spell these digits out by hand, so a
// change here has to be made there too, or they no longer test a near miss.
constexpr const char* TOKEN = "0123456789abcdef0123456789abcdef";

// The port is part of what the tests below rely on: COOKIE carries 8080 in its name, and so do
// most of the Host and Origin values. The names in `allowed` go in as they are, without passing
// through parse_options, so they must already be in lower case and without brackets.
web::Options options_with(std::vector<std::string> allowed = {}) {
  web::Options o;
  o.port = 8080;
  o.token = TOKEN;
  o.allowed_hosts = std::move(allowed);
  return o;
}

// One request and the answer expected for it. A row names only what differs from a plain GET of
// "/" on the loopback address, but a row that gives headers replaces the whole list and so has to
// bring its own Host. The headers are a list of pairs, not a map, so that one name can come twice.
// `local` is the address the connection came in on, and `want` has no default, so each row should
// set it.
struct Case {
  const char* name;
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers = {{"Host", "127.0.0.1:8080"}};
  std::vector<std::string> allowed = {};
  const char* local = "127.0.0.1";
  bool tls = false;
  Admission want;
};

// Both are built from TOKEN, which is constexpr and so is ready before these are initialised.
const std::string BEARER = std::string("Bearer ") + TOKEN;
// The name ends in the port of options_with(). The same token under tomehall_token_9090 is
// expected to count for nothing.
const std::string COOKIE = std::string("tomehall_token_8080=") + TOKEN;

// The rows also pin down which check wins when several could refuse. A foreign Host is refused
// even with the right token, and even for /call, which is otherwise open to all. A foreign Origin
// is refused even with the right cookie. Only a request that passes both is asked for its token,
// and a path the server does not know is asked for it as well, so the answer does not tell which
// pages exist.
TEST(WebAdmission, HostOriginAndTokenDecideBeforeAnyRoute) {
  const Case cases[] = {
      // Another local user, who has no token: nothing of the sysop's.
      {.name = "node list, no token", .target = "/nodes.json", .want = Admission::token_needed},
      {.name = "first page, no token", .target = "/", .want = Admission::token_needed},
      {.name = "a node's page, no token", .target = "/node/1.sock", .want = Admission::token_needed},
      {.name = "a node's socket, no token", .target = "/ws/node/1.sock", .want = Admission::token_needed},
      {.name = "an unknown page, no token", .target = "/favicon.ico", .want = Admission::token_needed},
      {.name = "a token one letter short", .target = "/?token=0123456789abcdef0123456789abcde",
       .want = Admission::token_needed},
      {.name = "a token one letter long", .target = "/?token=0123456789abcdef0123456789abcdef0",
       .want = Admission::token_needed},
      {.name = "the token of another port's cookie",
       .headers = {{"Host", "127.0.0.1:8080"}, {"Cookie", std::string("tomehall_token_9090=") + TOKEN}},
       .want = Admission::token_needed},
      {.name = "a Basic authorization", .headers = {{"Host", "127.0.0.1"}, {"Authorization", std::string("Basic ") + TOKEN}},
       .want = Admission::token_needed},
      // The callers' page reaches nothing but a door's own line.
      {.name = "the callers' page", .target = "/call?port=2323", .want = Admission::open},
      {.name = "the pages' files", .target = "/assets/xterm.js", .want = Admission::open},
      {.name = "no way around through the files", .target = "/assets/../nodes.json", .want = Admission::open},
      // The token, three ways.
      {.name = "bearer", .target = "/nodes.json", .headers = {{"Host", "127.0.0.1:8080"}, {"Authorization", BEARER}},
       .want = Admission::sysop},
      {.name = "cookie", .headers = {{"Host", "127.0.0.1:8080"}, {"Cookie", "a=b; " + COOKIE}}, .want = Admission::sysop},
      {.name = "in the address", .target = std::string("/?x=1&token=") + TOKEN, .want = Admission::sysop_by_query},
      // A rebound name: the request comes to 127.0.0.1 with the attacker's name.
      {.name = "rebound Host with the token",
       .headers = {{"Host", "rebind.attacker.example:8080"}, {"Authorization", BEARER}},
       .want = Admission::host_refused},
      {.name = "rebound Host to the callers' page", .target = "/call",
       .headers = {{"Host", "rebind.attacker.example:8080"}}, .want = Admission::host_refused},
      {.name = "rebound Host and Origin on an upgrade", .target = "/ws/node/1.sock",
       .headers = {{"Host", "rebind.attacker.example:8080"}, {"Origin", "http://rebind.attacker.example:8080"},
                   {"Cookie", COOKIE}},
       .want = Admission::host_refused},
      {.name = "another site's page with the sysop's cookie", .target = "/ws/node/1.sock",
       .headers = {{"Host", "127.0.0.1:8080"}, {"Origin", "http://rebind.attacker.example:8080"}, {"Cookie", COOKIE}},
       .want = Admission::origin_refused},
      {.name = "an origin of no site", .headers = {{"Host", "127.0.0.1:8080"}, {"Origin", "null"}, {"Cookie", COOKIE}},
       .want = Admission::origin_refused},
      {.name = "an origin of another scheme",
       .headers = {{"Host", "127.0.0.1:8080"}, {"Origin", "https://127.0.0.1:8080"}, {"Cookie", COOKIE}},
       .want = Admission::origin_refused},
      {.name = "a name that ends as the listening address",
       .headers = {{"Host", "evil127.0.0.1:8080"}, {"Cookie", COOKIE}}, .want = Admission::host_refused},
      {.name = "a Host with a path in it", .headers = {{"Host", "localhost/x"}, {"Cookie", COOKIE}},
       .want = Admission::host_refused},
      {.name = "two Hosts", .headers = {{"Host", "127.0.0.1"}, {"Host", "rebind.attacker.example"}, {"Cookie", COOKIE}},
       .want = Admission::host_refused},
      {.name = "no Host", .headers = {{"Cookie", COOKIE}}, .want = Admission::host_refused},
      {.name = "an empty Host", .headers = {{"Host", ""}, {"Cookie", COOKIE}}, .want = Admission::host_refused},
      // The names the server answers to.
      {.name = "localhost", .headers = {{"Host", "LocalHost:8080"}, {"Origin", "http://localhost:8080"}, {"Cookie", COOKIE}},
       .want = Admission::sysop},
      {.name = "a name allowed", .headers = {{"Host", "board.example"}, {"Origin", "http://Board.example"}, {"Cookie", COOKIE}},
       .allowed = {"board.example"}, .want = Admission::sysop},
      {.name = "the address the connection came in on", .headers = {{"Host", "192.0.2.7:8080"}, {"Cookie", COOKIE}},
       .local = "192.0.2.7", .want = Admission::sysop},
      {.name = "an IPv6 address allowed", .headers = {{"Host", "[2001:db8::1]:8080"}, {"Cookie", COOKIE}},
       .allowed = {"2001:db8::1"}, .want = Admission::sysop},
      {.name = "an origin over TLS", .headers = {{"Host", "localhost"}, {"Origin", "https://localhost"}, {"Cookie", COOKIE}},
       .tls = true, .want = Admission::sysop},
  };
  for (const Case& c : cases) {
    // Made anew for each row, so the certificate set for one does not turn the next into a TLS
    // case.
    web::Options o = options_with(c.allowed);
    // admit() is given the options, the request and an address, but no connection, so these two
    // fields are what tells it that the page came over https. The row then expects an https origin
    // to match, while the row without them expects it to be refused.
    if (c.tls) o.tls_cert = o.tls_key = "unread";
    // 11 is how Beast writes HTTP version 1.1.
    web::Request r{web::http::verb::get, c.target, 11};
    // insert() keeps a header that is already there, where set() would replace it. The row with
    // two Hosts depends on this: with set() only the last one would reach admit().
    for (const auto& [name, value] : c.headers) r.insert(name, value);
    EXPECT_EQ(web::admit(o, r, c.local), c.want) << c.name;
  }
}

// With no token configured, an empty one must not count as a match. The request offers an empty
// token in all three ways at once, in the query, the bearer header and the cookie, and comes with
// a Host the server accepts, so that the answer can only be about the token.
TEST(WebAdmission, NoTokenSetLetsNobodyIn) {
  web::Options o = options_with();
  o.token.clear();
  web::Request r{web::http::verb::get, "/?token=", 11};
  r.set(web::http::field::host, "127.0.0.1");
  r.set(web::http::field::authorization, "Bearer ");
  r.set(web::http::field::cookie, "tomehall_token_8080=");
  EXPECT_EQ(web::admit(o, r, "127.0.0.1"), Admission::token_needed);
}

// A hex digit carries 4 bits, so the bound of 128 asks for at least 32 digits. The two calls must
// give different tokens, which rules out a fixed value.
TEST(WebToken, MadeTokensAreLongAndFresh) {
  std::string a, b, error;
  ASSERT_TRUE(web::make_token(&a, &error)) << error;
  ASSERT_TRUE(web::make_token(&b, &error)) << error;
  EXPECT_GE(a.size() * 4, 128u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// One command line, and the state of the token file it may point to. In `args` a leading @ stands
// for the test's temporary folder: "@token" becomes the path of the token file there, and "@"
// alone the folder itself.
struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  mode_t token_mode = 0600;
  bool token_of_another_user = false;
  const char* error = nullptr;  // a part of the reason; nullptr: accepted
};

// Each row runs against a real file, with its mode and owner set on disk before the options are
// parsed.
TEST(WebOptions, RefusesWhatWouldLetOthersIn) {
  const OptionsCase cases[] = {
      {.name = "loopback, no token file", .args = {}},
      {.name = "a token file of the sysop's alone", .args = {"--token-file", "@token"}},
      {.name = "a token file the sysop may only read", .args = {"--token-file", "@token"}, .token_mode = 0400},
      {.name = "a token file everyone may read", .args = {"--token-file", "@token"}, .token_mode = 0644,
       .error = "mode 0644 lets others read it"},
      {.name = "a token file the group may read", .args = {"--token-file", "@token"}, .token_mode = 0640,
       .error = "lets others read it"},
      {.name = "a token file others may write", .args = {"--token-file", "@token"}, .token_mode = 0602,
       .error = "lets others read it"},
      {.name = "a token file of another user", .args = {"--token-file", "@token"}, .token_of_another_user = true,
       .error = "belongs to another user"},
      {.name = "a token folder", .args = {"--token-file", "@"}, .error = "not a regular file"},
      {.name = "every address in the clear", .args = {"--listen", "0.0.0.0:8080"}, .error = "needs --tls-cert"},
      {.name = "every address, said out loud", .args = {"--listen", "0.0.0.0:8080", "--insecure"}},
      {.name = "every address over TLS",
       .args = {"--listen", "[::]:8443", "--tls-cert", "cert.pem", "--tls-key", "key.pem"}},
      {.name = "a certificate without its key", .args = {"--tls-cert", "cert.pem"}, .error = "go together"},
      {.name = "a name allowed", .args = {"--allow-host", "Board.Example", "--allow-host", "[::1]"}},
      {.name = "a name with a port", .args = {"--allow-host", "board.example:8080"}, .error = "without a port"},
      {.name = "a name with a path", .args = {"--allow-host", "board.example/x"}, .error = "without a port"},
      {.name = "an option that is not", .args = {"--tokenfile", "x"}, .error = "not an option"},
  };
  // A fresh tree for each row keeps the mode and owner set for one row from reaching the next.
  for (const OptionsCase& c : cases) {
    testing_tree::TempTree tree;
    tree.mkdir("nodes");
    tree.write("token", "s3cret-Token\n");
    // Set after the write, since the file is created with a mode that depends on the umask, and a
    // mode of 0400 would keep an ordinary user from writing it.
    ASSERT_EQ(::chmod(tree.path("token").c_str(), c.token_mode), 0);
    // Only this row is passed over; the ones after it still run.
    if (c.token_of_another_user && ::geteuid() != 0) continue;  // only root may give a file away
    if (c.token_of_another_user) {
      // The process runs as root here, so this id is another user's. The mode stays 0600, which
      // leaves the owner as the one thing to refuse.
      ASSERT_EQ(::chown(tree.path("token").c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> words = {"tomehall", "web", tree.path("nodes")};
    // The program name, the command and the node folder come first in every row, and the row's own
    // words follow.
    for (const std::string& a : c.args) words.push_back(a[0] == '@' ? tree.path(a.substr(1)) : a);
    // The pointers lead into the strings of `words`, so that list must be complete before this
    // loop: a later push_back could move the strings and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    web::Options o;
    std::string error;
    bool accepted = web::parse_options(int(argv.size()), argv.data(), &o, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(accepted) << c.name << ": " << error;
    } else {
      // The reason is compared as well, so a row refused on some other ground fails. The token
      // must be empty after a refusal, also where the file itself could be read, as with mode
      // 0644.
      EXPECT_FALSE(accepted) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      EXPECT_EQ(o.token, "") << c.name;
    }
  }
}

// The names are stored in lower case and an IPv6 address without its brackets: "Board.Example"
// becomes "board.example" and "[::1]" becomes "::1". This is the form in which options_with()
// hands names to admit() above, where a Host of "[2001:db8::1]:8080" matches the allowed
// "2001:db8::1".
TEST(WebOptions, AllowedNamesAreKeptAsABrowserSendsThem) {
  testing_tree::TempTree tree;
  tree.mkdir("nodes");
  std::vector<std::string> words = {"tomehall", "web", tree.path("nodes"), "--allow-host", "Board.Example",
                                    "--allow-host", "[::1]"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  web::Options o;
  std::string error;
  ASSERT_TRUE(web::parse_options(int(argv.size()), argv.data(), &o, &error)) << error;
  // The whole list is compared, so a lost, doubled or reordered name fails too.
  EXPECT_EQ(o.allowed_hosts, (std::vector<std::string>{"board.example", "::1"}));
}

// Bytes as they come from a page, whether they are to be accepted, and the messages expected from
// them. `want` is not looked at when `sound` is false.
struct PageCase {
  const char* name;
  std::string bytes;
  bool sound;
  std::vector<web::PageMessage> want = {};
};

// A message is a kind byte, a body length in two bytes, low byte first, and the body. In the
// second row 04 00 announces four bytes, and 00 f6 01 00 read low byte first is 0x1f600. Messages
// may follow one another without a gap, as F with one byte and then G with none. The strings are
// given their length because they contain zero bytes, at the first of which a plain literal would
// end.
TEST(WebPageMessages, OnlyWhatAPageSends) {
  const PageCase cases[] = {
      {.name = "a character", .bytes = std::string("K\x04\x00\x41\x00\x00\x00", 7), .sound = true,
       .want = {{.kind = 'K', .value = 0x41}}},
      {.name = "a character past the BMP", .bytes = std::string("K\x04\x00\x00\xf6\x01\x00", 7), .sound = true,
       .want = {{.kind = 'K', .value = 0x1f600}}},
      {.name = "a function key and the keys' taking", .bytes = std::string("F\x01\x00\x0aG\x00\x00", 7), .sound = true,
       .want = {{.kind = 'F', .value = 10}, {.kind = 'G', .value = 0}}},
      {.name = "nothing", .bytes = "", .sound = true},
      {.name = "a header cut short", .bytes = std::string("K\x04", 2), .sound = false},
      {.name = "a body cut short", .bytes = std::string("K\x04\x00\x41", 4), .sound = false},
      {.name = "a length that runs past", .bytes = std::string("F\xff\xff\x01", 4), .sound = false},
      {.name = "a key of another size", .bytes = std::string("P\x02\x00\x01\x02", 5), .sound = false},
      {.name = "the taking with a body", .bytes = std::string("L\x01\x00\x00", 4), .sound = false},
      {.name = "a kind no page sends", .bytes = std::string("D\x00\x00", 3), .sound = false},
  };
  for (const PageCase& c : cases) {
    std::vector<web::PageMessage> got;
    EXPECT_EQ(web::read_page_messages(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &got), c.sound)
        << c.name;
    // What `got` holds after a refusal is left open here.
    if (!c.sound) continue;
    // Stops the test on a mismatch, as the loop below indexes `want` by the size of `got`.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind) << c.name;
      EXPECT_EQ(got[i].value, c.want[i].value) << c.name;
    }
  }
}

}  // namespace
