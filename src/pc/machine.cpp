// The machine's core: memory, code space, vectors, port bus and interrupt
// delivery. One flow of control: interrupts run at the boundaries of calls
// into the machine, never on another thread.
#include "pc/machine.h"

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "host/os/clock.h"
#include "host/os/exec.h"
#include "host/os/signals.h"

namespace pc {
namespace {

// Routines live in their own segment; each takes four bytes of code space.
constexpr uint16_t CODE_SEGMENT = 0xF000;
constexpr uint16_t ROUTINE_SIZE = 4;
constexpr size_t MAX_ROUTINES = 0x10000 / ROUTINE_SIZE;

// Host bytes move at least this often while the door runs busy.
constexpr int64_t PUMP_INTERVAL_US = 500;
// The host clock is read once in this many calls into the machine: most
// calls cost a nanosecond or two and the slowest a tenth of a microsecond,
// so the pump still comes within its interval, and a byte stream (four
// calls a byte) reads the clock once in some thousand bytes.
constexpr int CALLS_PER_CLOCK_READ = 4096;

// The port bus: a device slot for every port, kept in pages of 256 ports
// that exist only where something is mapped (a PC's devices sit in a few).
constexpr int PORT_PAGES = 16;
constexpr int DEVICE_SLOTS = 64;
constexpr size_t MAX_BRIDGES = 32;

struct PortBus {
  uint8_t page_of[256] = {};                    // 0: nothing mapped there
  uint8_t slots[PORT_PAGES + 1][256] = {};      // page 0 stays empty
  int pages_used = 0;
  PortDevice* devices[DEVICE_SLOTS + 1] = {};   // slot 0: no device
  uint32_t users[DEVICE_SLOTS + 1] = {};        // ports mapped to each slot

