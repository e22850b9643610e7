// The door server's configuration: what each line means, and each mistake
// found at its line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "serve/serve_config.h"
#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {

using serve::ConfigError;
using serve::ListenerKind;

// Writes server configurations into temporary folders, has read_serve_config read them, and
// compares the settings or the findings that come back. Written does the writing and the first
// reading in its constructor, so a test that alters a file afterwards clears the errors and reads
// again. A table of mistakes expects each finding under its line number, which depends on how many
// lines the shared opening text has. The last test goes through the check command instead and
// compares its exit code and printed output.
const std::string BOARD_KEY = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIDNwsHEgz4bFGSwX1hSNx+WDdqRH+dE6eL9bF4M1OlN/";
const std::string HEAD = "door door.cfg\nnodes nodes\nnode-count 4\n";

// A configuration on disk and the result of reading it. The folder belongs to this object, so a
// test can change its files and read them again for as long as the object lives.
struct Written {
  testing_tree::TempTree tree;
  std::vector<ConfigError> errors;
  serve::ServeConfig config;
  explicit Written(const std::string& text, const std::string& secret = "a-shared-secret-of-boards") {
    // The door file has to exist, since a door line that names a missing file is itself a finding.
    tree.write("door.cfg", "nodes\n");
    // The file ends in a newline that is not part of the secret: the board's secret is expected
    // without it.
    tree.write("acme.secret", secret + "\n");
    ::chmod(tree.path("acme.secret").c_str(), 0600);
    // Written last, but the order that matters is that all the files and the secret's mode 0600
    // are in place before the reading below. With a mode open to others, each test that names this
    // secret would get a finding.
    tree.write("serve.conf", text);
    config = serve::read_serve_config(tree.path("serve.conf"), &errors);
  }
  std::string findings() const {
    std::string s;
    for (const ConfigError& e : errors) s += std::to_string(e.line) + ": " + e.text + "\n";
    return s;
  }
};

TEST(ServeConfig, ReadsListenersBoardsAndPathsBesideTheFile) {
  // The text mixes what the reader must sort out: a whole-line comment, a comment after a value,
  // indented board lines, and paths relative to the configuration's folder.
  Written w(HEAD +
            "# the server's own name, for public callers\n"
            "name The Reading Room   # a comment after it\n"
            "guest Visitor\n"
            "listen telnet 127.0.0.1:2323 public minutes=45\n"
            "listen rlogin [::1]:5513 charset=cp437\n"
            "listen ssh 127.0.0.1:2222 disabled host-key=keys/host\n"
            "board ACME\n"
            "  name Acme Amateur Radio BBS\n"
            "  quota 2\n"
            "  secret-file acme.secret\n"
            "  ssh-key " + BOARD_KEY + " board@acme\n");
  // Stops here on a finding and prints them all, because the checks below index lists that a
  // failed reading could leave short.
  ASSERT_TRUE(w.errors.empty()) << w.findings();
  const serve::ServeConfig& c = w.config;
  EXPECT_EQ(c.door_config, w.tree.path("door.cfg"));
  EXPECT_EQ(c.nodes_dir, w.tree.path("nodes"));
  EXPECT_EQ(c.node_count, 4);
  EXPECT_EQ(c.name, "The Reading Room");
  EXPECT_EQ(c.guest, "Visitor");
  ASSERT_EQ(c.listeners.size(), 3u);
  EXPECT_EQ(c.listeners[0].kind, ListenerKind::telnet);
  EXPECT_TRUE(c.listeners[0].is_public);
  EXPECT_EQ(c.listeners[0].minutes, 45);
  // The brackets only part an IPv6 address from its port; the host is kept without them.
  EXPECT_EQ(c.listeners[1].host, "::1");
  EXPECT_EQ(c.listeners[1].port, "5513");
  EXPECT_EQ(c.listeners[1].charset, host::Charset::cp437);
  // This listener gives no minutes, so 60 is the default.
  EXPECT_EQ(c.listeners[1].minutes, 60);
  // A disabled listener stays in the list with its settings, as the third of three.
  EXPECT_TRUE(c.listeners[2].disabled);
  EXPECT_EQ(c.listeners[2].host_key, w.tree.path("keys/host"));
  const serve::Board* b = c.board("ACME");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->name, "Acme Amateur Radio BBS");
  EXPECT_EQ(b->quota, 2);
  EXPECT_EQ(b->secret, "a-shared-secret-of-boards");
  ASSERT_EQ(b->ssh_keys.size(), 1u);
  // The key is kept as its type and its data; the trailing board@acme is dropped.
  EXPECT_EQ(b->ssh_keys[0], BOARD_KEY);
}

