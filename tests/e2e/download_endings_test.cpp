// A download that does not end well, end to end: the built door on a TCP
// line, plain and telnet, the board's signal during the transfer, and a
// caller who stops reading and drops while a program streams without end.
// Each ends the door, and nothing the door started is left running.
#include <dirent.h>

#include "e2e/download_board.h"
#include "support/download_prompt.h"

namespace download_e2e {
namespace {

// The processes of a group that still run (the ended ones may wait for
// their parent to take them).
std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = read_file(fs::path("/proc") / e->d_name / "stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int parent = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d", &state, &parent, &pgrp) != 3) continue;
    if (pgrp == group && state != 'Z' && state != 'X') found.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return found;
}

// The batch file notes its process (the leader of the program's group),
// runs `command`, which starts a program of its own, and notes when it goes
// on after that program.
void write_batch(const Board& board, const std::string& command) {
  write_file(board.dir / "TH-SZ.BAT", "echo $$ > " + (board.dir / "program.pid").string() + "\n" + command +
                                          "\necho after > " + (board.dir / "after").string() + "\n");
}

// The program's group, once the batch file has noted it; -1 if it never did.
pid_t program_group(const Board& board) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    std::string s = read_file(board.dir / "program.pid");
    if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
    usleep(10000);
  }
  return -1;
}

void start_download(const Board& board, Caller& caller, std::unique_ptr<Door>& door) {
  door = std::make_unique<Door>(board, std::vector<std::string>{caller.line_setting()});
  ASSERT_TRUE(caller.accept(20000)) << read_file(board.dir / "door.out");
  ASSERT_TRUE(caller.wait_for("[D]ownload")) << caller.received;
  ASSERT_TRUE(testing_steps::to_download_prompt(caller, "or [Enter] to abort: ")) << caller.received;
  caller.send("Z\r");
  ASSERT_TRUE(caller.wait_for("Please begin your file download now\r\n")) << caller.received;
}

struct SignalCase {
  int signal;
  bool telnet;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << strsignal(c.signal) << (c.telnet ? " telnet" : ""); }

class SignalDuringDownload : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalDuringDownload, EndsTheDoorWith157AndLeavesNoProcessBehind) {
  Board board(false);
  // sz waits for a receiver that never starts: the transfer is under way.
  write_batch(board, "sz --binary \"$3\"");
  Caller caller(GetParam().telnet);
  std::unique_ptr<Door> door;
  start_download(board, caller, door);
  if (HasFatalFailure()) return;
  pid_t group = program_group(board);
  ASSERT_GT(group, 0) << read_file(board.dir / "door.out");
  // The program runs in a group of its own, not in the door's.
  EXPECT_EQ(getpgid(group), group);
  EXPECT_NE(getpgid(door->pid), group);
  ASSERT_TRUE(caller.pump(200));  // sz is on its way

  ASSERT_EQ(kill(door->pid, GetParam().signal), 0);
  EXPECT_EQ(door->wait_exit(30000), 157) << read_file(board.dir / "door.out");
  EXPECT_EQ(running_in_group(group), std::vector<pid_t>{});
  EXPECT_FALSE(fs::exists(board.dir / "after")) << "the batch file went on without the door";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringDownload,
                         ::testing::Values(SignalCase{SIGHUP, false}, SignalCase{SIGTERM, false},
                                           SignalCase{SIGHUP, true}, SignalCase{SIGTERM, true}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal)) + (info.param.telnet ? "_Telnet" : "_Plain");
                         });

class StreamingProgram : public ::testing::TestWithParam<bool> {};

// The caller's terminal stops reading in the middle of a download and the
// caller then drops; the program never stops writing.
TEST_P(StreamingProgram, ACallerWhoStopsReadingAndDropsEndsTheDoorWith157) {
  Board board(false);
  write_batch(board, "head -c 200000000 /dev/zero");
  Caller caller(GetParam());
  std::unique_ptr<Door> door;
  start_download(board, caller, door);
  if (HasFatalFailure()) return;
  pid_t group = program_group(board);
  ASSERT_GT(group, 0) << read_file(board.dir / "door.out");
  // A little is read, then nothing: every buffer on the way fills.
  for (int i = 0; i < 10; ++i) caller.pump(20);
  usleep(500000);
  // Unread bytes in hand: the connection ends with a reset.
  ::close(caller.conn);
  caller.conn = -1;

  EXPECT_EQ(door->wait_exit(30000), 157) << read_file(board.dir / "door.out");
  EXPECT_EQ(running_in_group(group), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Line, StreamingProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Telnet" : "Plain"; });

}  // namespace
}  // namespace download_e2e
