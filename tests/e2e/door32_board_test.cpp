// A board that hands the caller's socket over in DOOR32.SYS and names the
// drop file as the second argument, as a launcher per connection does: the
// door speaks telnet on the inherited descriptor (which the board has
// negotiated already), and when it ends the board's socket is as the board
// left it.
#include <sys/socket.h>

#include "e2e/download_board.h"
#include "host/line/telnet.h"

namespace download_e2e {
namespace {

// The board's end of a connection: the socket the board keeps, and the
// caller's end, which reads through a telnet codec when asked.
struct Connection {
  int board = -1, caller = -1;
  host::TelnetCodec codec;
  bool telnet;
  std::string raw, text;

  explicit Connection(bool speaks_telnet) : telnet(speaks_telnet) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    board = sv[0];
    caller = sv[1];
  }
  ~Connection() {
    ::close(board);
    ::close(caller);
  }
  bool wait_for(const std::string& want, int timeout_ms = 20000) { return wait_in(text, want, timeout_ms); }
  // As on the wire, telnet commands included.
  bool wait_for_raw(const std::string& want, int timeout_ms = 20000) { return wait_in(raw, want, timeout_ms); }
  bool wait_in(const std::string& seen, const std::string& want, int timeout_ms) {
    return testing_wait::read_until(
        caller, [&] { return seen.find(want) != std::string::npos; },
        [this](const char* bytes, size_t n) {
          raw.append(bytes, n);
          std::vector<uint8_t> data, answers;
          if (telnet) codec.decode(reinterpret_cast<const uint8_t*>(bytes), n, data, answers);
          else data.assign(bytes, bytes + n);
          text.append(data.begin(), data.end());
        },
        timeout_ms);
  }
  void send(const std::string& s) {
    std::vector<uint8_t> out;
    if (telnet) codec.encode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), out);
    else out.assign(s.begin(), s.end());
    ASSERT_EQ(::send(caller, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
  }
};

// The door as a board's launcher starts it: `fds` are put at their numbers
// (board socket -> descriptor), `args` follow the program name.
struct Launch : Door {
  Launch(const Board& board, const std::vector<std::string>& args, const std::vector<std::pair<int, int>>& fds,
         const std::vector<std::string>& env)
      : Door(board, env, [&] {
          // Lifted clear first, so that no dup2 overwrites one still to be copied.
          std::vector<std::pair<int, int>> lifted;
          for (const auto& [from, to] : fds) lifted.emplace_back(fcntl(from, F_DUPFD_CLOEXEC, 200), to);
          for (const auto& [from, to] : lifted) dup2(from, to);  // dup2 clears close-on-exec
          std::vector<char*> argv = {const_cast<char*>(TOMEHALL_BINARY)};
          for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
          argv.push_back(nullptr);
          execv(TOMEHALL_BINARY, argv.data());
        }) {}
};

std::string door32(const std::string& comm_type, const std::string& handle) {
  return dos_lines({comm_type, handle, "38400", "Test Board 1.0", "7", "Bea Caller", "bea", "100", "60",
                    "0", "3"});
}

TEST(Door32Board, TelnetOnTheHandedSocketAndTheSocketIsTheBoardsAfterwards) {
  Board board(false);
  fs::create_directory(board.dir / "NODE3");
  write_file(board.dir / "NODE3" / "DOOR32.SYS", door32("2", "3"));
  Connection line(true);
  Launch door(board, {"TOMEHALL.CFG", "NODE3/DOOR32.SYS"}, {{line.board, 3}}, {});

  ASSERT_TRUE(line.wait_for("[D]ownload")) << line.text << read_file(board.dir / "door.out");
  ASSERT_TRUE(line.wait_for(" : ")) << line.text;
  // The board has negotiated telnet with the client: the door sends no
  // negotiation of its own, and still answers the client's.
  EXPECT_EQ(line.raw.find('\xFF'), std::string::npos);
  ASSERT_EQ(::send(line.caller, "\xFF\xFD\x03", 3, MSG_NOSIGNAL), 3);  // DO SUPPRESS-GO-AHEAD
  EXPECT_TRUE(line.wait_for_raw("\xFF\xFB\x03"));
  // The board's DOOR32.SYS was read, not the DOOR.SYS of line 1's directory
  // (an ANSI caller there): emulation 0 clears the screen with a form feed.
  EXPECT_EQ(line.text[0], '\x0C');
  EXPECT_EQ(line.text.find("\x1b["), std::string::npos) << line.text;

  line.send("Q\r");
  ASSERT_TRUE(line.wait_for("Returning to Test Board.")) << line.text;
  ASSERT_EQ(door.wait_exit(20000), 0) << read_file(board.dir / "door.out");

  // The socket is the board's again, blocking as the board made it.
  EXPECT_EQ(fcntl(line.board, F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(::send(line.board, "menu", 4, MSG_NOSIGNAL), 4);
  char buf[8] = {};
  ASSERT_EQ(::recv(line.caller, buf, sizeof buf, 0), 4);
  EXPECT_STREQ(buf, "menu");
  ASSERT_EQ(::send(line.caller, "B", 1, MSG_NOSIGNAL), 1);
  ASSERT_EQ(::recv(line.board, buf, 1, 0), 1);
  EXPECT_EQ(buf[0], 'B');
}

TEST(Door32Board, WhereTheCallerGoes) {
  struct Case {
    const char* what;
    std::string comm_type, handle;
    std::vector<std::string> env;
    int caller_fd;     // the descriptor whose socket gets the caller, -1 none
    bool telnet;
    int exit_code;
    const char* message;  // on standard error
  } cases[] = {
      {.what = "comm type 1: the handle, no telnet", .comm_type = "1", .handle = "3", .env = {}, .caller_fd = 3,
       .telnet = false, .exit_code = 0, .message = ""},
      {.what = "TOMEHALL_COM1 wins over the handle", .comm_type = "2", .handle = "3",
       .env = {"TOMEHALL_COM1=fd:4"}, .caller_fd = 4, .telnet = false, .exit_code = 0, .message = ""},
      {.what = "a handle that is not open", .comm_type = "2", .handle = "77", .env = {}, .caller_fd = -1,
       .telnet = false, .exit_code = 1, .message = "descriptor 77 is not open"},
      {.what = "a comm type the door does not know", .comm_type = "5", .handle = "3", .env = {}, .caller_fd = -1,
       .telnet = false, .exit_code = 1, .message = "comm type 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(false);
    std::filesystem::remove(board.dir / "DOOR.SYS");
    write_file(board.dir / "DOOR32.SYS", door32(c.comm_type, c.handle));
    Connection three(c.telnet), four(c.telnet);
    // No second argument: the configured directory's DOOR32.SYS is read.
    Launch door(board, {"TOMEHALL.CFG"}, {{three.board, 3}, {four.board, 4}}, c.env);
    if (c.caller_fd > 0) {
      Connection& line = c.caller_fd == 3 ? three : four;
      ASSERT_TRUE(line.wait_for("[D]ownload")) << line.text << read_file(board.dir / "door.out");
      ASSERT_TRUE(line.wait_for(" : ")) << line.text;
      EXPECT_EQ(line.raw.find('\xFF'), std::string::npos);
      line.send("Q\r");
    }
    EXPECT_EQ(door.wait_exit(20000), c.exit_code);
    EXPECT_NE(read_file(board.dir / "door.out").find(c.message), std::string::npos)
        << read_file(board.dir / "door.out");
  }
}

}  // namespace
}  // namespace download_e2e
