// The machine: a small IBM PC with just the parts the drivers use.
//
// Real-mode memory, the I/O port bus, the interrupt vector table with software
// interrupts that take a register set, the interrupt flag, and hardware
// interrupt delivery through the 8259 at instruction boundaries (every call
// into the machine is one). Devices and BIOS/DOS services plug in here; host
// backends sit behind the devices.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct pollfd;

// The machine's own code is built without the fuzzer's tracing of
// comparisons (of ports and registers, not of what a caller sent); its inline
// fast paths are the machine's too, wherever they are compiled.
#if defined(__clang__)
#define PC_MACHINE_PATH __attribute__((no_sanitize("coverage")))
#else
#define PC_MACHINE_PATH
#endif

namespace pc {

// Flag register bits (Intel 8086 FLAGS).
constexpr uint16_t FLAG_CARRY = 0x0001;
constexpr uint16_t FLAG_ZERO = 0x0040;
constexpr uint16_t FLAG_INTERRUPT = 0x0200;

// The register set handed to a software interrupt, as int86x() had it.
struct Regs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  uint16_t si = 0, di = 0, ds = 0, es = 0;
  uint16_t flags = 0;

  uint8_t ah() const { return uint8_t(ax >> 8); }
  uint8_t al() const { return uint8_t(ax); }
  uint8_t bh() const { return uint8_t(bx >> 8); }
  uint8_t bl() const { return uint8_t(bx); }
  uint8_t ch() const { return uint8_t(cx >> 8); }
  uint8_t cl() const { return uint8_t(cx); }
  uint8_t dh() const { return uint8_t(dx >> 8); }
  uint8_t dl() const { return uint8_t(dx); }
  void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
  void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
  void set_bh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | (v << 8)); }
  void set_bl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
  void set_ch(uint8_t v) { cx = uint16_t((cx & 0x00FF) | (v << 8)); }
  void set_cl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
  void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
  void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
  bool carry() const { return (flags & FLAG_CARRY) != 0; }
  void set_carry(bool on) { flags = on ? uint16_t(flags | FLAG_CARRY) : uint16_t(flags & ~FLAG_CARRY); }
};

// A segment:offset address, as stored in the vector table (offset word first).
struct FarPtr {
  uint16_t segment = 0;
  uint16_t offset = 0;
  bool operator==(const FarPtr&) const = default;
};

// Code the machine can run: an interrupt service routine. Hardware interrupt
// handlers get a zeroed register set and may ignore it.
using Routine = void (*)(Regs&);

// ---- memory -------------------------------------------------------------

constexpr uint32_t MEMORY_SIZE = 0x110000;  // 1 MiB plus the high memory area

// The address space itself: MEMORY_SIZE bytes, zero until written (pages are
// taken from the host only when touched).
extern uint8_t* const memory_base;

inline uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 4) + offset; }
// Pointer into machine memory.
inline uint8_t* mem(uint16_t segment, uint16_t offset) { return memory_base + linear(segment, offset); }
inline uint8_t peek_byte(uint16_t segment, uint16_t offset) { return *mem(segment, offset); }
// Words are little-endian in machine memory, as on the 8086.
inline uint16_t peek_word(uint16_t segment, uint16_t offset) {
  const uint8_t* p = mem(segment, offset);
  if constexpr (std::endian::native == std::endian::little) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  return uint16_t(p[0] | (p[1] << 8));
}
inline void poke_byte(uint16_t segment, uint16_t offset, uint8_t value) { *mem(segment, offset) = value; }
inline void poke_word(uint16_t segment, uint16_t offset, uint16_t value) {
  uint8_t* p = mem(segment, offset);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &value, 2);
    return;
  }
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}
void copy_to(uint16_t segment, uint16_t offset, const void* src, size_t n);
// Writes value into count words from segment:offset on, as a run of poke_word.
void fill_words(uint16_t segment, uint16_t offset, size_t count, uint16_t value);
void copy_from(void* dst, uint16_t segment, uint16_t offset, size_t n);
// Moves n bytes within the segment from offset `from` to offset `to`, as a
// block move that takes each byte before it is overwritten (memmove's result).
void move_within(uint16_t segment, uint16_t to, uint16_t from, size_t n);

// ---- code and the vector table -------------------------------------------

// Places a routine in the machine's code space and returns its address.
// The same routine always gets the same address.
FarPtr install_routine(Routine routine);
// The routine at an address, or nullptr when none lives there.
Routine routine_at(FarPtr address);