// The finding is looked for as a piece of all the findings, so it may stop before the message
// ends, and other findings may stand beside it.
struct Mistake {
  const char* name;
  std::string text;
  std::string finding;  // "LINE: start of the text"
};

// The nodes folder is named without a separator at its end, however the
// line names it, so a node's files are FOLDER/N/DOOR32.SYS.
TEST(ServeConfig, TheNodesFolderEndsWithoutASeparator) {
  struct Case {
    const char* word;
    const char* folder;  // in the configuration's own folder; "" for itself
  };
  // Dots and trailing separators both have to go: "./nodes/." becomes the configuration's folder
  // followed by /nodes, and "./" becomes that folder alone.
  for (const Case& c : {Case{.word = ".", .folder = ""}, Case{.word = "./", .folder = ""},
                        Case{.word = "nodes/", .folder = "/nodes"}, Case{.word = "./nodes/.", .folder = "/nodes"},
                        Case{.word = "nodes", .folder = "/nodes"}}) {
    Written w(std::string("door door.cfg\nnodes ") + c.word + "\nnode-count 4\nlisten telnet 127.0.0.1:23 public\n");
    ASSERT_TRUE(w.errors.empty()) << w.findings();
    EXPECT_EQ(w.config.nodes_dir, w.tree.root() + c.folder) << c.word;
  }
  // An absolute folder is not put beside the configuration, but still loses its trailing
  // separator.
  testing_tree::TempTree away;
  Written w("door door.cfg\nnodes " + away.root() + "/\nnode-count 4\nlisten telnet 127.0.0.1:23 public\n");
  EXPECT_EQ(w.config.nodes_dir, away.root());
}

class ServeConfigMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(ServeConfigMistake, IsFoundAtItsLine) {
  Written w(GetParam().text);
  EXPECT_NE(w.findings().find(GetParam().finding), std::string::npos) << w.findings();
}

const std::string TELNET = "listen telnet 127.0.0.1:2323 public\n";

