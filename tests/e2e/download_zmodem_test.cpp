// Downloads through the sysop's transfer programs, end to end: the built door
// on a TCP line, plain and telnet, lrzsz's sz in the demo board's batch file,
// and a caller whose terminal program is lrzsz's rz.
#include "e2e/download_board.h"
#include "support/download_prompt.h"

namespace download_e2e {
namespace {

class Download : public ::testing::TestWithParam<bool> {
 protected:
  bool telnet() const { return GetParam(); }

  // Connects the door to the caller and goes to the protocol prompt.
  void reach_protocol_prompt(Board& board, Caller& caller, std::unique_ptr<Door>& door) {
    door = std::make_unique<Door>(board, std::vector<std::string>{caller.line_setting()});
    ASSERT_TRUE(caller.accept(20000)) << read_file(board.dir / "door.out");
    ASSERT_TRUE(caller.wait_for("[D]ownload")) << caller.received;
    ASSERT_TRUE(testing_steps::to_download_prompt(caller, "or [Enter] to abort: ")) << caller.received;
  }
};

TEST_P(Download, ZmodemDeliversEveryByteAndTheMenuComesBack) {
  Board board(false);
  Caller caller(telnet());
  std::unique_ptr<Door> door;
  reach_protocol_prompt(board, caller, door);
  if (HasFatalFailure()) return;
  // The prompt offers the demo board's keys in file order.
  EXPECT_NE(caller.received.find("Z, X, Y, or [Enter] to abort: "), std::string::npos);

  caller.send("z\r");  // arrives as Z
  ASSERT_TRUE(caller.wait_for("Please begin your file download now\r\n")) << caller.received;
  receive_zmodem_whole(board, caller);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(caller.wait_for(" : "));

  std::string log = read_file(board.dir / "ACTIVITY.LOG");
  EXPECT_NE(log.find("Ann Caller downloaded\r\n\t" + board.download + "\r\n"), std::string::npos) << log;

  // The line is the door's again: the caller's answers reach it.
  caller.send("Q\r");
  EXPECT_TRUE(caller.wait_for("Returning to Test Board.")) << caller.received.substr(caller.mark);
  EXPECT_EQ(door->wait_exit(20000), 0);
}

TEST_P(Download, AbortedTransferIsNotCompletedAndTheProtocolMenuReturns) {
  Board board(false);
  Caller caller(telnet());
  std::unique_ptr<Door> door;
  reach_protocol_prompt(board, caller, door);
  if (HasFatalFailure()) return;

  caller.send("Z\r");
  ASSERT_TRUE(caller.wait_for("Please begin your file download now\r\n")) << caller.received;
  fs::path into = make_receive_dir(board);
  // The caller's terminal dies a quarter of the way in and the caller sends
  // the cancel sequence.
  caller.run_receiver({"rz", "--binary", "--overwrite"}, into, 256 * 1024);

  ASSERT_TRUE(caller.wait_for("Download not completed.", 60000)) << caller.received.substr(caller.mark);
  ASSERT_TRUE(caller.wait_for("or [Enter] to abort: ")) << caller.received.substr(caller.mark);
  // Enter leaves the protocol menu; the download is logged all the same.
  // The dead terminal's last frames and the cancel went to the transfer
  // program: none of it is taken for an answer.
  caller.send("\r");
  ASSERT_EQ(caller.wait_for_either("[D]ownload", "or [Enter] to abort: "), 0) << caller.received.substr(caller.mark);
  EXPECT_NE(read_file(board.dir / "ACTIVITY.LOG").find(" downloaded\r\n\t" + board.download), std::string::npos);
  caller.send("Q\r");
  EXPECT_EQ(door->wait_exit(20000), 0);
}

INSTANTIATE_TEST_SUITE_P(Line, Download, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Telnet" : "Plain"; });

// The demo board's other two batch files, with the receiver each needs.
struct OtherProtocol {
  const char* key;
  std::vector<std::string> receiver;
  bool padded;       // XMODEM fills the last block with Ctrl-Z
  size_t file_size;  // not a whole number of blocks
};

void PrintTo(const OtherProtocol& p, std::ostream* os) { *os << p.key; }

class OtherProtocols : public ::testing::TestWithParam<OtherProtocol> {};

TEST_P(OtherProtocols, DeliverTheFile) {
  Board board(false, false, GetParam().file_size);
  Caller caller(false);
  auto door = std::make_unique<Door>(board, std::vector<std::string>{caller.line_setting()});
  ASSERT_TRUE(caller.accept(20000));
  ASSERT_TRUE(caller.wait_for("[D]ownload"));
  ASSERT_TRUE(testing_steps::to_download_prompt(caller, "or [Enter] to abort: "));
  caller.send(std::string(GetParam().key) + "\r");
  ASSERT_TRUE(caller.wait_for("Please begin your file download now\r\n"));
  fs::path into = make_receive_dir(board);
  EXPECT_EQ(caller.run_receiver(GetParam().receiver, into), 0);
  std::string got = read_file(into / "ISSUE1.BIN");
  if (GetParam().padded) {
    ASSERT_GE(got.size(), board.file_bytes.size());
    EXPECT_EQ(got.find_first_not_of('\x1a', board.file_bytes.size()), std::string::npos);
    got.resize(board.file_bytes.size());
  }
  EXPECT_TRUE(got == board.file_bytes) << "the received file differs";
  ASSERT_TRUE(caller.wait_for("Download completed successfully.")) << caller.received.substr(caller.mark);
  ASSERT_TRUE(caller.wait_for("[D]ownload"));
  caller.send("Q\r");
  EXPECT_EQ(door->wait_exit(20000), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Demo, OtherProtocols,
    ::testing::Values(OtherProtocol{"X", {"rz", "--xmodem", "--binary", "--overwrite", "ISSUE1.BIN"}, true, 30000},
                      OtherProtocol{"Y", {"rz", "--ymodem", "--binary", "--overwrite"}, false, 100000}),
    [](const auto& info) { return std::string(info.param.key[0] == 'X' ? "Xmodem" : "Ymodem"); });

}  // namespace
}  // namespace download_e2e
