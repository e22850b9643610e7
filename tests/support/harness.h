// Whole-session tests: the door runs in a child process on a fixture board,
// and the test plays the caller, the sysop's keyboard and the clock.
//
//   harness::Board board;                        // a temporary board directory
//   board.write_config({});                      // TOMEHALL.CFG, head and publications
//   board.write_door_sys({.ansi = false});       // DOOR.SYS of a remote caller on COM1
//   harness::Session door(board);                // starts build/tomehall TOMEHALL.CFG
//   ASSERT_TRUE(door.expect("Press ["));         // the caller has received this
//   door.send("x");                              // ...now the caller types x
//   door.press(harness::KEY_F10);                // the local keyboard presses F10
//   ASSERT_TRUE(door.advance_clock(241.0));      // let 241 seconds pass at the prompt
//   EXPECT_EQ(door.wait_exit(), 0);              // the exit code the board sees
//   EXPECT_EQ(door.received_text(), "...");      // everything received, ANSI stripped
//
// Board: a temporary directory, removed afterwards (set TOMEHALL_KEEP_TEST_DIRS
// to keep it). It is the door's current directory. write_config, write_door_sys,
// write_toc and write_file lay it out; read_file and exists look at it afterwards.
//
// Session: the door in a child process (TOMEHALL_BINARY, or the session driver,
// or any program) with
//   - the caller's line on COM1 (TOMEHALL_COM1=fd:N, one end of a socketpair);
//     no line when SessionOptions::com is 0 (a local session);
//   - the scripted console (TOMEHALL_CONSOLE=script:...): local keys in, the
//     screen out (read it with screen(), wait for it with wait_screen()), every
//     screen it showed (screens()), and the speaker's tones (tones());
//   - the virtual clock (TOMEHALL_CLOCK=virtual:FILE), held at its start: it
//     only moves when the test lets it (advance_clock, advance_clock_to), and
//     then only while the door waits, so four minutes of silence take no real
//     time. release_clock() lets it run free; wait_exit() releases it too.
//   - TZ=UTC, the chosen local date and time (SessionOptions::start_local), and
//     the door's standard output and error captured (standard_output()).
// Every wait is bounded in real time (10 s by default) and, when it fails, adds a
// test failure that shows what was received so far (or the screen) and returns
// false, so a test can write ASSERT_TRUE(door.expect(...)).
//
// The session driver (session_driver()) is a test program that opens a session
// exactly as the door does and then runs the session-layer operations named on
// its command line; see tests/driver/session_driver.cpp for its commands.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/bios_keys.h"

namespace harness {

// ---- Paths ------------------------------------------------------------------

std::string door_binary();     // build/tomehall
std::string session_driver();  // the session driver program

// ---- The fixture board -----------------------------------------------------------

// DOOR.SYS: the fields the door reads, with plausible values for the rest.
struct DoorSys {
  int port = 1;                       // line 1: COMn:, 0 for a local session
  unsigned baud = 38400;              // line 2
  int node = 1;                       // line 4
  std::string dte = "38400";          // line 5: a rate, "N" or "Y"
  bool page_bell = false;             // line 8
  std::string user_name = "Ada Lovelace";
  std::string city = "London, UK";
  std::string home_phone = "555-0101";
  std::string data_phone = "555-0102";
  std::string password = "ENGINE";
  int security = 50;                  // line 15
  long times_on = 12;                 // line 16
  std::string last_call = "07/03/92"; // line 17
  int minutes = 60;                   // line 19: minutes left at start
  bool ansi = true;                   // line 20: "GR" or "NG"
  int screen_length = 24;             // line 21
  std::string expiration = "12/31/99";// line 25
  long uploads = 3;                   // line 28
  long downloads = 7;                 // line 29
  std::string sysop_name = "Sam Sysop";  // line 35
  int default_colour = 14;            // line 41
  int lines = 52;                     // how many lines the file has (35 to 52)

  std::string text() const;           // the file's contents, CR LF lines
};

struct Publication {
  std::string name = "The Test Quarterly";
  std::string directory = "PUB1";     // relative to the board
  std::string download_line = "NO";
  std::string access_line;            // empty: everybody, no activity log
};

// The configuration file named on the door's command line.
struct Config {
  std::string drop_dir = ".";         // line 1: the directory of DOOR.SYS
  std::string bbs_name = "Tome Hall Test BBS";
  int irq = 4;
  std::string base_address = "3F8";
  std::string welcome;                // line 8: the welcome screen ("" names none)
  std::string closing;                // line 9: the closing screen
  std::vector<Publication> publications = {Publication{}};
  std::string publication_file;       // when set, line 10 is "@" and this name

  std::string text() const;
};

struct Article {
  std::string file;                   // relative to the publication directory
  std::string title;
  std::string text;                   // the file's contents ("" writes none)
};

struct Toc {
  std::string download_file = "ISSUE1.ZIP";
  std::string intro;                  // line 2
  std::string title = "The Test Quarterly";
  std::string subtitle = "Issue One";
  std::vector<Article> articles;
};

class Board {
 public:
  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& dir() const { return dir_; }        // the board (current directory)
  const std::string& control_dir() const { return control_; }  // harness files, outside it
  std::string path(const std::string& relative) const;

  void write_file(const std::string& relative, const std::string& bytes);  // makes directories
  std::string read_file(const std::string& relative) const;                // "" when missing
  bool exists(const std::string& relative) const;
  std::vector<std::string> list(const std::string& relative = ".") const;  // sorted names

  // TOMEHALL.CFG (or `name`); DOOR.SYS into config.drop_dir (or `dir`).
  void write_config(const Config& config, const std::string& name = "TOMEHALL.CFG");
  void write_door_sys(const DoorSys& drop, const std::string& dir = ".");
  // TOMEHALL.TOC into `directory` and the articles that have text.
  void write_toc(const std::string& directory, const Toc& toc);