  PortDevice* at(uint16_t port) const { return devices[slots[page_of[port >> 8]][port & 0xFF]]; }
};

// A door that was asked to end and still runs this long after (real time)
// is ended by the machine.
constexpr int64_t END_GRACE_US = 5'000'000;

struct Machine {
  std::vector<Routine> routines;
  PortBus ports;
  InterruptController* pic = nullptr;
  std::vector<HostBridge*> bridges;
  std::vector<ShutdownHook> shutdown_hooks;
  TerminateHook terminate_hook = nullptr;
  bool delivering = false;
  bool shut_down = false;
  int64_t last_pump_us = 0;
  int64_t end_seen_us = 0;  // real time the signal to end was first seen
};

constinit Machine the_machine;
detail::Boundary& cpu = detail::boundary;

uint8_t* map_memory() {
  void* p = mmap(nullptr, MEMORY_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) std::abort();
  return static_cast<uint8_t*>(p);
}

void pump_bridges(bool waiting) {
  Machine& m = the_machine;
  // A bridge may remove itself while pumping; iterate over a copy.
  HostBridge* bridges[MAX_BRIDGES];
  size_t n = m.bridges.size();
  std::copy(m.bridges.begin(), m.bridges.end(), bridges);
  for (size_t i = 0; i < n; ++i) bridges[i]->pump(waiting);
  m.last_pump_us = host::monotonic_us();
}

// The board's signal to end. A line in use has dropped its carrier, and the
// door ends through its own lost-carrier path; with none (a local session,
// or before the port is opened) the machine ends the program itself, as it
// does a door that has not ended by the grace time.
void answer_end_request() {
  if (!host::end_requested()) return;
  Machine& m = the_machine;
  if (m.shut_down) return;
  int64_t now = host::real_monotonic_us();
  if (m.end_seen_us == 0) m.end_seen_us = now;
  bool line_in_use = false;
  for (HostBridge* b : m.bridges) line_in_use = line_in_use || b->carries_caller();
  if (!line_in_use || now - m.end_seen_us >= END_GRACE_US) terminate(EXIT_CODE_CARRIER_LOST);
}

void run_pending_interrupts() {
  Machine& m = the_machine;
  if (m.pic == nullptr || m.delivering) return;
  m.delivering = true;
  // Each delivered handler may enable interrupts and let a higher-priority
  // line through; the in-service state in the controller keeps order.
  for (int guard = 0; guard < 64 && cpu.interrupt_flag && cpu.interrupt_request; ++guard) {
    int vector = m.pic->pending_vector();
    if (vector < 0) break;
    m.pic->acknowledge();
    Regs regs;
    m.delivering = false;
    interrupt(uint8_t(vector), regs);
    m.delivering = true;
  }
  m.delivering = false;
}

// The instruction boundary: nothing to do unless the controller asks.
inline void deliver_interrupts() {
  if (!(cpu.interrupt_request && cpu.interrupt_flag)) return;
  run_pending_interrupts();
  // Still asking (a level in service, or a controller that does not drive
  // its output): the next call looks again.
  if (cpu.interrupt_request && cpu.interrupt_flag) cpu.calls_to_clock_read = 1;
}

void look_at_clock() {
  Machine& m = the_machine;
  detail::boundary.calls_to_clock_read = CALLS_PER_CLOCK_READ;
  answer_end_request();
  if (!m.bridges.empty() && host::monotonic_us() - m.last_pump_us >= PUMP_INTERVAL_US) pump_bridges(false);
}

// Every call into the machine: host bytes now and then, interrupts when due.
inline void at_boundary() {
  if (--detail::boundary.calls_to_clock_read <= 0) look_at_clock();
  deliver_interrupts();
}

// The slot of a device on the bus, taken when it is first mapped.
uint8_t slot_of(PortBus& bus, PortDevice* device) {
  if (device == nullptr) return 0;
  int free_slot = 0;
  for (int i = 1; i <= DEVICE_SLOTS; ++i) {
    if (bus.devices[i] == device) return uint8_t(i);
    if (free_slot == 0 && bus.devices[i] == nullptr) free_slot = i;
  }
  if (free_slot == 0) std::abort();  // more devices than a PC's bus holds
  bus.devices[free_slot] = device;
  return uint8_t(free_slot);
}

void release_slot(PortBus& bus, uint8_t slot) {
  if (slot != 0 && bus.users[slot] == 0) bus.devices[slot] = nullptr;
}

}  // namespace

uint8_t* const memory_base = map_memory();
constinit detail::Boundary detail::boundary;

void copy_to(uint16_t segment, uint16_t offset, const void* src, size_t n) {
  uint32_t at = linear(segment, offset);
  if (at >= MEMORY_SIZE) return;
  n = std::min<size_t>(n, MEMORY_SIZE - at);
  std::memcpy(memory_base + at, src, n);
}

void fill_words(uint16_t segment, uint16_t offset, size_t count, uint16_t value) {
  uint32_t at = linear(segment, offset);
  if (at >= MEMORY_SIZE) return;
  size_t bytes = std::min<size_t>(count * 2, MEMORY_SIZE - at);
  if (bytes < 2) return;
  uint8_t* p = memory_base + at;
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  // Doubles what is written with each copy: a screen in a dozen copies.
  for (size_t done = 2; done < bytes; done *= 2) std::memcpy(p + done, p, std::min(done, bytes - done));
}

void copy_from(void* dst, uint16_t segment, uint16_t offset, size_t n) {
  uint32_t at = linear(segment, offset);
  if (at >= MEMORY_SIZE) return;
  n = std::min<size_t>(n, MEMORY_SIZE - at);
  std::memcpy(dst, memory_base + at, n);
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PC_MOVE_VECTORS 1
// Moves to a lower address in groups of 128 bytes, each read whole before
// it is written back: what a group writes lies below what any later group
// reads. A text screen's rows move up a row in about a third of the time of
// the C library's move, whose wider steps stall at a row's 160-byte offset.
[[gnu::target("avx512f")]] void move_down_avx512(uint8_t* to, const uint8_t* from, size_t n) {
  size_t k = 0;
  for (; k + 256 <= n; k += 256) {
    __m512i a = _mm512_loadu_si512(from + k), b = _mm512_loadu_si512(from + k + 64);
    _mm512_storeu_si512(to + k, a);
    _mm512_storeu_si512(to + k + 64, b);
    a = _mm512_loadu_si512(from + k + 128);
    b = _mm512_loadu_si512(from + k + 192);
    _mm512_storeu_si512(to + k + 128, a);
    _mm512_storeu_si512(to + k + 192, b);
  }
  for (; k + 64 <= n; k += 64) _mm512_storeu_si512(to + k, _mm512_loadu_si512(from + k));
  std::memmove(to + k, from + k, n - k);
}

[[gnu::target("avx2")]] void move_down_avx2(uint8_t* to, const uint8_t* from, size_t n) {
  const __m256i* in = reinterpret_cast<const __m256i*>(from);
  __m256i* out = reinterpret_cast<__m256i*>(to);
  size_t k = 0;  // in 32-byte steps
  for (; 32 * (k + 8) <= n; k += 8) {
    __m256i a = _mm256_loadu_si256(in + k), b = _mm256_loadu_si256(in + k + 1);
    __m256i c = _mm256_loadu_si256(in + k + 2), d = _mm256_loadu_si256(in + k + 3);
    _mm256_storeu_si256(out + k, a);
    _mm256_storeu_si256(out + k + 1, b);
    _mm256_storeu_si256(out + k + 2, c);
    _mm256_storeu_si256(out + k + 3, d);
    a = _mm256_loadu_si256(in + k + 4), b = _mm256_loadu_si256(in + k + 5);
    c = _mm256_loadu_si256(in + k + 6), d = _mm256_loadu_si256(in + k + 7);
    _mm256_storeu_si256(out + k + 4, a);
    _mm256_storeu_si256(out + k + 5, b);
    _mm256_storeu_si256(out + k + 6, c);
    _mm256_storeu_si256(out + k + 7, d);
  }
  for (; 32 * (k + 1) <= n; ++k) _mm256_storeu_si256(out + k, _mm256_loadu_si256(in + k));
  std::memmove(to + 32 * k, from + 32 * k, n - 32 * k);
}

// The widest registers of the CPU's, in bytes; asked once, before any other
// constructor may have asked the CPU.
const int cpu_vector_bytes = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") ? 64 : __builtin_cpu_supports("avx2") ? 32 : 0;
}();
#else
const int cpu_vector_bytes = 0;
#endif
int vector_bytes = cpu_vector_bytes;

}  // namespace