INSTANTIATE_TEST_SUITE_P(
    Lines, ServeConfigMistake,
    ::testing::Values(
        Mistake{"UnknownStatement", HEAD + TELNET + "lisen ssh 1:2\n", "5: unknown statement 'lisen'"},
        Mistake{"UnknownKind", HEAD + "listen gopher 127.0.0.1:70 public\n", "4: listener kind 'gopher'"},
        Mistake{"NoPort", HEAD + "listen telnet 127.0.0.1 public\n", "4: '127.0.0.1' is not HOST:PORT"},
        Mistake{"PortTooHigh", HEAD + "listen telnet 127.0.0.1:65536 public\n", "4: '127.0.0.1:65536' is not HOST:PORT"},
        Mistake{"WsWithoutPublic", HEAD + "listen ws 127.0.0.1:8081\n", "4: a ws listener cannot tell"},
        Mistake{"UnknownOption", HEAD + "listen telnet 127.0.0.1:23 public loud\n", "4: unknown listener option 'loud'"},
        Mistake{"MinutesZero", HEAD + "listen telnet 127.0.0.1:23 public minutes=0\n", "4: minutes '0' is not a number"},
        Mistake{"TelnetWithoutPublic", HEAD + "listen telnet 127.0.0.1:23\n", "4: a telnet listener cannot tell"},
        Mistake{"NodeCountWord", "door door.cfg\nnodes n\nnode-count four\n" + TELNET, "3: node-count 'four'"},
        Mistake{"NodeCountOverBound", "door door.cfg\nnodes n\nnode-count 32769\n" + TELNET,
                "3: node-count '32769' is not a number from 1 to 32768"},
        Mistake{"NoDoor", "nodes n\nnode-count 2\n" + TELNET, "0: no 'door FILE' line"},
        Mistake{"DoorMissing", "door nowhere.cfg\nnodes n\nnode-count 2\n" + TELNET, "1: the door's configuration"},
        Mistake{"NoListener", HEAD, "0: no 'listen KIND HOST:PORT' line"},
        Mistake{"SameAddressTwice", HEAD + TELNET + TELNET, "5: address 127.0.0.1:2323 is taken by line 4"},
        Mistake{"SameAddressThrice", HEAD + TELNET + TELNET + TELNET, "6: address 127.0.0.1:2323 is taken by line 4"},
        Mistake{"LongLineReadOn", HEAD + "# " + std::string(9000, 'x') + "\nlisen\n" + TELNET, "5: unknown statement 'lisen'"},
        Mistake{"QuotaOutsideBoard", HEAD + TELNET + "quota 2\n", "5: 'quota' belongs to a board"},
        Mistake{"BoardWithoutKey", HEAD + "listen rlogin 127.0.0.1:513\nboard ACME\n", "5: board ACME has no secret-file"},
        Mistake{"BoardTwice", HEAD + TELNET + "board A\nsecret-file acme.secret\nboard A\n", "7: board A is defined twice"},
        Mistake{"BoardTagOdd", HEAD + TELNET + "board A.B\n", "5: board tag 'A.B'"},
        Mistake{"QuotaOverNodes", HEAD + TELNET + "board A\nquota 5\nsecret-file acme.secret\n", "5: board A's quota 5"},
        Mistake{"NotAKey", HEAD + "listen ssh 127.0.0.1:22\nboard A\nssh-key ssh-ed25519 AAAAC3Nza\n",
                "6: 'ssh-ed25519 AAAAC3Nza...' is not an SSH public key"},
        Mistake{"BoardsNeeded", HEAD + "listen rlogin 127.0.0.1:513\n", "0: a listener that is not public takes boards"},
        Mistake{"StatusWithoutPort", HEAD + TELNET + "status 127.0.0.1\n", "5: expected 'status HOST:PORT'"},
        Mistake{"GraceTooLong", HEAD + TELNET + "grace 86401\n", "5: grace '86401' is not a number from 0 to 86400"},
        Mistake{"UnknownCharset", HEAD + "listen telnet 127.0.0.1:23 public charset=latin1\n",
                "4: charset 'latin1' is none of utf8, cp437, detect"},
        Mistake{"SocketWithoutName", HEAD + "listen telnet 127.0.0.1:23 public socket=\n",
                "4: unknown listener option 'socket='"}),
    [](const auto& info) { return std::string(info.param.name); });

// A secret other users may read, or one too short to guess at, is refused.
TEST(ServeConfig, ReadsWhatAPoolOfHostsNeeds) {
  // The proxy option is a bare word, while the socket takes a name. The status address is split as
  // a listener's is, so [::1]:9100 gives host ::1 and port 9100.
  Written w(HEAD + "listen telnet 127.0.0.2:2323 public proxy socket=telnet\nstatus [::1]:9100\ngrace 600\n");
  ASSERT_TRUE(w.errors.empty()) << w.findings();
  ASSERT_EQ(w.config.listeners.size(), 1u);
  EXPECT_TRUE(w.config.listeners[0].proxy);
  EXPECT_EQ(w.config.listeners[0].socket_name, "telnet");
  EXPECT_EQ(w.config.status_host, "::1");
  EXPECT_EQ(w.config.status_port, "9100");
  EXPECT_EQ(w.config.grace_seconds, 600);
}

// A host's ten thousand nodes, and a board that may hold them all.
TEST(ServeConfig, TakesTenThousandNodes) {
  // A quota equal to the node count is accepted; the table above refuses 5 against 4 nodes.
  Written w("door door.cfg\nnodes nodes\nnode-count 10000\nlisten rlogin 127.0.0.1:513\nboard ACME\nquota 10000\n"
            "secret-file acme.secret\n");
  ASSERT_TRUE(w.errors.empty()) << w.findings();
  EXPECT_EQ(w.config.node_count, 10000);
  EXPECT_EQ(w.config.board("ACME")->quota, 10000);
}

