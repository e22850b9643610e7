// The sysop's screen while a transfer program runs: a frame in bright white
// and a yellow-on-blue window that holds the program's standard error however
// much it writes. The caller's protocol menu around it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/reader_board.h"
#include "support/download_prompt.h"

namespace {

using harness::Screen;

constexpr int TOP = 3, LEFT = 8, BOTTOM = 16, RIGHT = 71;
// The door drops what the line sends after a transfer program until it has
// been quiet this long on the clock.
constexpr double QUIET_AFTER_TRANSFER_S = 0.5;

// A transfer program that fills its window and more, then waits for the
// caller before it ends with the exit code it is given.
std::string transfer_script(int exit_code) {
  return "printf 'args:%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >&2\n"
         "i=1\n"
         "while [ $i -le 30 ]; do printf 'block %d of 30 sent\\n' $i >&2; i=$((i+1)); done\n"
         "printf 'a line far too long for the window: %s\\n' "
         "'0123456789012345678901234567890123456789012345678901234567890123456789' >&2\n"
         "printf 'transfer waiting\\r\\n'\n"
         "read answer\n"
         "exit " + std::to_string(exit_code) + "\n";
}

struct DownloadBoard {
  harness::Board board;
  // `program`: the Z protocol's batch file, where not one that fills its
  // window and ends with `exit_code`.
  explicit DownloadBoard(int exit_code, const std::string& program = "") {
    harness::Config config;
    config.publications[0].download_line = "YES";
    harness::DoorSys drop;
    drop.port = 2;
    drop.dte = "19200";
    drop.baud = 9600;
    drop.ansi = false;
    harness::Toc toc;
    toc.download_file = "ISSUE1.ZIP";
    toc.articles = {{"ART1.TXT", "The first article", "Text.\r\n"}};
    harness::write_reader_board(board, toc, drop, config);
    board.write_file("PUB1/ISSUE1.ZIP", "PK not really a zip");
    board.write_file("PROTO.DAT", "X  XMODEM, for the test\r\nZ  ZMODEM, for the test\r\n");
    board.write_file("PROTO", "Protocols: X or Z\r\n");
    board.write_file("TH-SZ.BAT", program.empty() ? transfer_script(exit_code) : program);
  }
};

harness::SessionOptions on_com2() {
  harness::SessionOptions o;
  o.com = 2;
  return o;
}

bool framed(const Screen& s) { return s.ch(TOP, LEFT) == 0xDA && s.ch(BOTTOM, RIGHT) == 0xD9; }

TEST(DownloadWindow, ProgramOutputStaysInTheFramedWindowAndTheScreenComesBack) {
  DownloadBoard b(0);
  harness::Session door(b.board, on_com2());
  ASSERT_TRUE(door.expect("[D]ownload"));
  ASSERT_TRUE(testing_steps::to_download_prompt(door, "[60 mins ] X, Z, or [Enter] to abort: "));
  door.send("Z\r");
  ASSERT_TRUE(door.expect("Please begin your file download now\r\n"));
  ASSERT_TRUE(door.expect("transfer waiting\r\n"));
  ASSERT_TRUE(door.wait_screen(
      [](const Screen& s) { return framed(s) && s.contains("a line far too long"); }, "the window full"));
  Screen during = door.screen();

  // The frame, bright white on black.
  EXPECT_EQ(during.ch(TOP, RIGHT), 0xBF);
  EXPECT_EQ(during.ch(BOTTOM, LEFT), 0xC0);
  for (int c = LEFT + 1; c < RIGHT; ++c) {
    EXPECT_EQ(during.ch(TOP, c), 0xC4) << c;
    EXPECT_EQ(during.ch(BOTTOM, c), 0xC4) << c;
  }
  for (int r = TOP + 1; r < BOTTOM; ++r) {
    EXPECT_EQ(during.ch(r, LEFT), 0xB3) << r;
    EXPECT_EQ(during.ch(r, RIGHT), 0xB3) << r;
  }
  for (int r = TOP; r <= BOTTOM; ++r) {
    EXPECT_EQ(during.attr(r, LEFT), 0x0F) << r;
    EXPECT_EQ(during.attr(r, RIGHT), 0x0F) << r;
  }
  // Inside, everything is yellow on blue, and the output has scrolled: the
  // last lines are there, the first ones gone.
  for (int r = TOP + 1; r < BOTTOM; ++r)
    for (int c = LEFT + 1; c < RIGHT; ++c) ASSERT_EQ(during.attr(r, c), 0x1E) << r << "," << c << "\n" << during.dump();
  EXPECT_GE(during.find_row("block 30 of 30 sent"), TOP + 1) << during.dump();
  EXPECT_LT(during.find_row("block 30 of 30 sent"), BOTTOM);
  EXPECT_EQ(during.find_row("block 1 of 30 sent"), -1) << during.dump();
  // Every line starts at the window's left edge; the long one wraps inside.
  int row = during.find_row("block 30 of 30 sent");
  EXPECT_EQ(during.row_text(row).substr(LEFT + 1, 19), "block 30 of 30 sent");
  int long_row = during.find_row("a line far too long");
  ASSERT_GT(long_row, 0);
  EXPECT_EQ(during.row_text(long_row).substr(LEFT + 1, 19), "a line far too long");
  // 62 characters to a window row: the rest of the long line on the next.
  std::string long_line = "a line far too long for the window: " + std::string("0123456789012345678901234567890123456789012345678901234567890123456789");
  EXPECT_EQ(during.row_text(long_row + 1).substr(LEFT + 1, 10), long_line.substr(62, 10)) << during.dump();
  // Nothing outside the frame was touched.
  for (int r = 0; r < 23; ++r) {
    for (int c = 0; c < 80; ++c) {
      bool outside = r < TOP || r > BOTTOM || c < LEFT || c > RIGHT;
      bool message = r == 0 && c < 35;
      if (outside && !message) {
        ASSERT_EQ(during.ch(r, c), ' ') << r << "," << c << "\n" << during.dump();
      }
    }
  }
  EXPECT_EQ(during.line(0), "Please begin your file download now");

  door.send("\n");  // the program ends
  ASSERT_TRUE(door.expect("Download completed successfully.\r\n"));
  ASSERT_TRUE(door.advance_clock(QUIET_AFTER_TRANSFER_S));
  ASSERT_TRUE(door.expect("[D]ownload"));
  ASSERT_TRUE(door.wait_screen([](const Screen& s) { return !framed(s) && s.contains("[D]ownload"); },
                               "the menu again"));
  harness::quit_door(door);
}

// The text of the window's rows, inside the frame, one after the other.
std::string window_text(const Screen& s) {
  std::string all;
  for (int r = TOP + 1; r < BOTTOM; ++r) all += s.row_text(r).substr(LEFT + 1, RIGHT - LEFT - 1);
  return all;
}

// Transfer programs that end well, each in a session of its own: what the
// program was given shows in its window, and the article menu comes back
// once the line has been quiet.
struct Transfer {
  const char* name;
  const char* program;  // TH-SZ.BAT
  const char* sent;     // the caller's choice, and what its terminal sends with it
  const char* program_said;
  std::string (*window)(harness::Board& board);
  const char* answer;  // what lets the program end, where it waits
};

const Transfer TRANSFERS[] = {
    // COM2, port rate 19200, the file as a host path, connection rate 9600.
    {.name = "the port, the rates and the host path as separate words",
     .program = "printf 'args:%s|%s|%s|%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" >&2\n"
                "printf 'transfer waiting\\r\\n'\nread answer\nexit 0\n",
     .sent = "Z\r", .program_said = "transfer waiting\r\n",
     .window = [](harness::Board& board) { return "args:2|19200|" + board.path("PUB1/ISSUE1.ZIP") + "|9600"; },
     .answer = "\n"},
    // The caller's terminal starts its side before the door has said a word:
    // what it sent ahead is the program's, what comes after the door's.
    {.name = "what the caller sent ahead",
     .program = "read line\nprintf 'got:%s\\n' \"$line\" >&2\nprintf 'done\\r\\n'\nsleep 0.2\nexit 0\n",
     .sent = "Z\rHELLO\n", .program_said = "done\r\n",
     .window = [](harness::Board&) { return std::string("got:HELLO"); }, .answer = ""},
};

TEST(DownloadWindow, AProgramGetsWhatItIsGivenAndTheMenuComesBack) {
  for (const Transfer& t : TRANSFERS) {
    SCOPED_TRACE(t.name);
    DownloadBoard b(0, t.program);
    // Names like the numbers in the door's folder change nothing: a node
    // folder, a stray file.
    b.board.write_file("2/NODE.CFG", "");
    b.board.write_file("19200", "");
    harness::Session door(b.board, on_com2());
    ASSERT_TRUE(testing_steps::to_download_prompt(door, "to abort: "));
    door.send(t.sent);
    ASSERT_TRUE(door.expect(t.program_said));
    std::string shown = t.window(b.board);
    ASSERT_TRUE(door.wait_screen(
        [&](const Screen& s) { return window_text(s).find(shown) != std::string::npos; }, shown));
    if (*t.answer) door.send(t.answer);
    ASSERT_TRUE(door.expect("Download completed successfully.\r\n"));
    ASSERT_TRUE(door.advance_clock(QUIET_AFTER_TRANSFER_S));
    ASSERT_TRUE(door.expect(" : "));
    harness::quit_door(door);
  }
}

// From the article menu through a transfer with Z that fails, having waited
// `waited` seconds at the protocol menu's `prompt`.
void fail_a_transfer(harness::Session& door, const std::string& prompt, double waited = 0) {
  ASSERT_TRUE(testing_steps::to_download_prompt(door, prompt));
  if (waited > 0) {
    ASSERT_TRUE(door.advance_clock(waited));
  }
  door.send("Z\r");
  ASSERT_TRUE(door.expect("transfer waiting\r\n"));
  door.send("\n");
  ASSERT_TRUE(door.expect("Download not completed.\r\n"));
}

TEST(DownloadWindow, FailedTransferShowsTheProtocolMenuAgainWithTheSameMinutes) {
  DownloadBoard b(1);
  harness::Session door(b.board, on_com2());
  // Two minutes at the prompt.
  ASSERT_NO_FATAL_FAILURE(fail_a_transfer(door, "[60 mins ] X, Z, or [Enter] to abort: ", 130));
  ASSERT_TRUE(door.advance_clock(QUIET_AFTER_TRANSFER_S));
  ASSERT_TRUE(door.expect("Protocols: X or Z"));
  ASSERT_TRUE(door.expect("[60 mins ] X, Z, or [Enter] to abort: "));
  // A key that is not listed shows the menu again; Enter leaves.
  door.send("Q\r");
  ASSERT_TRUE(door.expect("to abort: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("[D]ownload"));
  harness::quit_door(door);
}

// A caller's end that keeps sending after a failed transfer (a receiver that
// goes on asking for blocks, a line full of noise) gets the protocol menu
// back all the same: the drop ends after its longest time, which passes on
// the door's clock as in real time.
TEST(DownloadWindow, ProtocolMenuComesBackWhileTheCallerKeepsSending) {
  DownloadBoard b(1);
  harness::Session door(b.board, on_com2());
  ASSERT_NO_FATAL_FAILURE(fail_a_transfer(door, "to abort: "));
  // The noise flows before the clock may move, and goes on until the menu is
  // back (or the clock has stood still for five seconds of real time).
  std::atomic<bool> stop{false};
  std::atomic<int> chunks{0};
  std::thread noise([&] {
    const std::string chunk(4096, '\x15');  // NAK: send the block again
    while (!stop && door.unread().find("Protocols: X or Z") == std::string::npos) {
      door.send(chunk);
      ++chunks;
    }
  });
  while (chunks < 16) std::this_thread::yield();
  bool moved = door.advance_clock(3, 5000);
  stop = true;
  noise.join();
  ASSERT_TRUE(moved);
  ASSERT_TRUE(door.expect("Protocols: X or Z"));
  ASSERT_TRUE(door.expect("to abort: "));
  // The receiver's requests are no choice at the prompt: Enter leaves it.
  door.send("\r");
  ASSERT_TRUE(door.expect("[D]ownload"));
  harness::quit_door(door);
}

// What the sysop's board lacks, found once the caller has chosen: the caller
// is told, runs nothing and goes back to the article menu. Each case spoils
// the board while the menu is up.
struct Missing {
  const char* name;
  void (*spoil)(harness::Board& board);
  const char* key;  // the protocol chosen; none where the menu never comes
  const char* said;
  bool said_as_text = false;  // the text between colours
};

void three_protocols(harness::Board& board) {
  board.write_file("PROTO.DAT", "X  XMODEM\r\nZ  ZMODEM\r\n/  a key that would leave the directory\r\n");
  // A batch file named by the prefix alone runs for no key.
  board.write_file("TH-S.BAT", "echo ran >&2; exit 0\n");
}

const Missing MISSING[] = {
    {.name = "the protocol's batch file", .spoil = three_protocols, .key = "X",
     .said = "Unable to find TH-SX.BAT.  Please notify Sysop."},
    {.name = "a key that would leave the directory", .spoil = three_protocols, .key = "/",
     .said = "Unable to find TH-S/.BAT.  Please notify Sysop."},
    {.name = "the file to send",
     .spoil = [](harness::Board& board) { std::remove(board.path("PUB1/ISSUE1.ZIP").c_str()); },
     .key = "Z", .said = "Unable to find PUB1\\ISSUE1.ZIP.  Please notify Sysop.", .said_as_text = true},
    {.name = "PROTO.DAT", .spoil = [](harness::Board& board) { std::remove(board.path("PROTO.DAT").c_str()); },
     .key = nullptr, .said = "Unable to find PROTO.DAT.  Please notify sysop."},
};

TEST(DownloadWindow, WhatTheBoardLacksIsReportedAndNothingRuns) {
  for (const Missing& m : MISSING) {
    SCOPED_TRACE(m.name);
    DownloadBoard b(0);
    harness::Session door(b.board, on_com2());
    ASSERT_TRUE(door.expect("[D]ownload"));
    ASSERT_TRUE(door.expect(" : "));
    m.spoil(b.board);
    door.send("D\r");
    if (m.key) {
      ASSERT_TRUE(door.expect("to abort: "));
      door.send(std::string(m.key) + "\r");
    }
    ASSERT_TRUE(m.said_as_text ? door.expect_text(m.said) : door.expect(m.said));
    ASSERT_TRUE(door.expect("Press [Any Key]"));
    door.send(" ");
    ASSERT_TRUE(door.expect("[D]ownload"));
    EXPECT_EQ(door.received().find("Please begin"), std::string::npos);
    harness::quit_door(door);
  }
}

TEST(DownloadMenu, ProtocolListKeysFirstCharactersOfAtMost36Pieces) {
  DownloadBoard b(0);
  std::string dat;
  const std::string keys = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd";  // 40 lines
  for (char k : keys) dat += std::string(1, k) + "  a protocol\r\n";
  b.board.write_file("PROTO.DAT", dat);
  harness::Session door(b.board, on_com2());
  ASSERT_TRUE(door.expect(" : "));
  door.send("D\r");
  std::string offered;
  for (char k : keys.substr(0, 36)) offered += std::string(1, k) + ", ";
  ASSERT_TRUE(door.expect("] " + offered + "or [Enter] to abort: "));
  door.send("\r");
  ASSERT_TRUE(door.expect("[D]ownload"));
  ASSERT_TRUE(door.expect(" : "));

  // A line of 79 characters leaves its line end as a piece of its own, and
  // a lower-case key is offered but never matches what the caller types.
  b.board.write_file("PROTO.DAT", "Z" + std::string(78, '-') + "\r\nx  lower case\r\n");
  door.send("D\r");
  ASSERT_TRUE(door.expect("] Z, \n, x, or [Enter] to abort: "));
  door.send("x\r");
  ASSERT_TRUE(door.expect("] Z, \n, x, or [Enter] to abort: "));
  EXPECT_EQ(door.received().find("Unable to find TH-S"), std::string::npos);
  door.send("\r");
  ASSERT_TRUE(door.expect("[D]ownload"));
  harness::quit_door(door);
}

// A receiver's closing bytes come once its program has ended: none of them
// reaches the menu that follows, however they are spread, until the line has
// been quiet a quarter second; a line that never goes quiet is left after two.
TEST(DownloadWindow, WhatTheCallersEndSendsAfterTheProgramIsDroppedUntilTheLineIsQuiet) {
  const char* quick = "printf 'done\\r\\n'\nexit 0\n";
  auto to_the_programs_end = [](harness::Session& door) {
    ASSERT_TRUE(testing_steps::to_download_prompt(door, "to abort: "));
    door.send("Z\r");
    ASSERT_TRUE(door.expect("Download completed successfully.\r\n"));
  };
  DownloadBoard b(0, quick);
  harness::Session door(b.board, on_com2());
  ASSERT_NO_FATAL_FAILURE(to_the_programs_end(door));
  for (const char* leftover : {"**B0800000000022d\r\x8a", "OO", "**\x18" "B08"}) {
    door.send(leftover);
    ASSERT_TRUE(door.advance_clock(0.2));
  }
  ASSERT_TRUE(door.advance_clock(QUIET_AFTER_TRANSFER_S));
  ASSERT_TRUE(door.expect(" : "));
  EXPECT_EQ(door.unread().find('*'), std::string::npos) << harness::printable(door.unread());
  harness::quit_door(door);

  DownloadBoard flood(0, quick);
  harness::Session again(flood.board, on_com2());
  ASSERT_NO_FATAL_FAILURE(to_the_programs_end(again));
  double ended = again.clock_seconds();
  while (again.unread().find(" : ") == std::string::npos && again.clock_seconds() - ended < 5) {
    again.send("*");
    ASSERT_TRUE(again.advance_clock(0.1));
  }
  EXPECT_LT(again.clock_seconds() - ended, 2.3);
}

}  // namespace