int detail::limit_move_width(int bytes) {
  vector_bytes = std::min(bytes, cpu_vector_bytes);
  return vector_bytes;
}

void move_within(uint16_t segment, uint16_t to, uint16_t from, size_t n) {
  uint32_t base = linear(segment, 0);
  if (base + std::max(to, from) >= MEMORY_SIZE) return;
  n = std::min<size_t>(n, MEMORY_SIZE - (base + std::max(to, from)));
  uint8_t* p = memory_base + base;
#ifdef PC_MOVE_VECTORS
  if (to < from && vector_bytes == 64) return move_down_avx512(p + to, p + from, n);
  if (to < from && vector_bytes == 32) return move_down_avx2(p + to, p + from, n);
#endif
  std::memmove(p + to, p + from, n);
}

FarPtr install_routine(Routine routine) {
  Machine& m = the_machine;
  auto it = std::find(m.routines.begin(), m.routines.end(), routine);
  size_t index = size_t(it - m.routines.begin());
  if (it == m.routines.end()) {
    if (m.routines.size() + 1 >= MAX_ROUTINES) std::abort();
    m.routines.push_back(routine);
  }
  // Index 0 would be F000:0000; start at 1 so no routine sits at offset 0.
  return FarPtr{CODE_SEGMENT, uint16_t((index + 1) * ROUTINE_SIZE)};
}

