// Whole sessions of the door inside the fuzz process; see session_runner.h.
#include "fuzz/session_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/publications.h"
#include "door/caller_port.h"
#include "door/input.h"
#include "door/session.h"
#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/os/clock.h"
#include "hw/cruntime.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/pic_regs.h"
#include "pc/devices/serial_devices.h"
#include "support/bios_keys.h"
#include "support/demo_copy.h"
#include "support/environment_settings.h"

namespace fs = std::filesystem;

namespace fuzz {

const uint16_t SYSOP_KEYS[] = {
    0x3B00,  // F1
    0x4200,  // F8: eject
    0x4400,  // F10: chat
    0x6700,  // Ctrl-F10: answer the page
    0x4700, 0x4800, 0x4900, 0x4F00, 0x5000, 0x5100,  // Home, Up, PgUp, End, Down, PgDn
    0x011B, 0x1C0D, 0x0E08,  // Esc, Enter, Backspace
    0x1E61, 0x1071, 0x3920, 0x0231,  // a, q, space, 1
};
const size_t SYSOP_KEY_COUNT = sizeof SYSOP_KEYS / sizeof SYSOP_KEYS[0];

namespace {

// The door's end of the caller's line, as a board hands a socket to a door.
constexpr int LINE_FD = 100;
constexpr size_t RECEIVED_MAX = 1 << 20;
// Waits in a row in which the door sent nothing, after the caller's last
// byte, before the caller hangs up: the door has settled by then.
constexpr int QUIET_WAITS_BEFORE_HANG_UP = 8;
// How far the clock moves at most in one idle wait of the door's while the
// caller talks. Once it has sent all it has, an idle wait runs to the next
// thing the script does (the sysop's next key, the end of a chat) or, for a
// caller who stays silent, to the door's own deadline: the door does nothing
// meanwhile but look at the clock.
constexpr int64_t TALKING_STEP_US = 50'000;
constexpr int64_t SILENT_STEP_US = 3'600'000'000;
// A sysop who opened a chat ends it this long after the script's last key.
constexpr int64_t CHAT_END_US = 3'200'000;
// A session that waits this often without ending never stops.
constexpr long WAITS_MAX = 2'000'000;
constexpr uint8_t GUARD = 0xCC;
using bios_keys::KEY_ESC;

struct SessionEnded {
  int code;
};

// Regions of machine memory the door has no business writing: above the
// data areas below its PSP, and video memory beyond the text page up to ROM.
struct Region {
  uint32_t start, end;
};
constexpr Region GUARDED[] = {
    {0x00600, 0x0FF00},  // between the data areas and the door's PSP
    {0xA0000, 0xB8000},  // graphics and monochrome memory
    {0xB8000 + 4000, 0xC0000},  // the colour segment past the 80x25 page
};
// Compared with what boot left there: the vector table and the BIOS area of ROM.
constexpr Region VECTORS = {0x00000, 0x00400};
constexpr Region ROM = {0xF0000, 0x100000};

uint8_t* at(uint32_t linear) { return pc::mem(0, 0) + linear; }

struct Board {
  std::string dir;
  std::string door_sys;  // the demo's remote DOOR.SYS, one line per entry
  std::vector<std::string> drop_lines;
  host::VirtualClockFile* clock = nullptr;
};

Board& board() {
  static Board b = [] {
    Board made;
    // Every session rewrites the drop file and the logs: in memory where the
    // system offers it, as a disk file system writes them back at each close.
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = base + "/fuzz-session-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    static const std::string* made_dir = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*made_dir, ignored);
    });
    made.dir = pattern + "/board";
    testing_demo::copy_demo(made.dir);
    if (chdir(made.dir.c_str()) != 0) std::abort();
    // Every session opens with the welcome screen, before the caller counts
    // for anything, and most end with the closing one; short ones keep the
    // whole run on what the caller does (the screens themselves are
    // fuzz_screen's).
    std::ofstream(made.dir + "/WELCOME", std::ios::binary) << "Welcome to the Tome Hall.\r\n";
    std::ofstream(made.dir + "/WELCOMEG", std::ios::binary) << "\x1b[1;33mWelcome to the \x1b[1;37mTome Hall.\r\n";
    std::ofstream(made.dir + "/CLOSING", std::ios::binary) << "Farewell from the Tome Hall.\r\n";
    std::ofstream(made.dir + "/CLOSINGG", std::ios::binary) << "\x1b[1;36mFarewell from the \x1b[1;37mTome Hall.\r\n";
    std::ifstream drop(made.dir + "/remote/DOOR.SYS", std::ios::binary);
    for (std::string line; std::getline(drop, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      made.drop_lines.push_back(line);
    }
    if (made.drop_lines.size() < 41) std::abort();

    setenv("TOMEHALL_CONSOLE", "none", 1);
    setenv("TZ", "UTC", 1);
    tzset();
    // A transfer program that ends at once, successfully.
    setenv("COMSPEC", "/bin/true", 1);
    std::string clock_path = pattern + "/clock";
    if (!host::configure_clock(("virtual:" + clock_path).c_str())) std::abort();
    int fd = open(clock_path.c_str(), O_RDWR | O_CLOEXEC);
    void* p = mmap(nullptr, sizeof(host::VirtualClockFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) std::abort();
    made.clock = static_cast<host::VirtualClockFile*>(p);
    return made;
  }();
  return b;
}

void write_door_sys(const SessionScript& s) {
  std::vector<std::string> l = board().drop_lines;
  l[14] = std::to_string(s.security);
  l[17] = std::to_string(s.minutes_left * 60);
  l[18] = std::to_string(s.minutes_left);
  l[19] = s.ansi ? "GR" : "NG";
  l[20] = std::to_string(s.screen_length);
  std::string text;
  for (const std::string& line : l) text += line + "\r\n";
  board_file("remote/DOOR.SYS", reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The sysop's keyboard: the script's keys, one every few waits. Like the
// console it stands in for (none), it shows no screen.
class ScriptConsole : public host::Console {
 public:
  std::deque<uint16_t> ready;
  void present(const uint8_t*, const host::CursorState&) override {}
  bool shows_screen() const override { return false; }
  bool read_key(uint16_t* key) override {
    if (ready.empty()) return false;
    *key = ready.front();
    ready.pop_front();
    return true;
  }
};

// The caller: hands its bytes over while the door waits, takes everything
// the door sends, and hangs up (or stays silent) when it has said all.
class Caller : public pc::HostBridge {
 public:
  Caller(const SessionScript& s, int fd, ScriptConsole* console)
      : s_(s), fd_(fd), console_(console), key_due_us_(host::monotonic_us() + s.key_gap_us) {}

  void pump(bool waiting) override {
    take_output();
    if (!waiting) return;
    if (++waits_ > WAITS_MAX) {
      std::fprintf(stderr, "fuzz: the session never ends\n");
      std::abort();
    }
    if (fd_ < 0) return;
    give_input();
    int64_t now = host::monotonic_us();
    if (next_key_ < s_.keys.size() && now >= key_due_us_) {
      console_->ready.push_back(s_.keys[next_key_++]);
      key_due_us_ = now + s_.key_gap_us;
    }
    bool keys_done = next_key_ == s_.keys.size();
    bool said_all = sent_ == s_.caller.size() && keys_done;
    // A sysop who opened a chat ends it once the script has no keys left.
    bool chatting = keys_done && input_state.chat_active;
    if (!chatting) chat_end_us_ = 0;
    else if (chat_end_us_ == 0) chat_end_us_ = now + CHAT_END_US;
    else if (now >= chat_end_us_) {
      console_->ready.push_back(KEY_ESC);
      chat_end_us_ = 0;
    }
    quiet_waits_ = received.size() == heard_ ? quiet_waits_ + 1 : 0;
    heard_ = received.size();
    if (said_all && s_.hang_up && quiet_waits_ > QUIET_WAITS_BEFORE_HANG_UP) {
      close(fd_);
      fd_ = -1;
    }
    int64_t step = TALKING_STEP_US;
    if (sent_ == s_.caller.size()) {
      if (!keys_done) step = key_due_us_ - now;
      else if (chatting) step = chat_end_us_ - now;
      else if (!s_.hang_up) step = SILENT_STEP_US;
    }
    __atomic_store_n(&board().clock->step_us, std::max(step, TALKING_STEP_US), __ATOMIC_RELEASE);
  }
  int wait_fds(pollfd*, int) override { return 0; }

  void finish() {
    take_output();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  std::vector<uint8_t> received;

 private:
  void give_input() {
    size_t n = s_.caller.size() - sent_;
    if (s_.bytes_per_wait > 0 && n > size_t(s_.bytes_per_wait)) n = size_t(s_.bytes_per_wait);
    if (n == 0) return;
    ssize_t w = ::send(fd_, s_.caller.data() + sent_, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) sent_ += size_t(w);
  }
  void take_output() {
    if (fd_ < 0) return;
    uint8_t buf[4096];
    for (;;) {
      ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (r <= 0) return;
      size_t keep = std::min(size_t(r), RECEIVED_MAX - std::min(RECEIVED_MAX, received.size()));
      received.insert(received.end(), buf, buf + keep);
    }
  }

  const SessionScript& s_;
  int fd_;
  ScriptConsole* console_;
  size_t sent_ = 0, next_key_ = 0;
  int64_t key_due_us_;
  int64_t chat_end_us_ = 0;
  long waits_ = 0;
  int quiet_waits_ = 0;
  size_t heard_ = 0;  // what had come by the last wait
};

struct Snapshot {
  std::vector<uint8_t> vectors, rom;
  uint8_t pic_mask = 0;
};

void fill_guards() {
  for (const Region& r : GUARDED) std::memset(at(r.start), GUARD, r.end - r.start);
}

// Keeps a copy of the region in place, so a session allocates nothing for it.
void keep_copy(const Region& r, std::vector<uint8_t>* copy) { copy->assign(at(r.start), at(r.end)); }
bool same_as(const Region& r, const std::vector<uint8_t>& copy) {
  return std::memcmp(at(r.start), copy.data(), r.end - r.start) == 0;
}

void fail(const char* what) {
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

// DOS's chain of memory control blocks from 2000h to the end of the arena.
void check_arena() {
  uint32_t mcb = 0x2000;
  for (int blocks = 0; blocks < 0x8000; ++blocks) {
    uint8_t type = pc::peek_byte(uint16_t(mcb), 0);
    if (type != 'M' && type != 'Z') fail("the arena's chain is broken");
    uint32_t next = mcb + 1 + pc::peek_word(uint16_t(mcb), 3);
    if (type == 'Z') {
      if (next != 0xA000) fail("the arena's last block does not end the arena");
      return;
    }
    if (next >= 0xA000) fail("the arena's chain runs past its end");
    mcb = next;
  }
  fail("the arena's chain does not end");
}

Snapshot booted;

// Whether the region still holds the guard bytes alone: compared a block at
// a time, as a byte loop costs the fuzzer a comparison to trace per byte.
bool guarded(const Region& r) {
  static const std::vector<uint8_t> guards(0x20000, GUARD);
  for (uint32_t from = r.start; from < r.end; from += uint32_t(guards.size())) {
    size_t n = std::min<size_t>(guards.size(), r.end - from);
    if (std::memcmp(at(from), guards.data(), n) != 0) return false;
  }
  return true;
}

void check_machine() {
  for (const Region& r : GUARDED)
    if (!guarded(r)) fail("the door wrote outside video memory, its data and the arena");
  const uint8_t* vectors = at(VECTORS.start);
  for (size_t v = 0; v < VECTORS.end - VECTORS.start; v += 4)
    // DOS itself puts back the Ctrl-C vector (23h) of a program that ends.
    if (v / 4 != 0x23 && std::memcmp(&vectors[v], &booted.vectors[v], 4) != 0) {
      std::fprintf(stderr, "fuzz: interrupt vector %02zXh was not given back\n", v / 4);
      std::abort();
    }
  if (!same_as(ROM, booted.rom)) fail("the door wrote into ROM");
  check_arena();
  // COM1's interrupt: masked at the controller and off at the UART again.
  if ((pc::port_in(pic::MASK_PORT) & 0x10) == 0 && (booted.pic_mask & 0x10) != 0) fail("IRQ 4 left unmasked");
  if (pc::port_in(0x3F9) != 0) fail("the UART's interrupts left on");
}

[[noreturn]] void on_terminate(int code) {
  check_machine();
  throw SessionEnded{code};
}

}  // namespace

void board_file(const std::string& relative, const uint8_t* data, size_t size) {
  std::ofstream out(board().dir + "/" + relative, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  if (!out) std::abort();
}

SessionOutcome run_session(const SessionScript& script) {
  Board& b = board();
  // The logs a session appends to start empty, so the board stays small.
  fs::remove(b.dir + "/TOMEHALL.ERR");
  fs::remove(b.dir + "/MAGS/ALMANAC/ALMANAC.LOG");
  write_door_sys(script);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) std::abort();
  if (dup2(sv[0], LINE_FD) < 0) std::abort();
  close(sv[0]);
  setenv("TOMEHALL_COM1", (std::string("fd:100") + (script.telnet ? ",telnet" : "") + (script.detect ? ",detect" : "")).c_str(), 1);

  // 1992-07-04 12:00:00.5, held nowhere: the clock moves while the door waits.
  __atomic_store_n(&b.clock->epoch_local_us, int64_t(710251200) * 1'000'000, __ATOMIC_RELEASE);
  __atomic_store_n(&b.clock->now_us, int64_t(500'000), __ATOMIC_RELEASE);
  __atomic_store_n(&b.clock->limit_us, INT64_MAX, __ATOMIC_RELEASE);
  __atomic_store_n(&b.clock->step_us, TALKING_STEP_US, __ATOMIC_RELEASE);

  if (!pc::boot(environment_settings())) std::abort();
  ScriptConsole console;
  host::set_console(&console);
  Caller caller(script, sv[1], &console);
  pc::add_bridge(&caller);
  pc::set_terminate_hook(on_terminate);
  fill_guards();
  keep_copy(VECTORS, &booted.vectors);
  keep_copy(ROM, &booted.rom);
  booted.pic_mask = pc::port_in(pic::MASK_PORT);

  SessionOutcome outcome;
  set_port_wiring({.connect_descriptor =
                       [](int number, int fd, bool telnet) {
                         std::string why;
                         return pc::connect_com_descriptor(number, fd, telnet, &why);
                       },
                   .place_port = pc::place_com_port});
  try {
    char program[] = "TOMEHALL", config[] = "REMOTE.CFG";
    char* argv[] = {program, config, nullptr};
    // As the program's start-up code: door_main's result goes to exit.
    dos_exit(door_main(2, argv));
  } catch (const SessionEnded& ended) {
    outcome.exit_code = ended.code;
  }
  pc::set_terminate_hook(nullptr);
  pc::remove_bridge(&caller);
  caller.finish();
  host::set_console(nullptr);
  close(LINE_FD);
  // What a session that the machine itself ended left behind.
  reset_door_state();

  int code = outcome.exit_code;
  if (code != 0 && code != 1 && code != 3 && code != 157) fail("the session ended with an exit code of none of its kinds");
  outcome.received = std::move(caller.received);
  return outcome;
}

}  // namespace fuzz
