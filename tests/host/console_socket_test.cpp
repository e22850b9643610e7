// The sysop's console on a Unix socket, door side: making the socket, a
// terminal attaching and seeing the screen, its keys, one sysop at a time,
// peers that break the protocol or stop reading, and a program taking the
// attached terminal. The terminal here is a socket of the test's own that
// speaks the protocol.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/console/console_protocol.h"
#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/text/session_title.h"
#include "support/bios_keys.h"
#include "support/temp_tree.h"

namespace {

using namespace host::attach;

// The screen the door's frame source shows.
uint8_t frame[SCREEN_BYTES];
host::CursorState frame_cursor{3, 7, 6, 7, true};
void frame_source(const uint8_t** cells, host::CursorState* cursor) {
  *cells = frame;
  *cursor = frame_cursor;
}

void fill_frame(char base) {
  for (int i = 0; i < SCREEN_CELLS; ++i) {
    frame[2 * i] = uint8_t(base + i % 26);
    frame[2 * i + 1] = uint8_t(0x10 + i % 7);
  }
}

std::string key_body(uint16_t key) {
  std::string b;
  put_u16(&b, key);
  return b;
}

// A terminal on the console's socket, keeping the screen as the door sends it.
class Peer {
 public:
  explicit Peer(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    for (int i = 0; i < SCREEN_CELLS; ++i) cells[2 * i] = ' ', cells[2 * i + 1] = 7;
  }
  ~Peer() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  void send_raw(const std::string& bytes) { (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void send(uint8_t kind, const std::string& body) { send_raw(encode(kind, body)); }

  // A hello, with a descriptor passed along when one is given.
  void hello(Purpose purpose, int passed = -1, uint8_t version = PROTOCOL_VERSION) {
    ASSERT_TRUE(send_hello(fd_, purpose, passed, version));
  }

  // Turns the console's wheels (as the door's waits do) and reads what it
  // sends, until done() holds or the door hangs up; keys the console read
  // are kept in `keys`.
  bool until(host::Console* console, const std::function<bool()>& done) {
    for (int round = 0; round < 4000; ++round) {
      uint16_t key;
      while (console != nullptr && console->read_key(&key)) keys.push_back(key);
      if (done()) return true;
      if (closed) return false;
      if (!read_some(5)) continue;
    }
    return done();
  }

  // Reads what is there (waiting up to timeout_ms); false when nothing came.
  bool read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t n = recv(fd_, reader_.space(), reader_.room(), MSG_DONTWAIT);
    if (n <= 0) {
      closed = n == 0 || errno != EAGAIN;
      return false;
    }
    received_bytes += size_t(n);
    reader_.commit(size_t(n));
    Message m;
    while (reader_.next(&m) == MessageReader::Result::message) take(m);
    return true;
  }

  bool saw(uint8_t kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }
  bool shows_frame() const {
    return std::memcmp(cells, frame, sizeof cells) == 0 && cursor.row == frame_cursor.row &&
           cursor.column == frame_cursor.column && cursor.visible == frame_cursor.visible;
  }

  uint8_t cells[SCREEN_BYTES];
  host::CursorState cursor{};
  std::vector<uint8_t> kinds;
  std::string text;  // of the last welcome, refusal or node answer
  std::vector<uint16_t> keys;
  size_t received_bytes = 0;
  bool closed = false;

 private:
  void take(const Message& m) {
    kinds.push_back(m.kind);
    const char* body = reinterpret_cast<const char*>(m.body);
    switch (m.kind) {
      case MSG_CELLS: {
        size_t first = get_u16(m.body), count = (m.length - 2) / 2;
        ASSERT_LE(first + count, size_t(SCREEN_CELLS));
        std::memcpy(cells + 2 * first, m.body + 2, 2 * count);
        break;
      }
      case MSG_CURSOR:
        ASSERT_EQ(m.length, 6u);
        ASSERT_TRUE(decode_cursor(m, &cursor));
        break;
      case MSG_WELCOME:
      case MSG_NODE:
        text.assign(body + 1, m.length - 1);
        break;
      case MSG_REFUSED:
        text.assign(body, m.length);
        break;
      default:
        break;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
  MessageReader reader_{TERMINAL_MAX_BODY};
};

class SocketConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = tree_.path("node1.sock");
    fill_frame('A');
    host::set_frame_source(frame_source);
    host::set_session_title("Node 1: Ada Caller");
    std::string error;
    console_.reset(host::open_socket_console(path_.c_str(), &error));
    ASSERT_NE(console_, nullptr) << error;
  }
  void TearDown() override {
    console_.reset();
    host::set_frame_source(nullptr);
    host::set_session_title("");
  }

  // A terminal that has attached and been shown the whole screen.
  std::unique_ptr<Peer> attach(int passed = -1) {
    auto peer = std::make_unique<Peer>(path_);
    EXPECT_TRUE(peer->connected());
    peer->hello(PURPOSE_ATTACH, passed);
    EXPECT_TRUE(peer->until(console_.get(), [&] { return peer->shows_frame(); }));
    EXPECT_TRUE(!peer->kinds.empty() && peer->kinds.front() == MSG_WELCOME);
    return peer;
  }

  testing_tree::TempTree tree_;
  std::string path_;
  std::unique_ptr<host::Console> console_;
};

TEST(SocketConsoleOpen, MakesTheSocketOrSaysWhyNot) {
  testing_tree::TempTree tree;
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // the path to open
    const char* error;                     // nullptr: opens
  } cases[] = {
      {.name = "fresh path", .prepare = [&] { return tree.path("fresh.sock"); }, .error = nullptr},
      {.name = "missing directory",
       .prepare = [&] { return tree.path("no/such/dir/node.sock"); },
       .error = "cannot make"},
      {.name = "a plain file",
       .prepare = [&] {
         tree.write("plain", "keep me");
         return tree.path("plain");
       },
       .error = "exists and is not a socket"},
      {.name = "left behind by a door that died",
       .prepare = [&] {
         std::string p = tree.path("stale.sock");
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
         bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
         close(fd);
         return p;
       },
       .error = nullptr},
      {.name = "too long", .prepare = [&] { return tree.path(std::string(120, 'n')); }, .error = "too long"},
      {.name = "a directory anyone may write to",
       .prepare = [&] {
         tree.mkdir("open");
         chmod(tree.path("open").c_str(), 0777);
         return tree.path("open/node.sock");
       },
       .error = "may be written by anyone and has no sticky bit"},
      {.name = "a directory anyone may write to, with the sticky bit",
       .prepare = [&] {
         tree.mkdir("sticky");
         chmod(tree.path("sticky").c_str(), 01777);
         return tree.path("sticky/node.sock");
       },
       .error = nullptr},
  };
  mode_t old_mask = umask(0);  // the socket is the owner's alone whatever the umask
  for (const Case& c : cases) {
    std::string path = c.prepare();
    std::string error;
    std::unique_ptr<host::Console> console(host::open_socket_console(path.c_str(), &error));
    if (c.error == nullptr) {
      ASSERT_NE(console, nullptr) << c.name << ": " << error;
      struct stat st {};
      ASSERT_EQ(lstat(path.c_str(), &st), 0) << c.name;
      EXPECT_TRUE(S_ISSOCK(st.st_mode)) << c.name;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
      console.reset();
      EXPECT_NE(lstat(path.c_str(), &st), 0) << c.name << ": the socket outlived its console";
    } else {
      EXPECT_EQ(console, nullptr) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
  }
  umask(old_mask);
  EXPECT_EQ(tree.read("plain"), "keep me");
}

// Another process puts a symlink to a file in the socket's place as fast as
// it can while the door makes the socket: the file's mode never changes.
TEST(SocketConsoleOpen, ASwapOfThePathNeverTurnsTheModeOntoAnotherFile) {
  testing_tree::TempTree tree;
  tree.write("victim", "someone else's");
  std::string victim = tree.path("victim");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  std::string path = tree.path("node.sock"), link = tree.path("swap.lnk");
  fflush(stdout);
  pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    // The moment a socket stands there, a symlink takes its place.
    (void)!symlink(victim.c_str(), link.c_str());
    for (;;) {
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && rename(link.c_str(), path.c_str()) == 0)
        (void)!symlink(victim.c_str(), link.c_str());
    }
  }
  for (int i = 0; i < 3000; ++i) {
    unlink(path.c_str());
    std::string error;
    std::unique_ptr<host::Console> console(host::open_socket_console(path.c_str(), &error));
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    if ((st.st_mode & 0777) != 0644) {
      ADD_FAILURE() << "the mode went onto the file at try " << i;
      break;
    }
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(tree.read("victim"), "someone else's");
}

TEST_F(SocketConsoleTest, ASecondDoorOnTheSamePathIsRefusedAndTheFirstKeepsItsSocket) {
  std::string error;
  EXPECT_EQ(host::open_socket_console(path_.c_str(), &error), nullptr);
  EXPECT_NE(error.find("is held by a running door"), std::string::npos) << error;
  auto peer = attach();
  EXPECT_EQ(peer->text, "Node 1: Ada Caller");
}

TEST_F(SocketConsoleTest, NobodyAttachedNothingIsSent) {
  uint16_t key;
  EXPECT_FALSE(console_->read_key(&key));
  EXPECT_GE(console_->key_fd(), 0) << "an attach must wake the door";
  console_->present(frame, frame_cursor);
  console_->tone(440, 100);
  EXPECT_FALSE(console_->suspend()) << "no terminal for a program when nobody is attached";
}

TEST_F(SocketConsoleTest, AttachShowsTheWholeScreenThenOnlyWhatChanges) {
  auto peer = attach();
  EXPECT_EQ(peer->text, "Node 1: Ada Caller");

  size_t before = peer->received_bytes;
  frame[2 * 1000] = '#';
  frame[2 * 1999 + 1] = 0x4E;
  frame_cursor.column = 9;
  console_->present(frame, frame_cursor);
  ASSERT_TRUE(peer->until(console_.get(), [&] { return peer->shows_frame(); }));
  EXPECT_LT(peer->received_bytes - before, 40u) << "two cells and the cursor";

  console_->tone(880, 250);
  ASSERT_TRUE(peer->until(console_.get(), [&] { return peer->saw(MSG_TONE); }));

  // Keys arrive in order as BIOS words, also split across writes.
  std::string keys = encode(MSG_KEY, key_body(bios_keys::KEY_F10)) + encode(MSG_KEY, key_body(bios_keys::KEY_ENTER));
  peer->send_raw(keys.substr(0, 4));
  int rounds = 0;
  peer->until(console_.get(), [&] { return ++rounds > 10; });
  EXPECT_TRUE(peer->keys.empty()) << "half a key is no key";
  peer->send_raw(keys.substr(4));
  ASSERT_TRUE(peer->until(console_.get(), [&] { return peer->keys.size() == 2; }));
  EXPECT_EQ(peer->keys, (std::vector<uint16_t>{bios_keys::KEY_F10, bios_keys::KEY_ENTER}));
}

TEST_F(SocketConsoleTest, OneSysopAtATimeOthersAreToldWhoAndAsksAreAnswered) {
  auto first = attach();

  Peer second(path_);
  second.hello(PURPOSE_ATTACH);
  ASSERT_TRUE(second.until(console_.get(), [&] { return second.closed; }));
  ASSERT_EQ(second.kinds, (std::vector<uint8_t>{MSG_REFUSED}));
  EXPECT_NE(second.text.find("already attached"), std::string::npos) << second.text;
  EXPECT_NE(second.text.find("process " + std::to_string(getpid())), std::string::npos) << second.text;

  Peer ask(path_);
  ask.hello(PURPOSE_QUERY);
  ASSERT_TRUE(ask.until(console_.get(), [&] { return ask.closed; }));
  ASSERT_EQ(ask.kinds, (std::vector<uint8_t>{MSG_NODE}));
  EXPECT_EQ(ask.text, "Node 1: Ada Caller");

  // The first sysop leaves; the next one sees the screen as it is now.
  first.reset();
  fill_frame('a');
  console_->present(frame, frame_cursor);
  attach();
}

TEST_F(SocketConsoleTest, APeerThatBreaksTheProtocolIsHungUpOnAndTheNextIsServed) {
  struct Case {
    const char* name;
    bool attached;       // the bytes follow an accepted attach
    std::string bytes;
    uint8_t answer;      // what the door says before it hangs up, 0 nothing
  } cases[] = {
      {.name = "unknown message", .attached = true, .bytes = encode('?', ""), .answer = 0},
      {.name = "body longer than any", .attached = true, .bytes = std::string("K\xff\xff", 3) + "xx", .answer = 0},
      {.name = "key of three bytes", .attached = true, .bytes = encode(MSG_KEY, "abc"), .answer = 0},
      {.name = "a second hello", .attached = true, .bytes = encode(MSG_HELLO, "\x01\x01"), .answer = 0},
      {.name = "no hello first", .attached = false, .bytes = encode(MSG_KEY, key_body(bios_keys::KEY_ENTER)), .answer = 0},
      {.name = "unknown purpose", .attached = false, .bytes = encode(MSG_HELLO, "\x01\x07"), .answer = 0},
      {.name = "another version", .attached = false, .bytes = encode(MSG_HELLO, "\x09\x01"), .answer = MSG_REFUSED},
      {.name = "garbage", .attached = false, .bytes = std::string(64, '\xA5'), .answer = 0},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Peer> peer;
    if (c.attached) {
      peer = attach();
    } else {
      peer = std::make_unique<Peer>(path_);
    }
    size_t kinds_before = peer->kinds.size();
    peer->send_raw(c.bytes);
    ASSERT_TRUE(peer->until(console_.get(), [&] { return peer->closed; })) << c.name;
    std::vector<uint8_t> answers(peer->kinds.begin() + long(kinds_before), peer->kinds.end());
    EXPECT_EQ(answers, c.answer ? std::vector<uint8_t>{c.answer} : std::vector<uint8_t>{}) << c.name;
    EXPECT_TRUE(peer->keys.empty()) << c.name;
    peer.reset();
    attach();  // the node is free again
  }
}

TEST_F(SocketConsoleTest, ASysopWhoStopsReadingGetsTheLatestScreenNotEveryOne) {
  auto peer = attach();
  // Many whole-screen changes while the terminal reads nothing: the door
  // keeps a bounded backlog and drops the pictures in between.
  constexpr int CHANGES = 600;
  for (int i = 0; i < CHANGES; ++i) {
    fill_frame(char('A' + i % 2 * 32));
    frame[0] = uint8_t(i);
    console_->present(frame, frame_cursor);
    uint16_t key;
    console_->read_key(&key);
  }
  size_t before = peer->received_bytes;
  ASSERT_TRUE(peer->until(console_.get(), [&] { return peer->shows_frame(); }));
  EXPECT_LT(peer->received_bytes - before, size_t(CHANGES) * SCREEN_BYTES / 3);
}

// A pseudo-terminal standing for the sysop's terminal.
struct Pty {
  int master = -1, slave = -1;
  Pty() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
  ~Pty() {
    close(master);
    close(slave);
  }
};

TEST_F(SocketConsoleTest, AProgramGetsTheAttachedTerminalWhileItRuns) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  auto peer = attach(pty.slave);
  EXPECT_EQ(console_->terminal_fd(), -1) << "only while a program runs";