namespace {

// Inline in the call path: every INT goes through it (a polling loop's
// keystroke test twice a line).
[[gnu::always_inline]] inline Routine find_routine(FarPtr address) {
  Machine& m = the_machine;
  if (address.segment != CODE_SEGMENT || address.offset % ROUTINE_SIZE != 0 || address.offset == 0)
    return nullptr;
  size_t index = address.offset / ROUTINE_SIZE - 1;
  return index < m.routines.size() ? m.routines[index] : nullptr;
}

}  // namespace

Routine routine_at(FarPtr address) { return find_routine(address); }

FarPtr get_vector(uint8_t number) {
  return FarPtr{peek_word(0, uint16_t(number * 4 + 2)), peek_word(0, uint16_t(number * 4))};
}

void set_vector(uint8_t number, FarPtr handler) {
  poke_word(0, uint16_t(number * 4), handler.offset);
  poke_word(0, uint16_t(number * 4 + 2), handler.segment);
}

void call_far(FarPtr handler, Regs& regs) {
  if (Routine r = find_routine(handler)) r(regs);
}

void interrupt(uint8_t number, Regs& regs) {
  at_boundary();
  bool saved_if = cpu.interrupt_flag;
  // Like INT: the handler starts with interrupts disabled; IRET restores IF.
  cpu.interrupt_flag = false;
  if (Routine r = find_routine(get_vector(number))) r(regs);
  cpu.interrupt_flag = saved_if;
  if (saved_if) deliver_interrupts();
}

void disable_interrupts() { detail::boundary.interrupt_flag = false; }

void enable_interrupts() {
  detail::boundary.interrupt_flag = true;
  deliver_interrupts();
}

bool interrupts_enabled() { return detail::boundary.interrupt_flag; }

void map_ports(uint16_t first, uint16_t count, PortDevice* device) {
  PortBus& bus = the_machine.ports;
  uint8_t slot = slot_of(bus, device);
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) {
    uint8_t& page = bus.page_of[p >> 8];
    if (page == 0) {
      if (slot == 0) continue;
      if (bus.pages_used == PORT_PAGES) std::abort();  // devices spread over more pages than any PC's
      page = uint8_t(++bus.pages_used);
    }
    uint8_t& entry = bus.slots[page][p & 0xFF];
    if (entry == slot) continue;
    if (entry != 0) {
      --bus.users[entry];
      release_slot(bus, entry);
    }
    entry = slot;
    if (slot != 0) ++bus.users[slot];
    withdraw_port_value(uint16_t(p));
    withdraw_port_sink(uint16_t(p));
  }
  release_slot(bus, slot);
}

uint8_t detail::port_in_device(uint16_t port) {
  at_boundary();
  PortDevice* d = the_machine.ports.at(port);
  return d ? d->port_read(port) : 0xFF;
}

void publish_port_value(uint16_t port, uint8_t value) {
  detail::boundary.published[port & 7] = detail::Boundary::Published{port, value};
}

void withdraw_port_value(uint16_t port) {
  detail::Boundary::Published& p = detail::boundary.published[port & 7];
  if (p.port == port) p.port = detail::Boundary::WITHDRAWN;
}

void publish_port_sink(uint16_t port, uint8_t* buffer, size_t* end, size_t limit) {
  cpu.sink = detail::Boundary::Sink{port, buffer, end, limit};
}

void withdraw_port_sink(uint16_t port) {
  if (cpu.sink.port == port) cpu.sink.port = detail::Boundary::WITHDRAWN;
}

void detail::port_out_device(uint16_t port, uint8_t value) {
  at_boundary();
  ++cpu.port_writes;
  if (PortDevice* d = the_machine.ports.at(port)) d->port_write(port, value);
  deliver_interrupts();
}

