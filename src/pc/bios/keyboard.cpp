// INT 16h: the BIOS keyboard services over the keystroke ring of the data
// area, filled from the console's keys.
//
// The keystroke test (function 1) is idle-sensitive, as the multitaskers of
// the time made it: after a few answers of "no key" in a row it gives the
// host a short wait, so a polling loop leaves the core idle while a byte or
// key that arrives still ends the wait at once.
#include <poll.h>

#include <cstring>

#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/os/clock.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/devices/video.h"

namespace pc {
namespace {

constexpr uint16_t KEY_BUFFER_FIRST = 0x1E;  // 16 words: 15 keystrokes and the gap
constexpr uint16_t KEY_BUFFER_LIMIT = 0x3E;

// Misses of the keystroke test before it waits, and how long each wait is:
// short at first, longer once the loop has polled for a while. A byte or key
// that arrives ends any wait at once.
constexpr int MISSES_BEFORE_WAIT = 8;
constexpr int TEST_WAIT_MS = 5;
constexpr int MISSES_BEFORE_LONG_WAIT = MISSES_BEFORE_WAIT + 20;  // about 100 ms of polling
constexpr int LONG_TEST_WAIT_MS = 50;
// Function 0 sleeps in slices this long while no key comes.
constexpr int READ_WAIT_MS = 50;

uint16_t next_slot(uint16_t offset) {
  offset = uint16_t(offset + 2);
  return offset >= KEY_BUFFER_LIMIT ? KEY_BUFFER_FIRST : offset;
}

bool ring_empty() { return peek_word(BDA_SEGMENT, BDA_KEY_HEAD) == peek_word(BDA_SEGMENT, BDA_KEY_TAIL); }

bool ring_full() { return next_slot(peek_word(BDA_SEGMENT, BDA_KEY_TAIL)) == peek_word(BDA_SEGMENT, BDA_KEY_HEAD); }

bool push_key(uint16_t key) {
  if (ring_full()) return false;
  uint16_t tail = peek_word(BDA_SEGMENT, BDA_KEY_TAIL);
  poke_word(BDA_SEGMENT, tail, key);
  poke_word(BDA_SEGMENT, BDA_KEY_TAIL, next_slot(tail));
  return true;
}

uint16_t front_key() { return peek_word(BDA_SEGMENT, peek_word(BDA_SEGMENT, BDA_KEY_HEAD)); }

uint16_t pop_key() {
  uint16_t head = peek_word(BDA_SEGMENT, BDA_KEY_HEAD);
  uint16_t key = peek_word(BDA_SEGMENT, head);
  poke_word(BDA_SEGMENT, BDA_KEY_HEAD, next_slot(head));
  return key;
}

// While the door runs busy the console is asked for keys at most this often.
constexpr int64_t BUSY_KEY_INTERVAL_US = 10'000;

// Moves the console's keys into the ring while it has room; a full ring
// leaves the rest with the console, so nothing is lost to a fast typist.
class KeyboardBridge : public HostBridge {
 public:
  void pump(bool waiting) override {
    int64_t now = host::monotonic_us();
    if (!waiting && now - last_us_ < BUSY_KEY_INTERVAL_US) return;
    last_us_ = now;
    uint16_t key = 0;
    while (!ring_full() && host::console()->read_key(&key)) push_key(key);
  }

  int wait_fds(::pollfd* fds, int max) override {
    int fd = host::console()->key_fd();
    if (fd < 0 || max < 1 || ring_full()) return 0;
    fds[0] = ::pollfd{fd, POLLIN, 0};
    return 1;
  }

  int wait_limit_ms() override { return host::console()->wait_limit_ms(); }

  void reset() { last_us_ = 0; }