FarPtr get_vector(uint8_t number);
void set_vector(uint8_t number, FarPtr handler);

// INT n: dispatches through the vector table as the CPU would (flags pushed,
// IF cleared, the handler run, flags restored). A vector that points at no
// routine behaves as an IRET.
void interrupt(uint8_t number, Regs& regs);
// A far call to a saved handler, as a hook chains to the previous owner.
void call_far(FarPtr handler, Regs& regs);

// ---- the interrupt flag ---------------------------------------------------

void disable_interrupts();  // cli
void enable_interrupts();   // sti
bool interrupts_enabled();

// ---- the port bus -----------------------------------------------------------

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual uint8_t port_read(uint16_t port) = 0;
  virtual void port_write(uint16_t port, uint8_t value) = 0;
};

// Maps ports [first, first + count) to a device; nullptr unmaps them.
void map_ports(uint16_t first, uint16_t count, PortDevice* device);

// A status register that a read leaves as it is (no bit cleared, nothing
// taken) may be published by its device: port_in then answers from the
// value without entering the device. The device publishes again whenever
// the value changes and withdraws it while a read would act.
void publish_port_value(uint16_t port, uint8_t value);
void withdraw_port_value(uint16_t port);
// A data register that takes a stream of bytes (a UART's THR while its batch
// has room and no other register would change) may publish its buffer:
// port_out then stores at buffer[*end] and advances *end, while *end is
// below limit, without entering the device. One sink at a time.
void publish_port_sink(uint16_t port, uint8_t* buffer, size_t* end, size_t limit);
void withdraw_port_sink(uint16_t port);

namespace detail {
// What every call into the machine looks at first, here so that a read of a
// published port is answered inline.
struct Boundary {
  // Calls until the machine looks at the host clock; held at 1 while an
  // interrupt may be taken, so that every call then takes the full path.
  int calls_to_clock_read = 1;
  bool interrupt_request = false;  // the controller's INT output (none without a controller)
  bool interrupt_flag = true;     // IF
  static constexpr uint32_t WITHDRAWN = 0xFFFFFFFF;  // no port has this number
  struct Published {
    uint32_t port = WITHDRAWN;
    uint8_t value = 0;
  } published[8];                 // by the low three bits of the port
  struct Sink {
    uint32_t port = WITHDRAWN;
    uint8_t* buffer = nullptr;
    size_t* end = nullptr;
    size_t limit = 0;
  } sink;
  uint64_t port_writes = 0;
};
extern Boundary boundary;
// For tests: the widest registers move_within may use, in bytes (0, 32 or
// 64), no wider than the CPU's; returns the width now used.
int limit_move_width(int bytes);
uint8_t port_in_device(uint16_t port);
void port_out_device(uint16_t port, uint8_t value);
}  // namespace detail

// in/out: an address with no device reads 0xFF, as a floating bus does.
// The fast paths spend one of the calls until the clock is read; the counter
// stands at 1 or less when this call must be a full one, and the full call
// then finds it spent as it would have.
PC_MACHINE_PATH inline uint8_t port_in(uint16_t port) {
  detail::Boundary& b = detail::boundary;
  const detail::Boundary::Published& p = b.published[port & 7];
  if (p.port == port && --b.calls_to_clock_read > 0) [[likely]] return p.value;
  return detail::port_in_device(port);
}
PC_MACHINE_PATH inline void port_out(uint16_t port, uint8_t value) {
  detail::Boundary& b = detail::boundary;
  detail::Boundary::Sink& s = b.sink;
  if (s.port == port) [[likely]] {
    size_t end = *s.end;
    if (end < s.limit && --b.calls_to_clock_read > 0) [[likely]] {
      ++b.port_writes;
      *s.end = end + 1;
      s.buffer[end] = value;
      return;
    }
  }
  detail::port_out_device(port, value);
}
// How many port writes the program has made: a sign of work, which an
// idle-sensitive service uses to tell a busy loop from a polling one.
uint64_t port_write_count();

