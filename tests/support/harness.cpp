// The whole-session harness: a fixture board, the door in a child process,
// the caller's socket, the scripted console and the virtual clock.
#include "support/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/os/clock.h"
#include "host/console/console_script.h"

// POSIX leaves this declaration to the program. Session copies the list and filters it for the
// child.
extern char** environ;

namespace fs = std::filesystem;

namespace harness {

std::string door_binary() { return TOMEHALL_HARNESS_BINARY; }
std::string session_driver() { return TOMEHALL_HARNESS_DRIVER; }

namespace {

using Clock = std::chrono::steady_clock;

// Descriptor numbers the door gets for the caller's line and the keys.
constexpr int CHILD_LINE_FD = 100;
// Both numbers must lie above the descriptors the test program holds: dup2 closes whatever already
// has the target number, and the child still needs the ones it moves later.
constexpr int CHILD_KEYS_FD = 101;
// How much of the received bytes a failure message shows.
constexpr size_t SHOWN_BYTES = 3000;

// The last line is ended with CR LF too; an empty list gives an empty string.
std::string crlf_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// Reads the time as if it were UTC, which agrees with the TZ=UTC the child is given. "1970-01-02
// 00:00:00" gives 86,400,000,000 microseconds. Text in another form fails the test and counts as
// 0.
int64_t local_epoch_us(const std::string& when) {
  std::tm t{};
  if (std::sscanf(when.c_str(), "%d-%d-%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6) {
    ADD_FAILURE() << "start_local '" << when << "' is not YYYY-MM-DD HH:MM:SS";
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return int64_t(timegm(&t)) * 1'000'000;
}

// The clock's fields lie in memory shared with the door's process, where no mutex reaches. Acquire
// here and release in store() keep the compiler from caching a value across a polling loop and
// order what was written before it.
int64_t load(const int64_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
void store(int64_t& field, int64_t v) { __atomic_store_n(&field, v, __ATOMIC_RELEASE); }

// False, with *out untouched, when the file cannot be opened. An empty file is a success and gives
// an empty string.
bool read_whole(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// A wrong magic leaves *s as it was, so a caller that passes a fresh Screen keeps the defaults.
// The assertion stops the build if the two cell layouts drift apart in size, since the cells are
// copied as plain bytes.
bool frame_to_screen(const host::ScriptScreenFrame& f, Screen* s) {
  if (std::memcmp(f.magic, host::SCRIPT_SCREEN_MAGIC, sizeof f.magic) != 0) return false;
  static_assert(sizeof f.cells == sizeof s->cells);
  std::memcpy(s->cells, f.cells, sizeof s->cells);
  s->cursor_row = f.cursor_row;
  s->cursor_column = f.cursor_column;
  s->cursor_visible = f.cursor_visible != 0;
  s->blink = f.blink != 0;
  s->sequence = f.sequence;
  return true;
}

// A failure is recorded in the test and -1 returned; nothing is ended, so the result has to be
// tested before use. Close-on-exec keeps the descriptor out of the door unless the child moves it
// on purpose.
int open_or_die(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
  if (fd < 0) ADD_FAILURE() << "cannot open " << path << ": " << std::strerror(errno);
  return fd;
}

// Moves fd to number `to` in the child, clearing close-on-exec.
void child_move_fd(int fd, int to) {
  // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
  // cleared by hand. In the other case the copy starts without the flag and the original closes at
  // exec.
  if (fd == to) {
    fcntl(fd, F_SETFD, 0);
  } else {
    dup2(fd, to);
  }
}

}  // namespace

// ---- DoorSys, Config -------------------------------------------------------------

std::string DoorSys::text() const {
  std::vector<std::string> l = {
      "COM" + std::to_string(port) + ":",          // 1
      std::to_string(baud),                         // 2
      "8",                                          // 3 data bits
      std::to_string(node),                         // 4
      dte,                                          // 5
      "Y",                                          // 6 screen display
      "N",                                          // 7 printer
      page_bell ? "Y" : "N",                        // 8
      "Y",                                          // 9 caller alarm
      user_name,                                    // 10
      city,                                         // 11
      home_phone,                                   // 12
      data_phone,                                   // 13
      password,                                     // 14
      std::to_string(security),                     // 15
      std::to_string(times_on),                     // 16
      last_call,                                    // 17
      std::to_string(minutes * 60),                 // 18 seconds left
      std::to_string(minutes),                      // 19
      ansi ? "GR" : "NG",                           // 20
      std::to_string(screen_length),                // 21
      "N",                                          // 22 expert mode
      "1,2,3,4",                                    // 23 conferences
      "1",                                          // 24 conference exited from
      expiration,                                   // 25
      "17",                                         // 26 user record number
      "Z",                                          // 27 default protocol
      std::to_string(uploads),                      // 28
      std::to_string(downloads),                    // 29
      "0",                                          // 30 kilobytes today
      "9999",                                       // 31 daily kilobyte limit
      "12/10/15",                                   // 32 birthday
      "C:\\BBS\\MAIN",                              // 33
      "C:\\BBS\\GEN",                               // 34
      sysop_name,                                   // 35
      "Countess",                                   // 36 alias
      "02:30",                                      // 37 event time
      "Y",                                          // 38 error correcting connection
      "N",                                          // 39 ANSI in the node's records
      "Y",                                          // 40 record locking
      std::to_string(default_colour),               // 41
      "0",                                          // 42 time credits
      "07/01/92",                                   // 43 last new files scan
      "11:58",                                      // 44 time of this call
      "19:02",                                      // 45 time of last call
      "99",                                         // 46 files a day
      "0",                                          // 47 files today
      "120",                                        // 48 kilobytes uploaded
      "345",                                        // 49 kilobytes downloaded
      "Analytical",                                 // 50 comment
      "3",                                          // 51 doors opened
      "28",                                         // 52 messages left
  };
  l.resize(size_t(std::clamp(lines, 1, 52)));
  return crlf_lines(l);
}

std::string Config::text() const {
  // Nine fixed lines come first and the publications after them, so two publications written in
  // place make 9 + 2 * 4 = 17 lines.
  std::vector<std::string> l = {drop_dir, bbs_name, std::to_string(irq), base_address,
                                "Tome Hall configuration", "(unused)", "(unused)", welcome, closing};
  // With a publication file named, a single "@name" line takes the place of the groups, and
  // write_config puts the groups in that file.
  if (!publication_file.empty()) {
    l.push_back("@" + publication_file);
  } else {
    for (const Publication& p : publications) {
      l.push_back(p.name);
      l.push_back(p.directory);
      l.push_back(p.download_line);
      l.push_back(p.access_line);
    }
  }
  return crlf_lines(l);
}

// ---- Board --------------------------------------------------------------------------

Board::Board() {
  std::string tmpl = (fs::temp_directory_path() / "tomehall-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkdtemp writes the chosen name over the X's, hence the writable copy with its own terminator.
  // On failure root_ stays empty, which tells the destructor there is nothing to remove.
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  root_ = buf.data();
  dir_ = root_ + "/board";
  // The harness's own files (clock, screens, output) go beside the board's folder rather than in
  // it, so they do not turn up in list() or among the files the door sees in its working
  // directory.
  control_ = root_ + "/control";
  fs::create_directories(dir_);
  fs::create_directories(control_);
}

Board::~Board() {
  if (root_.empty()) return;
  // The variable's presence is enough, whatever its value, to keep the folder for a look after a
  // failure.
  if (std::getenv("TOMEHALL_KEEP_TEST_DIRS")) {
    std::fprintf(stderr, "board kept in %s\n", root_.c_str());
    return;
  }
  // The overload with an error code is used because an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string Board::path(const std::string& relative) const { return dir_ + "/" + relative; }

void Board::write_file(const std::string& relative, const std::string& bytes) {
  fs::path p = path(relative);
  // Makes the folders on the way, so a test can name a nested file at once. A file already there
  // is replaced whole.
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

std::string Board::read_file(const std::string& relative) const {
  std::string s;
  // The result is not looked at, so a missing file reads as an empty string; exists() tells the
  // two apart.
  read_whole(path(relative), &s);
  return s;
}

bool Board::exists(const std::string& relative) const { return fs::exists(path(relative)); }

std::vector<std::string> Board::list(const std::string& relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception. The sort is
  // needed because directory order is unspecified and tests compare the lists.
  for (const auto& e : fs::directory_iterator(path(relative), ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Board::write_config(const Config& config, const std::string& name) {
  write_file(name, config.text());
  if (!config.publication_file.empty()) {
    std::vector<std::string> l;
    // These four lines must keep the order Config::text uses when it writes the groups in place.
    for (const Publication& p : config.publications) {
      l.push_back(p.name);
      l.push_back(p.directory);
      l.push_back(p.download_line);
      l.push_back(p.access_line);
    }
    write_file(config.publication_file, crlf_lines(l));
  }
}

void Board::write_door_sys(const DoorSys& drop, const std::string& dir) {
  write_file(dir + "/DOOR.SYS", drop.text());
}

void Board::write_toc(const std::string& directory, const Toc& toc) {
  std::vector<std::string> l = {toc.download_file, toc.intro, toc.title, toc.subtitle};
  for (const Article& a : toc.articles) {
    l.push_back(a.file + "   " + a.title);
    // An article without text gets its line in the contents but no file, so a test can list an
    // article that is not there.
    if (!a.text.empty()) write_file(directory + "/" + a.file, a.text);
  }
  write_file(directory + "/TOMEHALL.TOC", crlf_lines(l));
}

// ---- Screen ---------------------------------------------------------------------------

std::string Screen::row_text(int row) const {
  // Always COLUMNS bytes long and untranslated, so a position found in the string is the column on
  // the screen.
  std::string s(COLUMNS, ' ');
  for (int c = 0; c < COLUMNS; ++c) s[size_t(c)] = char(ch(row, c));
  return s;
}

// Zero cells at the end are trimmed like spaces, as both look blank; those inside the line stay.
std::string Screen::line(int row) const {
  std::string s = row_text(row);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

bool Screen::contains(const std::string& text) const { return find_row(text) >= 0; }

// Looks at one row at a time, so text that wraps onto the next row is not found. Rows count from
// 0, the topmost match wins, and -1 means none.
int Screen::find_row(const std::string& text) const {
  for (int r = 0; r < ROWS; ++r)
    if (row_text(r).find(text) != std::string::npos) return r;
  return -1;
}

std::string Screen::dump() const {
  std::string out;
  char buf[64];
  for (int r = 0; r < ROWS; ++r) {
    std::snprintf(buf, sizeof buf, "%2d|", r + 1);
    out += buf;
    std::string t = row_text(r);
    // Line-drawing and control characters become dots, one for one, so the columns stay aligned in
    // any log.
    for (char& c : t)
      if (uint8_t(c) < 0x20 || uint8_t(c) >= 0x7F) c = '.';
    out += t + "|";
    // Attribute runs, when the row is not one attribute throughout.
    bool mixed = false;
    for (int c = 1; c < COLUMNS; ++c) mixed = mixed || attr(r, c) != attr(r, 0);
    if (mixed) {
      int start = 0;
      // Runs one step past the last column so that the final run is printed too; the end is tested
      // first, so attr() is not asked for a column that does not exist. With 80 columns, ten cells
      // of 07 and the rest 1F print as " 1-10:07 11-80:1F".
      for (int c = 1; c <= COLUMNS; ++c) {
        if (c == COLUMNS || attr(r, c) != attr(r, start)) {
          std::snprintf(buf, sizeof buf, " %d-%d:%02X", start + 1, c, attr(r, start));
          out += buf;
          start = c;
        }
      }
    } else {
      std::snprintf(buf, sizeof buf, " %02X", attr(r, 0));
      out += buf;
    }
    out += "\n";
  }
  std::snprintf(buf, sizeof buf, "cursor %d,%d %s (frame %u)\n", cursor_row + 1, cursor_column + 1,
                cursor_visible ? "shown" : "hidden", sequence);
  out += buf;
  return out;
}

// ---- Bytes --------------------------------------------------------------------------------

std::string strip_ansi(const std::string& bytes) {
  // A sequence cut off at the end drops everything from its ESC. The result for a longer buffer
  // therefore only adds to the result for a shorter one, and wait_received depends on that to keep
  // its mark valid between calls.
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\x1b') {
      out += bytes[i];
      continue;
    }
    if (i + 1 >= bytes.size()) break;  // incomplete: the rest comes later
    if (bytes[i + 1] != '[') {
      ++i;  // ESC and one byte
      continue;
    }
    // Skips the parameter and intermediate bytes 0x20 to 0x3F. In ESC "[1;31mHi" j stops at the
    // "m", which ends the sequence, and "Hi" is left.
    size_t j = i + 2;
    while (j < bytes.size() && uint8_t(bytes[j]) >= 0x20 && uint8_t(bytes[j]) <= 0x3F) ++j;
    if (j >= bytes.size()) break;
    // The final byte ends the sequence; anything else ends it and stays.
    if (uint8_t(bytes[j]) >= 0x40 && uint8_t(bytes[j]) <= 0x7E) {
      i = j;
    } else {
      // Steps back one because the loop adds one: after ESC "[1" and a CR, the CR is looked at
      // next and kept.
      i = j - 1;
    }
  }
  return out;
}

std::string printable(const std::string& bytes) {
  std::string out;
  char buf[8];
  for (char c : bytes) {
    // Made unsigned first: where char is signed, 0xDB would reach snprintf as a negative int and
    // print as FFFFFFDB.
    uint8_t b = uint8_t(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (b == 0x1b) {
      out += "\\e";
    } else if (c == '\\') {
      // Doubled so that a backslash the door sent cannot be taken for one of the escapes written
      // here.
      out += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

// ---- Session -----------------------------------------------------------------------------

SessionOptions driver_options(const std::vector<std::string>& commands, int com) {
  SessionOptions o;
  o.program = session_driver();
  o.args = {"TOMEHALL.CFG"};
  // The commands follow the configuration's name as separate arguments, in the order given.
  o.args.insert(o.args.end(), commands.begin(), commands.end());
  o.com = com;
  return o;
}

// Adds no members, so it has the size and layout of VirtualClockFile; the cast of the mapping and
// the munmap rely on that.
struct Session::ClockFile : host::VirtualClockFile {};

namespace {
// Counts over the whole program, so two sessions on one board get separate files: "s1-screen",
// then "s2-screen".
int session_counter = 0;
}  // namespace

Session::Session(Board& board, SessionOptions options) : board_(board), options_(std::move(options)) {
  // A caller's socket that has gone away must not end the test program.
  signal(SIGPIPE, SIG_IGN);

  std::string tag = board_.control_dir() + "/s" + std::to_string(++session_counter) + "-";
  screen_path_ = tag + "screen";
  history_path_ = tag + "screens";
  tones_path_ = tag + "tones";
  output_path_ = tag + "output";
  clock_path_ = tag + "clock";

  // The virtual clock, held at its start until the test moves it.
  int64_t start_us = std::llround(options_.start_seconds * 1e6);
  if (start_us <= 0) start_us = 1;
  {
    int fd = open_or_die(clock_path_, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) return;
    host::VirtualClockFile init{};
    init.now_us = start_us;
    init.limit_us = start_us;
    // Chosen so that now_us plus this value is start_local at the first moment. For a start at 10
    // s it is the local time less 10,000,000, and the clock's own 10,000,000 makes up the
    // difference.
    init.epoch_local_us = local_epoch_us(options_.start_local) - start_us;
    init.step_us = 0;
    if (::write(fd, &init, sizeof init) != ssize_t(sizeof init)) ADD_FAILURE() << "cannot write the clock file";
    // MAP_SHARED makes the door's changes to now_us and the test's to limit_us visible to each
    // other through the same file. The mapping outlasts the descriptor, which is closed at once.
    void* p = mmap(nullptr, sizeof init, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) {
      ADD_FAILURE() << "mmap of the clock file: " << std::strerror(errno);
      return;
    }
    clock_ = static_cast<ClockFile*>(p);
  }

  int line[2] = {-1, -1};
  // line[0] is the caller's end and line[1] the door's. With com 0 no pair is made and both stay
  // -1, which the code below takes to mean a session without a caller.
  if (options_.com > 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return;
  }
  int keys[2] = {-1, -1};
  // The second pipe only serves to wake the reader thread when the session is destroyed.
  if (pipe2(keys, O_CLOEXEC) != 0 || pipe2(wake_fd_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  int output = open_or_die(output_path_, O_WRONLY | O_CREAT | O_TRUNC);
  int null_in = open_or_die("/dev/null", O_RDONLY);

  // Environment: ours, without the parent's door settings.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    // rfind with position 0 tests for a prefix. Settings from the developer's shell would
    // otherwise change what the door does.
    if (s.rfind("TOMEHALL_", 0) == 0 || s.rfind("TZ=", 0) == 0) continue;
    env.push_back(s);
  }
  // local_epoch_us counts in UTC, so the door's local time must be UTC as well, or start_local
  // would be off by the zone.
  env.push_back("TZ=UTC");
  env.push_back("TOMEHALL_CLOCK=virtual:" + clock_path_);
  env.push_back("TOMEHALL_CONSOLE=script:keys=" + std::to_string(CHILD_KEYS_FD) + ",screen=" + screen_path_ +
                ",history=" + history_path_ + ",tones=" + tones_path_);
  if (options_.com > 0)
    env.push_back("TOMEHALL_COM" + std::to_string(options_.com) + "=fd:" + std::to_string(CHILD_LINE_FD) +
                  options_.line_options);
  for (const auto& [name, value] : options_.env) {
    std::string prefix = name + "=";
    // An inherited or harness entry of the same name is taken out first, since with duplicates it
    // is uncertain which one getenv finds. A test can thus replace even the clock or console
    // setting.
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }),
              env.end());
    env.push_back(prefix + value);
  }
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env may not change from here until exec; the
  // same holds for args and argv below.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = options_.program.empty() ? door_binary() : options_.program;
  std::vector<std::string> args = {program};
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);
  // Fetched before the fork, like the argument and environment arrays, because the child of a
  // program with threads may not allocate memory.
  std::string dir = board_.dir();

  pid_ = fork();
  if (pid_ < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (line[1] >= 0) child_move_fd(line[1], CHILD_LINE_FD);
    child_move_fd(keys[0], CHILD_KEYS_FD);
    dup2(null_in, 0);
    dup2(output, 1);
    dup2(output, 2);
    // An ignored signal stays ignored across exec, and the constructor ignores SIGPIPE, so the
    // default is put back for the door. The blocked-signal mask is inherited too and is emptied
    // next.
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    // _exit, unlike exit, does not flush the stdio buffers copied from the parent. A test sees 127
    // when the program could not be started and 126 when the board's folder could not be entered.
    _exit(127);
  }

  // The parent must let go of the door's ends. While it held the line's, the reader would get no
  // end of file when the door ends; while it held the keys', press could not notice that the door
  // is gone.
  if (line[1] >= 0) ::close(line[1]);
  ::close(keys[0]);
  if (output >= 0) ::close(output);
  if (null_in >= 0) ::close(null_in);
  caller_fd_ = line[0];
  keys_fd_ = keys[1];
  if (caller_fd_ >= 0) {
    reader_ = std::thread([this] { reader_loop(); });
  } else {
    // Without a line nothing can arrive, so a wait for text fails at once instead of running out
    // its time.
    line_closed_ = true;
  }
}

Session::~Session() {
  // SIGKILL cannot be caught, so the blocking waitpid returns, and it leaves no zombie behind.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    exited_ = true;
  }
  if (wake_fd_[1] >= 0) {
    char b = 1;
    if (::write(wake_fd_[1], &b, 1) < 0) {
    }
  }
  // The thread has to be finished before the descriptors are closed, or it could poll a number
  // that has since been given to another file.
  if (reader_.joinable()) reader_.join();
  for (int fd : {caller_fd_, keys_fd_, wake_fd_[0], wake_fd_[1]})
    if (fd >= 0) ::close(fd);
  if (clock_) munmap(clock_, sizeof(host::VirtualClockFile));
}

// Runs on its own thread and empties the socket all the time, so the door is not held up by a test
// that is busy elsewhere. It shares received_ and line_closed_ with the test's thread under
// mutex_.
void Session::reader_loop() {
  uint8_t buf[4096];
  for (;;) {
    pollfd fds[2] = {{caller_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(caller_fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    // End of file and a read error both count as the line closing; what came before stays in
    // received_.
    if (n <= 0) {
      line_closed_ = true;
      received_cv_.notify_all();
      break;
    }
    received_.append(reinterpret_cast<char*>(buf), size_t(n));
    received_cv_.notify_all();
  }
  // Also reached from the wake pipe and a failed poll, where nobody has been told yet. The guard
  // inside the loop is released by the break, so locking again does not deadlock.
  std::lock_guard<std::mutex> lock(mutex_);
  line_closed_ = true;
  received_cv_.notify_all();
}

bool Session::wait_received(const std::string& text, bool stripped, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout(timeout_ms));
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::string hay = stripped ? strip_ansi(received_) : received_;
    // Raw and stripped text have a mark each, so expect and expect_text do not move one another's
    // place. A match moves the mark past itself: in "AB AB" two waits for "AB" leave it at 2 and
    // then 5, and a third fails.
    size_t& mark = stripped ? mark_text_ : mark_raw_;
    size_t at = hay.find(text, std::min(mark, hay.size()));
    if (at != std::string::npos) {
      mark = at + text.size();
      return true;
    }
    bool closed = line_closed_;
    // Tested only after the search, so text that arrived just before the line closed is still
    // found.
    if (closed || Clock::now() >= deadline) {
      // describe() locks the same mutex through received(), so holding it here would deadlock.
      lock.unlock();
      std::string why = options_.com == 0            ? "the session has no caller's line"
                        : Clock::now() >= deadline ? "timed out"
                                                   : "the caller's line closed";
      // A closed line often means the door is ending; a short wait lets the report include its
      // exit code.
      if (closed) reap(200);
      ADD_FAILURE() << "the caller did not receive \"" << printable(text) << "\"" << (stripped ? " (text)" : "")
                    << ": " << why << "\n"
                    << describe();
      return false;
    }
    received_cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

bool Session::expect(const std::string& text, int timeout_ms) { return wait_received(text, false, timeout_ms); }
bool Session::expect_text(const std::string& text, int timeout_ms) {
  return wait_received(text, true, timeout_ms);
}

void Session::send(const std::string& bytes) {
  if (caller_fd_ < 0) {
    ADD_FAILURE() << "send: the session has no caller's line";
    return;
  }
  size_t off = 0;
  while (off < bytes.size()) {
    // A stream socket may take only part of the bytes, so the loop sends the rest from where it
    // stopped.
    ssize_t w = ::send(caller_fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ADD_FAILURE() << "send \"" << printable(bytes) << "\": " << std::strerror(errno);
      return;
    }
    off += size_t(w);
  }
}

void Session::hang_up() {
  // shutdown rather than close: both ends see the line end, while the reader thread can go on
  // using the descriptor until the destructor closes it.
  if (caller_fd_ >= 0) shutdown(caller_fd_, SHUT_RDWR);
}

std::string Session::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

std::string Session::received_text() const { return strip_ansi(received()); }

std::string Session::unread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts from the mark of expect alone; expect_text does not move it, and neither does this
  // call.
  return received_.substr(std::min(mark_raw_, received_.size()));
}

void Session::press(uint16_t bios_word) {
  // Low byte first: 0x3920 goes out as 0x20, 0x39.
  uint8_t b[2] = {uint8_t(bios_word & 0xFF), uint8_t(bios_word >> 8)};
  if (keys_fd_ < 0 || ::write(keys_fd_, b, 2) != 2) ADD_FAILURE() << "press: the keyboard is gone";
}

void Session::press_together(std::initializer_list<uint16_t> bios_words) {
  std::string b;
  for (uint16_t w : bios_words) {
    b.push_back(char(w & 0xFF));
    b.push_back(char(w >> 8));
  }
  // A single write puts all the words in the pipe at once, so the door cannot find the first key
  // without the ones after it.
  if (keys_fd_ < 0 || ::write(keys_fd_, b.data(), b.size()) != ssize_t(b.size()))
    ADD_FAILURE() << "press: the keyboard is gone";
}

void Session::type_local(const std::string& text) {
  // Only CR becomes the Enter key; other characters go as their code without a scan code.
  for (char c : text) press(c == '\r' ? KEY_ENTER : key_char(c));
}

Screen Session::screen() const {
  Screen s;
  std::string bytes;
  // Before the first frame, or when the size or magic does not fit, a default Screen comes back
  // without a failure, so wait_screen can simply ask again.
  if (read_whole(screen_path_, &bytes) && bytes.size() == sizeof(host::ScriptScreenFrame)) {
    host::ScriptScreenFrame f;
    std::memcpy(&f, bytes.data(), sizeof f);
    frame_to_screen(f, &s);
  }
  return s;
}

std::vector<Screen> Session::screens() const {
  std::vector<Screen> all;
  std::string bytes;
  read_whole(history_path_, &bytes);
  constexpr size_t n = sizeof(host::ScriptScreenFrame);
  // The history is frames laid end to end; an incomplete one at the end, perhaps still being
  // written, is left out.
  for (size_t off = 0; off + n <= bytes.size(); off += n) {
    host::ScriptScreenFrame f;
    std::memcpy(&f, bytes.data() + off, n);
    Screen s;
    if (frame_to_screen(f, &s)) all.push_back(s);
  }
  return all;
}

std::vector<std::pair<int, int>> Session::tones() const {
  std::vector<std::pair<int, int>> out;
  std::ifstream in(tones_path_);
  int hz = 0, ms = 0;
  while (in >> hz >> ms) out.emplace_back(hz, ms);
  return out;
}

bool Session::wait_screen(const std::function<bool(const Screen&)>& done, const std::string& what, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout(timeout_ms));
  for (;;) {
    // The condition is called afresh about every 5 ms and may be handed a blank default screen, so
    // it should be cheap and have no side effects.
    Screen s = screen();
    if (done(s)) return true;
    if (Clock::now() >= deadline || !running()) {
      // The door may have ended just after its last frame.
      s = screen();
      if (done(s)) return true;
      ADD_FAILURE() << "the screen did not show " << what << (running() ? " (timed out)" : " (the door ended)")
                    << "\n"
                    << s.dump() << describe();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Session::wait_screen_text(const std::string& text, int timeout_ms) {
  return wait_screen([&](const Screen& s) { return s.contains(text); }, "\"" + printable(text) + "\"", timeout_ms);
}

double Session::clock_seconds() const { return clock_ ? double(load(clock_->now_us)) / 1e6 : 0.0; }

bool Session::advance_clock_to(double seconds, int timeout_ms) {
  if (!clock_) return false;
  int64_t target = std::llround(seconds * 1e6);
  // The limit is only raised. An earlier time, or a call after release_clock, leaves it alone.
  if (load(clock_->limit_us) < target) store(clock_->limit_us, target);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout(timeout_ms));
  // The harness sets only the limit; now_us is moved by the door as it waits, so a door that is
  // busy and never waits ends in the timeout below.
  while (load(clock_->now_us) < target) {
    if (!running()) return true;  // the door ended on the way; the test looks at how
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "the clock did not reach " << seconds << " s (it is at " << clock_seconds()
                    << " s): the door is not waiting\n"
                    << describe();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void Session::release_clock() {
  if (clock_) store(clock_->limit_us, INT64_MAX);
}

bool Session::reap(int timeout_ms) {
  // With no child there is nothing to wait for, and running() then says false.
  if (pid_ <= 0) return true;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!exited_) {
    int status = 0;
    // waitpid gives a child's status only once, so exited_ and exit_code_ keep it for later calls.
    // A timeout of 0 still asks once, which is how running() works without blocking.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // A door ended by a signal reports as a shell would: signal 9 gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (r < 0 && errno != EINTR) {
      exited_ = true;
      break;
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool Session::running() { return !reap(0); }

int Session::wait_exit(int timeout_ms) {
  // A door that still waits on the virtual clock could not finish while it is held, so the limit
  // goes first. Afterwards the clock cannot be held again.
  release_clock();
  if (!reap(timeout(timeout_ms))) {
    ADD_FAILURE() << "the door did not end within " << timeout(timeout_ms) << " ms\n" << describe();
    kill(pid_, SIGKILL);
    reap(5000);
    return -1;
  }
  // Whatever the door sent before it ended is read before the test looks.
  if (caller_fd_ >= 0) {
    // The process can be gone while its last bytes are still in the socket. The reader sets
    // line_closed_ after it has read them all, so this waits for that.
    std::unique_lock<std::mutex> lock(mutex_);
    received_cv_.wait_for(lock, std::chrono::milliseconds(timeout(timeout_ms)), [this] { return line_closed_; });
  }
  // A sanitizer's report in the child is a failure of the test, whatever the code.
  std::string out = standard_output();
  if (out.find("Sanitizer") != std::string::npos || out.find("runtime error:") != std::string::npos)
    ADD_FAILURE() << "the door reported a fault:\n" << out;
  return exit_code_;
}

std::string Session::standard_output() const {
  std::string s;
  read_whole(output_path_, &s);
  return s;
}

std::string Session::describe() const {
  // Takes mutex_, so callers must not hold it.
  std::string got = received();
  std::ostringstream o;
  o << "received so far (" << got.size() << " bytes";
  if (got.size() > SHOWN_BYTES) {
    o << ", the last " << SHOWN_BYTES;
    // Received bytes are shown from the end, where the wait went wrong; the door's output below is
    // shown from its start.
    got = got.substr(got.size() - SHOWN_BYTES);
  }
  o << "): \"" << printable(got) << "\"\n";
  o << "clock: " << clock_seconds() << " s\n";
  std::string out = standard_output();
  if (!out.empty()) o << "door's output: \"" << printable(out.substr(0, SHOWN_BYTES)) << "\"\n";
  if (exited_) o << "the door has ended with exit code " << exit_code_ << "\n";
  o << "screen:\n" << screen().dump();
  return o.str();
}

}  // namespace harness