TEST(ServeConfig, ASecretFileMustBeTheServersAloneAndLongEnough) {
  const std::string board = HEAD + "listen rlogin 127.0.0.1:513\nboard ACME\nsecret-file acme.secret\n";
  {
    // The constructor has already read the file with mode 0600. The mode is opened afterwards and
    // the configuration read a second time.
    Written w(board);
    ::chmod(w.tree.path("acme.secret").c_str(), 0644);
    // Without this, findings of the first reading would mix with those of the second.
    w.errors.clear();
    serve::read_serve_config(w.tree.path("serve.conf"), &w.errors);
    EXPECT_NE(w.findings().find("6: secret file " + w.tree.path("acme.secret") + " may be read by others"),
              std::string::npos)
        << w.findings();
  }
  // Here the constructor's own reading is enough, since the secret is five characters long from
  // the start.
  Written short_secret(board, "short");
  EXPECT_NE(short_secret.findings().find("6: secret file"), std::string::npos) << short_secret.findings();
}

// Vertical tabs and form feeds part words as spaces do, and a line of them
// alone is blank.
TEST(ServeConfig, EveryBlankPartsWordsAndALineOfThemIsBlank) {
  // The blank line holds only tabs and form feeds, and the guest line also begins and ends with a
  // vertical tab, so the name must come out with neither end attached.
  Written w(HEAD + "\v\f\v\n" + "\vguest\fVisitor\v\n" + TELNET);
  EXPECT_TRUE(w.errors.empty()) << w.findings();
  EXPECT_EQ(w.config.guest, "Visitor");
}

// A FIFO named as the secret would hold the server at its start or reload.
TEST(ServeConfig, ASecretFileMustBeAPlainFile) {
  Written w(HEAD + "listen rlogin 127.0.0.1:513\nboard ACME\nsecret-file acme.fifo\n");
  // The constructor read the configuration before this FIFO existed, so that result is cleared
  // below. Mode 0600 rules out the finding about other readers and leaves the kind of file as the
  // reason. Opening a FIFO to read normally waits for a writer, and there is none here, so a
  // reader that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(w.tree.path("acme.fifo").c_str(), 0600), 0);
  w.errors.clear();
  serve::read_serve_config(w.tree.path("serve.conf"), &w.errors);
  EXPECT_NE(w.findings().find("6: secret file " + w.tree.path("acme.fifo") + " is not a plain file"), std::string::npos)
      << w.findings();
}

// A file named by mistake is read no further than a configuration could be:
// an endless one gives a finding, not a server that fills its memory.
TEST(ServeConfig, AnEndlessFileIsReadOnlyToTheBound) {
  std::vector<ConfigError> errors;
  serve::read_serve_config("/dev/zero", &errors);
  // The checks below use the first finding, so there must be one.
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0].line, 1);
  EXPECT_NE(errors[0].text.find("the file is longer than 1048576 bytes"), std::string::npos) << errors[0].text;
}

TEST(ServeConfig, IsToldApartFromADoorsConfiguration) {
  testing_tree::TempTree tree;
  // The comment and the blank line must be passed over to reach the door statement.
  tree.write("serve.conf", "# a server\n\ndoor /srv/door.cfg\n");
  // The first line is also a statement word of a server's configuration, but it stands without a
  // value, and the file must not be taken for one.
  tree.write("door.cfg", "nodes\nThe Board\n4\n");
  EXPECT_TRUE(serve::looks_like_serve_config(tree.path("serve.conf")));
  EXPECT_FALSE(serve::looks_like_serve_config(tree.path("door.cfg")));
}

}  // namespace

namespace {

// tomehall check reads a server's configuration as the server does.
TEST(ServeConfig, CheckReportsEachFindingAsFileAndLine) {
  testing_tree::TempTree tree;
  tree.write("door.cfg", "nodes\n");
  tree.write("serve.conf", HEAD + "listen telnet 127.0.0.1:23 public\nlisten telnet 127.0.0.1:24\n");
  // The program runs inside the folder and is given a bare file name, so its messages start with
  // serve.conf and not with a temporary path.
  testing_command::ProgramRun ran = testing_command::run_program(tree.root(), "check serve.conf");
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_EQ(ran.output,
            "serve.conf:5: error: a telnet listener cannot tell one board from another: mark it public\n"
            "serve.conf: 1 error, 0 warnings\n");
  // The same file without its faulty line: exit code 0 shows that the 2 above came from that line
  // alone.
  tree.write("serve.conf", HEAD + "listen telnet 127.0.0.1:23 public\n");
  ran = testing_command::run_program(tree.root(), "check serve.conf");
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
}

}  // namespace