// A driver's polled byte stream to one data port: for every byte the driver
// makes the same turn of accesses (status reads, then the byte written to
// the data port), and send() makes them through a port that answers as
// port_in and port_out do. While both status ports are published showing
// the bits the driver waits for (`ready`), the data port's sink has room and
// the calls until the clock is read last, whole turns are answered from what
// was published when the stream looked, without looking again: nothing but
// a call into a device changes a published value or the sink, the driver's
// tests pass and nothing waits, each turn is `reads` reads and one write,
// and the calls they spend are counted a window of turns at a time.
class PortStream {
 public:
  struct Status {
    uint16_t port;
    uint8_t ready;  // the bits that let a byte go
  };
  PortStream(Status first, Status second, int reads, uint16_t data)
      : first_(first), second_(second), reads_(reads), data_(data) {}

  // Runs turn(port, byte) for each of the n bytes; turn makes the byte's
  // accesses through port.in, port.out and, around whatever it calls that
  // may enter the machine, port.outside.
  template <class Turn>
  [[gnu::always_inline]] inline void send(const uint8_t* bytes, size_t n, Turn turn) {
    size_t i = 0;
    while (i < n) {
      size_t k = window(n - i);
      if (k == 0) {
        Single port;
        turn(port, bytes[i++]);
        continue;
      }
      // The ready bits are set; saying so lets the driver's tests fold away.
      uint8_t held[Inline::HELD];
      Inline port{*this, uint8_t(first_value_ | first_.ready), uint8_t(second_value_ | second_.ready), at_, held};
      size_t j = 0;
      while (j < k && !port.left_) {
        size_t end = std::min(k, j + Inline::HELD);
        while (j < end && !port.left_) turn(port, bytes[i + j++]);
        port.put_held();
      }
      if (!port.left_) take(j);
      i += j;
    }
  }

  // Each access goes to the machine, as port_in and port_out.
  struct Single {
    uint8_t in(uint16_t port) { return port_in(port); }
    void out(uint16_t port, uint8_t value) { port_out(port, value); }
    template <class Call>
    void outside(Call call) {
      call();
    }
  };

  // Within a window: the status reads answer what was published, the byte
  // goes into the sink. Anything else leaves the window, counting the turns
  // made so far, and the rest of the turn goes to the machine. The bytes are
  // held in a buffer of the stream's own, a few hundred at a time, and then
  // put into the sink together (nothing in the window reads the sink): the
  // compiler sees that the driver's bytes cannot be that buffer and makes
  // the window's turns one block copy.
  struct Inline {
    static constexpr size_t HELD = 256;
    PortStream& stream;
    const uint8_t first_value, second_value;
    uint8_t* sink;  // where the next held byte goes
    uint8_t* const held;
    uint8_t* at = held;
    size_t done = 0;
    int reads_in_turn = 0;  // of the turn under way, answered here
    bool left_ = false;

    void put_held() {
      size_t n = size_t(at - held);
      std::memcpy(sink, held, n);
      sink += n;
      at = held;
    }

    PC_MACHINE_PATH uint8_t in(uint16_t port) {
      if (!left_) {
        if (port == stream.first_.port) return ++reads_in_turn, first_value;
        if (port == stream.second_.port) return ++reads_in_turn, second_value;
        leave();
      }
      return port_in(port);
    }
    PC_MACHINE_PATH void out(uint16_t port, uint8_t value) {
      if (!left_ && port == stream.data_) {
        *at++ = value;
        ++done;
        reads_in_turn = 0;
        return;
      }
      if (!left_) leave();
      port_out(port, value);
    }
    template <class Call>
    void outside(Call call) {
      if (!left_) leave();
      call();
    }
    // The turn under way spent a call with each read it made here.
    void leave() {
      put_held();
      left_ = true;
      stream.take(done);
      detail::boundary.calls_to_clock_read -= reads_in_turn;
    }
  };

 private:
  // Whole turns that may be answered inline, at most `wanted`; 0 when none.
  PC_MACHINE_PATH size_t window(size_t wanted) {
    const detail::Boundary& b = detail::boundary;
    const detail::Boundary::Published& first = b.published[first_.port & 7];
    const detail::Boundary::Published& second = b.published[second_.port & 7];
    if (first.port != first_.port || second.port != second_.port || b.sink.port != data_) return 0;
    first_value_ = first.value;
    second_value_ = second.value;
    if ((first_value_ & first_.ready) != first_.ready || (second_value_ & second_.ready) != second_.ready) return 0;
    size_t end = *b.sink.end;
    if (end >= b.sink.limit || b.calls_to_clock_read <= 1) return 0;
    // The last call before the clock's look is a full one.
    size_t turns = std::min(b.sink.limit - end, size_t(b.calls_to_clock_read - 1) / size_t(reads_ + 1));
    at_ = b.sink.buffer + end;
    return std::min(turns, wanted);
  }
  // Counts `turns` whole turns answered inline: their calls, writes and bytes.
  PC_MACHINE_PATH void take(size_t turns) {
    detail::Boundary& b = detail::boundary;
    b.calls_to_clock_read -= int(turns) * (reads_ + 1);
    b.port_writes += turns;
    *b.sink.end += turns;
  }