uint64_t port_write_count() { return cpu.port_writes; }

void set_interrupt_controller(InterruptController* pic) {
  the_machine.pic = pic;
  set_interrupt_request(true);
}

void set_interrupt_request(bool high) {
  cpu.interrupt_request = high;
  // Taken at the next call into the machine, which must then be a full one.
  if (high) cpu.calls_to_clock_read = 1;
}

void set_irq_level(int irq, bool high) {
  if (the_machine.pic) the_machine.pic->set_irq_level(irq, high);
}

void add_bridge(HostBridge* bridge) {
  Machine& m = the_machine;
  if (std::find(m.bridges.begin(), m.bridges.end(), bridge) != m.bridges.end()) return;
  if (m.bridges.size() == MAX_BRIDGES) std::abort();  // four UARTs, the keyboard and the screen fit many times
  m.bridges.push_back(bridge);
}

void remove_bridge(HostBridge* bridge) {
  Machine& m = the_machine;
  m.bridges.erase(std::remove(m.bridges.begin(), m.bridges.end(), bridge), m.bridges.end());
}

void step() { at_boundary(); }

void idle(int timeout_ms, Waiting what) {
  Machine& m = the_machine;
  // Flush gathered output first, so the wait covers only the reply.
  pump_bridges(true);
  deliver_interrupts();
  bool busy = false;
  pollfd fds[32];
  int first[MAX_BRIDGES + 1];
  size_t count = m.bridges.size();
  int n = 0;
  for (size_t i = 0; i < count; ++i) {
    HostBridge* b = m.bridges[i];
    busy = busy || b->take_work();
    int limit = b->wait_limit_ms();
    if (limit >= 0 && (timeout_ms < 0 || limit < timeout_ms)) timeout_ms = limit;
    first[i] = n;
    n += b->wait_fds(fds + n, 32 - n);
  }
  first[count] = n;
  // A bridge with work, or one that wants a look at once, cuts the wait
  // short, not the time a program waits for: some of it passes.
  int clock_ms = what == Waiting::clock ? std::max(timeout_ms, 1) : 0;
  int ready = host::wait_events(fds, n, busy ? 0 : timeout_ms, clock_ms);
  // Each bridge learns what its descriptors showed, so it reads none that
  // the wait found idle. A bridge that went away meanwhile is not told.
  if (ready >= 0 && m.bridges.size() == count) {
    for (size_t i = 0; i < count; ++i) m.bridges[i]->wait_result(fds + first[i], first[i + 1] - first[i]);
  }
  answer_end_request();
  pump_bridges(true);
  deliver_interrupts();
}

void add_shutdown_hook(ShutdownHook hook) { the_machine.shutdown_hooks.push_back(hook); }

void run_shutdown_hooks() {
  Machine& m = the_machine;
  if (m.shut_down) return;
  m.shut_down = true;
  // Nothing the door started outlives it, and the caller's line is no
  // program's any more when the hooks give it back.
  host::end_child_programs();
  for (auto it = m.shutdown_hooks.rbegin(); it != m.shutdown_hooks.rend(); ++it) (*it)();
}

void set_terminate_hook(TerminateHook hook) { the_machine.terminate_hook = hook; }

void terminate(int code) {
  run_shutdown_hooks();
  if (TerminateHook hook = the_machine.terminate_hook) hook(code & 0xFF);
  std::exit(code & 0xFF);
}

void reset() {
  // The first boot finds memory as the host gave it: zero, a page taken only
  // when touched. A machine booted again in the same process clears what the
  // last run wrote and keeps the pages, rather than faulting them in anew.
  static bool booted_before = false;
  if (booted_before) std::memset(memory_base, 0, MEMORY_SIZE);
  booted_before = true;
  the_machine = Machine{};
  detail::boundary = detail::Boundary{};
}

}  // namespace pc