 private:
  std::string root_, dir_, control_;
};

// ---- Keys of the local keyboard, as BIOS words (scan code << 8 | ASCII) -------------

using namespace bios_keys;

// ---- The screen ------------------------------------------------------------------

struct Screen {
  static constexpr int ROWS = 25, COLUMNS = 80;
  uint8_t cells[ROWS * COLUMNS * 2] = {};
  int cursor_row = 0, cursor_column = 0;
  bool cursor_visible = false;
  bool blink = true;                   // false: bit 7 is a bright background (iCE colours)
  uint32_t sequence = 0;               // frames written before this one, plus one

  uint8_t ch(int row, int column) const { return cells[(row * COLUMNS + column) * 2]; }
  uint8_t attr(int row, int column) const { return cells[(row * COLUMNS + column) * 2 + 1]; }
  std::string row_text(int row) const;                 // 80 characters (code page 437 bytes)
  std::string line(int row) const;                     // row_text without trailing blanks
  bool contains(const std::string& text) const;        // on any one row
  int find_row(const std::string& text) const;         // first row holding text, or -1
  // Every row as text, with the attribute runs of rows that hold more than
  // one attribute, and the cursor: what a failure message shows.
  std::string dump() const;
};

// ---- Bytes ------------------------------------------------------------------------

// Removes ESC [ ... final sequences and two-byte ESC sequences.
std::string strip_ansi(const std::string& bytes);
// Bytes made readable: printable ASCII as is, the rest as \r, \n, \e, \xNN.
std::string printable(const std::string& bytes);

// ---- A session ------------------------------------------------------------------------

struct SessionOptions {
  std::string program;                 // "" runs door_binary()
  std::vector<std::string> args = {"TOMEHALL.CFG"};  // the command line after the program
  int com = 1;                         // COM port that gets the caller's line; 0: none
  std::string line_options;            // after the line's fd:N setting, such as ",utf8"
  // Local wall time of the session's start, as "YYYY-MM-DD HH:MM:SS".
  std::string start_local = "1992-07-04 12:00:00";
  // Virtual seconds on the clock at the start (held there until a test moves it).
  // Half a second keeps the door's whole-second clock away from a boundary.
  double start_seconds = 0.5;
  int timeout_ms = 10000;              // default bound of every wait
  std::vector<std::pair<std::string, std::string>> env;  // extra environment
};

// Options that run the session driver with these commands on a board whose
// configuration file is TOMEHALL.CFG; com 0 for a local session.
SessionOptions driver_options(const std::vector<std::string>& commands, int com = 1);

class Session {
 public:
  explicit Session(Board& board, SessionOptions options = {});
  ~Session();  // kills the door when it still runs
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // -- the caller
  // Waits until the caller has received `text` after what earlier expects
  // matched, and moves past it. expect_text matches the ANSI-stripped bytes.
  bool expect(const std::string& text, int timeout_ms = -1);
  bool expect_text(const std::string& text, int timeout_ms = -1);
  void send(const std::string& bytes);
  void hang_up();                       // the caller's end closes: carrier lost
  std::string received() const;         // every byte received so far
  std::string received_text() const;    // the same, ANSI stripped
  // Bytes received after the last expect matched.
  std::string unread() const;

  // -- the local keyboard
  void press(uint16_t bios_word);
  // Several keys in one write: the door finds them all waiting at once.
  void press_together(std::initializer_list<uint16_t> bios_words);
  void type_local(const std::string& text);  // character keys

  // -- the local screen
  Screen screen() const;                // the screen as last presented
  bool wait_screen(const std::function<bool(const Screen&)>& done, const std::string& what,
                   int timeout_ms = -1);
  bool wait_screen_text(const std::string& text, int timeout_ms = -1);  // on any row
  std::vector<Screen> screens() const;  // every screen presented, in order
  std::vector<std::pair<int, int>> tones() const;  // (hertz, milliseconds)

  // -- the clock (virtual seconds since the clock file started at 0)
  double clock_seconds() const;
  // Lets the clock run up to `seconds` and waits until the door's idle waits
  // have brought it there (or the door has ended). Holds it there.
  bool advance_clock_to(double seconds, int timeout_ms = -1);
  bool advance_clock(double seconds, int timeout_ms = -1) {
    return advance_clock_to(clock_seconds() + seconds, timeout_ms);
  }
  void release_clock();                 // runs free from now on

  // -- the end
  bool running();
  // Waits for the door to end (releasing the clock first) and returns its
  // exit code (128 + signal when killed); -1 and a failure on timeout.
  int wait_exit(int timeout_ms = -1);
  std::string standard_output() const;  // what the door wrote to stdout and stderr
  pid_t pid() const { return pid_; }

 private:
  struct ClockFile;
  void reader_loop();
  bool wait_received(const std::string& text, bool stripped, int timeout_ms);
  bool reap(int timeout_ms);
  int timeout(int ms) const { return ms < 0 ? options_.timeout_ms : ms; }
  std::string describe() const;

  Board& board_;
  SessionOptions options_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int exit_code_ = -1;
  int caller_fd_ = -1, keys_fd_ = -1, wake_fd_[2] = {-1, -1};
  ClockFile* clock_ = nullptr;
  std::string screen_path_, history_path_, tones_path_, output_path_, clock_path_;

  mutable std::mutex mutex_;
  std::condition_variable received_cv_;
  std::string received_;
  bool line_closed_ = false;
  size_t mark_raw_ = 0, mark_text_ = 0;
  std::thread reader_;
};

}  // namespace harness
