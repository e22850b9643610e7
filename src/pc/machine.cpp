// The machine's core: memory, code space, vectors, port bus and interrupt
// delivery. One flow of control: interrupts run at the boundaries of calls
// into the machine, never on another thread.
#include "pc/machine.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/clock.h"

namespace pc {
namespace {

// Routines live in their own segment; each takes four bytes of code space.
constexpr uint16_t CODE_SEGMENT = 0xF000;
constexpr uint16_t ROUTINE_SIZE = 4;
constexpr size_t MAX_ROUTINES = 0x10000 / ROUTINE_SIZE;

// Host bytes move at least this often while the door runs busy.
constexpr int64_t PUMP_INTERVAL_US = 500;

struct Machine {
  std::vector<uint8_t> memory = std::vector<uint8_t>(MEMORY_SIZE, 0);
  std::vector<Routine> routines;
  std::vector<PortDevice*> ports = std::vector<PortDevice*>(0x10000, nullptr);
  InterruptController* pic = nullptr;
  std::vector<HostBridge*> bridges;
  std::vector<ShutdownHook> shutdown_hooks;
  TerminateHook terminate_hook = nullptr;
  bool interrupt_flag = true;
  bool delivering = false;
  bool shut_down = false;
  int64_t last_pump_us = 0;
  uint64_t port_writes = 0;
};

Machine& machine() {
  static Machine m;
  return m;
}

void pump_bridges(bool waiting) {
  Machine& m = machine();
  // A bridge may remove itself while pumping; iterate over a copy.
  std::vector<HostBridge*> bridges = m.bridges;
  for (HostBridge* b : bridges) b->pump(waiting);
  m.last_pump_us = host::monotonic_us();
}

void deliver_interrupts() {
  Machine& m = machine();
  if (m.pic == nullptr || m.delivering) return;
  m.delivering = true;
  // Each delivered handler may enable interrupts and let a higher-priority
  // line through; the in-service state in the controller keeps order.
  for (int guard = 0; guard < 64 && m.interrupt_flag; ++guard) {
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

}  // namespace

uint32_t linear(uint16_t segment, uint16_t offset) {
  return (uint32_t(segment) << 4) + offset;
}

uint8_t* mem(uint16_t segment, uint16_t offset) {
  return machine().memory.data() + linear(segment, offset);
}

uint8_t peek_byte(uint16_t segment, uint16_t offset) { return *mem(segment, offset); }

uint16_t peek_word(uint16_t segment, uint16_t offset) {
  const uint8_t* p = mem(segment, offset);
  return uint16_t(p[0] | (p[1] << 8));
}

void poke_byte(uint16_t segment, uint16_t offset, uint8_t value) { *mem(segment, offset) = value; }

void poke_word(uint16_t segment, uint16_t offset, uint16_t value) {
  uint8_t* p = mem(segment, offset);
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

void copy_to(uint16_t segment, uint16_t offset, const void* src, size_t n) {
  uint32_t at = linear(segment, offset);
  if (at >= MEMORY_SIZE) return;
  n = std::min<size_t>(n, MEMORY_SIZE - at);
  std::memcpy(machine().memory.data() + at, src, n);
}

void copy_from(void* dst, uint16_t segment, uint16_t offset, size_t n) {
  uint32_t at = linear(segment, offset);
  if (at >= MEMORY_SIZE) return;
  n = std::min<size_t>(n, MEMORY_SIZE - at);
  std::memcpy(dst, machine().memory.data() + at, n);
}

FarPtr install_routine(Routine routine) {
  Machine& m = machine();
  auto it = std::find(m.routines.begin(), m.routines.end(), routine);
  size_t index = size_t(it - m.routines.begin());
  if (it == m.routines.end()) {
    if (m.routines.size() + 1 >= MAX_ROUTINES) std::abort();
    m.routines.push_back(routine);
  }
  // Index 0 would be F000:0000; start at 1 so no routine sits at offset 0.
  return FarPtr{CODE_SEGMENT, uint16_t((index + 1) * ROUTINE_SIZE)};
}

Routine routine_at(FarPtr address) {
  Machine& m = machine();
  if (address.segment != CODE_SEGMENT || address.offset % ROUTINE_SIZE != 0 || address.offset == 0)
    return nullptr;
  size_t index = address.offset / ROUTINE_SIZE - 1;
  return index < m.routines.size() ? m.routines[index] : nullptr;
}

FarPtr get_vector(uint8_t number) {
  return FarPtr{peek_word(0, uint16_t(number * 4 + 2)), peek_word(0, uint16_t(number * 4))};
}

void set_vector(uint8_t number, FarPtr handler) {
  poke_word(0, uint16_t(number * 4), handler.offset);
  poke_word(0, uint16_t(number * 4 + 2), handler.segment);
}

void call_far(FarPtr handler, Regs& regs) {
  if (Routine r = routine_at(handler)) r(regs);
}

void interrupt(uint8_t number, Regs& regs) {
  Machine& m = machine();
  step();
  bool saved_if = m.interrupt_flag;
  // Like INT: the handler starts with interrupts disabled; IRET restores IF.
  m.interrupt_flag = false;
  call_far(get_vector(number), regs);
  m.interrupt_flag = saved_if;
  if (saved_if) deliver_interrupts();
}

void disable_interrupts() { machine().interrupt_flag = false; }

void enable_interrupts() {
  machine().interrupt_flag = true;
  deliver_interrupts();
}

bool interrupts_enabled() { return machine().interrupt_flag; }

void map_ports(uint16_t first, uint16_t count, PortDevice* device) {
  for (uint32_t p = first; p < uint32_t(first) + count && p < 0x10000; ++p) machine().ports[p] = device;
}

uint8_t port_in(uint16_t port) {
  step();
  PortDevice* d = machine().ports[port];
  return d ? d->port_read(port) : 0xFF;
}

void port_out(uint16_t port, uint8_t value) {
  step();
  ++machine().port_writes;
  if (PortDevice* d = machine().ports[port]) d->port_write(port, value);
  deliver_interrupts();
}

uint64_t port_write_count() { return machine().port_writes; }

void set_interrupt_controller(InterruptController* pic) { machine().pic = pic; }

void set_irq_level(int irq, bool high) {
  if (machine().pic) machine().pic->set_irq_level(irq, high);
}

void add_bridge(HostBridge* bridge) {
  Machine& m = machine();
  if (std::find(m.bridges.begin(), m.bridges.end(), bridge) == m.bridges.end()) m.bridges.push_back(bridge);
}

void remove_bridge(HostBridge* bridge) {
  Machine& m = machine();
  m.bridges.erase(std::remove(m.bridges.begin(), m.bridges.end(), bridge), m.bridges.end());
}

void step() {
  Machine& m = machine();
  if (!m.bridges.empty() && host::monotonic_us() - m.last_pump_us >= PUMP_INTERVAL_US) pump_bridges(false);
  deliver_interrupts();
}

void idle(int timeout_ms) {
  Machine& m = machine();
  // Flush gathered output first, so the wait covers only the reply.
  pump_bridges(true);
  deliver_interrupts();
  bool busy = false;
  pollfd fds[32];
  int n = 0;
  for (HostBridge* b : m.bridges) {
    busy = busy || b->has_work();
    n += b->wait_fds(fds + n, 32 - n);
  }
  host::wait_events(fds, n, busy ? 0 : timeout_ms);
  pump_bridges(true);
  deliver_interrupts();
}

void add_shutdown_hook(ShutdownHook hook) { machine().shutdown_hooks.push_back(hook); }

void run_shutdown_hooks() {
  Machine& m = machine();
  if (m.shut_down) return;
  m.shut_down = true;
  for (auto it = m.shutdown_hooks.rbegin(); it != m.shutdown_hooks.rend(); ++it) (*it)();
}

void set_terminate_hook(TerminateHook hook) { machine().terminate_hook = hook; }

void terminate(int code) {
  run_shutdown_hooks();
  if (TerminateHook hook = machine().terminate_hook) hook(code & 0xFF);
  std::exit(code & 0xFF);
}

void reset() {
  Machine& m = machine();
  std::fill(m.memory.begin(), m.memory.end(), 0);
  m.routines.clear();
  std::fill(m.ports.begin(), m.ports.end(), nullptr);
  m.pic = nullptr;
  m.bridges.clear();
  m.shutdown_hooks.clear();
  m.interrupt_flag = true;
  m.delivering = false;
  m.shut_down = false;
  m.last_pump_us = 0;
  m.port_writes = 0;
}

}  // namespace pc