  const Status first_, second_;
  const int reads_;
  const uint16_t data_;
  uint8_t first_value_ = 0, second_value_ = 0;
  uint8_t* at_ = nullptr;
};

// ---- hardware interrupt lines ----------------------------------------------

// The interrupt controller: the machine asks it at every instruction boundary
// which vector to run, if any, and tells it when a handler is entered.
class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // The vector of the highest-priority request that may be delivered now
  // (unmasked, not blocked by one in service), or -1.
  virtual int pending_vector() = 0;
  // The CPU has acknowledged the request it was given by pending_vector().
  virtual void acknowledge() = 0;
  // A device drives its interrupt line (IRQ 0 to 7) high or low.
  virtual void set_irq_level(int irq, bool high) = 0;
};

void set_interrupt_controller(InterruptController* pic);
void set_irq_level(int irq, bool high);
// The controller's INT output to the CPU: high while it holds a request it
// would deliver. The machine asks the controller only while it is high; a
// controller that never drives it is asked at every boundary.
void set_interrupt_request(bool high);

// ---- the host behind the devices --------------------------------------------

// A device that is bridged to the host: the machine lets it move bytes
// whenever the door waits and otherwise at most every half millisecond.
class HostBridge {
 public:
  virtual ~HostBridge() = default;
  // Move bytes between the device and the host without blocking. `waiting`
  // is true when the door is idle (a good moment to flush gathered output).
  virtual void pump(bool waiting) = 0;
  // Descriptors this bridge waits on while the door idles (read readiness,
  // and write readiness when it holds output). Returns the count written.
  virtual int wait_fds(::pollfd* fds, int max) = 0;
  // True when the bridge holds work that makes an idle wait pointless; a
  // one-shot reason is spent by the asking.
  virtual bool take_work() { return false; }
  // How long an idle wait may last at most for this bridge to notice what no
  // descriptor tells (a real modem's carrier); -1 for no limit.
  virtual int wait_limit_ms() { return -1; }
  // After an idle wait: the descriptors wait_fds() gave, with what the wait
  // found on each (revents).
  virtual void wait_result(const ::pollfd* fds, int n) {
    (void)fds;
    (void)n;
  }
  // True when the bridge is the caller's line in use: the board's signal to
  // end then drops its carrier, and the door ends as on a lost carrier.
  virtual bool carries_caller() { return false; }
};

void add_bridge(HostBridge* bridge);
void remove_bridge(HostBridge* bridge);

// Every call into the machine starts here: host bytes are moved (rate
// limited) and then pending interrupts are delivered.
void step();
// The door is idle: give the host a short wait (at most timeout_ms) on every
// bridge's descriptors and the clock, then move bytes and deliver interrupts.
// Waiting::clock is a program that waits for time itself (the next tick):
// the clock moves on through the wait whatever the bridges have meanwhile.
enum class Waiting { events, clock };
void idle(int timeout_ms, Waiting what = Waiting::events);

// ---- start and end ----------------------------------------------------------

// Runs at program end, before the process exits: flushes lines, gives the
// terminal back. Registered by devices and host parts; run in reverse order.
using ShutdownHook = void (*)();
void add_shutdown_hook(ShutdownHook hook);
// Ends the program (DOS terminate): shutdown hooks, then exit with the low
// eight bits of code.
[[noreturn]] void terminate(int code);
// Runs the shutdown hooks once (also used by signal and crash handlers).
void run_shutdown_hooks();
// A harness that runs many sessions in one process ends each one here rather
// than the process: terminate calls it with the exit code after the shutdown
// hooks, and it leaves by unwinding. The program sets none.
using TerminateHook = void (*)(int code);
void set_terminate_hook(TerminateHook hook);

// The exit code of a lost carrier (-99 as DOS keeps it), also the machine's
// answer to the board's signal to end when no line carries a caller.
constexpr int EXIT_CODE_CARRIER_LOST = 157;

// Resets memory, vectors, ports and bridges to a freshly booted machine with
// no devices (tests build the machine they need on top of this).
void reset();

}  // namespace pc