  // The terminal answers the door's request to make way, as --attach does.
  std::thread terminal([&] {
    while (!peer->saw(MSG_SUSPEND) && !peer->closed) peer->read_some(50);
    peer->send(MSG_SUSPENDED, "");
  });
  bool suspended = console_->suspend();
  terminal.join();
  ASSERT_TRUE(suspended);
  int fd = console_->terminal_fd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(isatty(fd), 1);
  struct stat given {}, ours {};
  fstat(fd, &given);
  fstat(pty.slave, &ours);
  EXPECT_EQ(given.st_rdev, ours.st_rdev) << "the sysop's own terminal";

  console_->resume();
  EXPECT_EQ(console_->terminal_fd(), -1);
  ASSERT_TRUE(peer->until(console_.get(), [&] { return peer->saw(MSG_RESUME); }));
}

TEST_F(SocketConsoleTest, NoProgramWithoutATerminalOrAnAnswer) {
  // A descriptor that is not a terminal is no use to a program.
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  auto peer = attach(pipe_fds[0]);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  EXPECT_FALSE(console_->suspend());
  peer.reset();

  // A terminal that never makes way is hung up on after a while.
  Pty pty;
  peer = attach(pty.slave);
  EXPECT_FALSE(console_->suspend());
  ASSERT_TRUE(peer->until(nullptr, [&] { return peer->closed; }));
  EXPECT_TRUE(peer->saw(MSG_SUSPEND));
}

}  // namespace