 private:
  int64_t last_us_ = 0;
};

KeyboardBridge keyboard_bridge;
int test_misses = 0;
bool slice_given = false;  // since the last keystroke test

// What the program had done by the last keystroke test: a loop that writes
// to a port or to the screen between two tests is working, not polling, and
// must not be slowed down (an article scrolls with two tests a line).
// The screen is compared only when a wait draws near, against a picture
// taken then: a loop that draws keeps resetting the count before it waits.
constexpr int MISSES_BEFORE_SCREEN_CHECK = MISSES_BEFORE_WAIT - 2;
uint64_t seen_port_writes = 0;
uint8_t seen_screen[SCREEN_BYTES];
bool seen_screen_current = false;

bool worked_since_last_test() {
  uint64_t writes = detail::boundary.port_writes;  // port_write_count(), inline
  if (writes != seen_port_writes) {
    seen_port_writes = writes;
    seen_screen_current = false;
    return true;
  }
  if (test_misses < MISSES_BEFORE_SCREEN_CHECK) return false;
  const uint8_t* screen = mem(video_segment(), 0);
  bool changed = seen_screen_current && std::memcmp(screen, seen_screen, SCREEN_BYTES) != 0;
  if (changed || !seen_screen_current) std::memcpy(seen_screen, screen, SCREEN_BYTES);
  seen_screen_current = true;
  return changed;
}

void set_zero(Regs& r, bool on) { r.flags = on ? uint16_t(r.flags | FLAG_ZERO) : uint16_t(r.flags & ~FLAG_ZERO); }

// Function 0: waits for a keystroke and takes it: AH scan code, AL ASCII.
void read_key(Regs& r) {
  while (ring_empty()) {
    keyboard_bridge.pump(true);
    if (ring_empty()) idle(READ_WAIT_MS);
  }
  test_misses = 0;
  r.ax = pop_key();
}

// The keystroke at the ring's head into AX with ZF clear, when one waits.
bool report_waiting_key(Regs& r) {
  if (ring_empty()) return false;
  test_misses = 0;
  r.ax = front_key();
  set_zero(r, false);
  return true;
}

// Function 1: ZF clear and AX the keystroke when one waits (it stays in the
// ring); ZF set when none.
[[gnu::noinline]] void test_key_slow(Regs& r) {
  if (report_waiting_key(r)) return;
  if (worked_since_last_test()) test_misses = 0;
  if (test_misses < MISSES_BEFORE_LONG_WAIT) ++test_misses;
  // A program that gives up its time slices waits there, and only there.
  bool waits_itself = slice_given;
  slice_given = false;
  if (waits_itself) {
  } else if (test_misses >= MISSES_BEFORE_LONG_WAIT) {
    idle(LONG_TEST_WAIT_MS);
  } else if (test_misses >= MISSES_BEFORE_WAIT) {
    idle(TEST_WAIT_MS);
  }
  if (report_waiting_key(r)) return;
  set_zero(r, true);
}

// A loop that has worked since its last test and finds no key gets its
// answer at once, as the full test gives it: the count of misses starts
// again and nothing waits.
void test_key(Regs& r) {
  uint64_t writes = detail::boundary.port_writes;
  if (writes == seen_port_writes || !ring_empty()) return test_key_slow(r);
  seen_port_writes = writes;
  seen_screen_current = false;
  test_misses = 1;
  slice_given = false;
  set_zero(r, true);
}

// Function 5: stores the keystroke CX as if typed; AL 1 when the ring is full.
void store_key(Regs& r) { r.set_al(push_key(r.cx) ? 0 : 1); }

void keyboard_bios(Regs& r) {
  // The BIOS waits with interrupts enabled, so the serial port keeps receiving.
  enable_interrupts();
  switch (r.ah()) {
    case KEYBOARD_READ:
    case KEYBOARD_ENHANCED + KEYBOARD_READ: return read_key(r);  // read keystroke
    case KEYBOARD_TEST:
    case KEYBOARD_ENHANCED + KEYBOARD_TEST: return test_key(r);  // keystroke waiting?
    case KEYBOARD_SHIFT_FLAGS:
    case KEYBOARD_ENHANCED + KEYBOARD_SHIFT_FLAGS: r.set_al(peek_byte(BDA_SEGMENT, BDA_SHIFT_FLAGS)); return;
    case KEYBOARD_STORE: return store_key(r);  // push CX into the keyboard buffer
    default: return;
  }
}

}  // namespace

void time_slice_given() { slice_given = true; }

bool install_keyboard() {
  poke_word(BDA_SEGMENT, BDA_KEY_HEAD, KEY_BUFFER_FIRST);
  poke_word(BDA_SEGMENT, BDA_KEY_TAIL, KEY_BUFFER_FIRST);
  poke_word(BDA_SEGMENT, BDA_KEY_BUFFER_START, KEY_BUFFER_FIRST);
  poke_word(BDA_SEGMENT, BDA_KEY_BUFFER_END, KEY_BUFFER_LIMIT);
  test_misses = 0;
  seen_port_writes = 0;
  seen_screen_current = false;
  slice_given = false;
  keyboard_bridge.reset();
  set_vector(INT_KEYBOARD, install_routine(keyboard_bios));
  add_bridge(&keyboard_bridge);
  return true;
}

}  // namespace pc
