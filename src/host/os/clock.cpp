// Real and virtual host clocks.
#include "host/os/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "host/os/signals.h"

namespace host {
namespace {

constexpr int64_t DEFAULT_STEP_US = 10'000;
// While held at its limit the virtual clock waits in slices this long.
constexpr int HELD_WAIT_MS = 20;

VirtualClockFile* virtual_clock = nullptr;

int64_t real_local_time_us() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The zone's offset is asked once a second: it changes on whole seconds
  // only, and asking costs far more than the rest.
  static time_t offset_second = -1;
  static long offset = 0;
  time_t secs = ts.tv_sec;
  if (secs != offset_second) {
    tm local{};
    localtime_r(&secs, &local);
    offset = local.tm_gmtoff;
    offset_second = secs;
  }
  return (int64_t(secs) + offset) * 1'000'000 + ts.tv_nsec / 1000;
}

int64_t load(const int64_t& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }
void store(int64_t& field, int64_t v) { __atomic_store_n(&field, v, __ATOMIC_RELEASE); }

}  // namespace

int64_t real_monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

int64_t monotonic_us() {
  if (virtual_clock) return load(virtual_clock->now_us);
  return real_monotonic_us();
}

int64_t local_time_us() {
  if (virtual_clock) return load(virtual_clock->epoch_local_us) + load(virtual_clock->now_us);
  return real_local_time_us();
}

namespace {

// One step of the virtual clock, at most up_to_ms (none when negative) and
// never past its limit. False when it is held there.
bool move_virtual_clock(int up_to_ms) {
  int64_t now = load(virtual_clock->now_us);
  int64_t limit = load(virtual_clock->limit_us);
  if (now >= limit) return false;
  int64_t step = load(virtual_clock->step_us);
  if (step <= 0) step = DEFAULT_STEP_US;
  if (up_to_ms >= 0) step = std::min<int64_t>(step, int64_t(up_to_ms) * 1000);
  store(virtual_clock->now_us, std::min(limit, now + step));
  return true;
}

int wait_on(pollfd* fds, int n, int timeout_ms, int clock_ms) {
  if (!virtual_clock) {
    // A signal ends the wait: the caller looks at what it changed (a hang-up).
    int r = poll(fds, nfds_t(n), timeout_ms);
    return r < 0 && errno == EINTR ? 0 : r;
  }
  int r = poll(fds, nfds_t(n), 0);
  if (r != 0 || timeout_ms == 0) {
    // Real time would pass while the door takes what is ready and looks
    // again; a wait for the clock itself must see it move just as well.
    if (r >= 0 && clock_ms > 0) move_virtual_clock(clock_ms);
    return r;
  }
  if (move_virtual_clock(timeout_ms)) return 0;
  // Held at the limit: really wait, so the test can act and raise it.
  int wait = timeout_ms < 0 ? HELD_WAIT_MS : std::min(timeout_ms, HELD_WAIT_MS);
  do r = poll(fds, nfds_t(n), wait);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

// Every wait also watches the end signals, so that none outlasts one.
constexpr int MAX_WAIT_FDS = 64;

int wait_events(pollfd* given, int n, int timeout_ms, int clock_ms) {
  pollfd all[MAX_WAIT_FDS + 1];
  pollfd* fds = given;
  int end_fd = end_signal_fd();
  if (end_fd >= 0 && n >= 0 && n <= MAX_WAIT_FDS) {
    std::copy(given, given + n, all);
    all[n] = pollfd{end_fd, POLLIN, 0};
    fds = all;
  }
  int r = wait_on(fds, fds == all ? n + 1 : n, timeout_ms, clock_ms);
  if (fds == all) std::copy(all, all + n, given);
  return r;
}

bool configure_clock(const char* setting) {
  if (setting == nullptr || *setting == '\0' || std::strcmp(setting, "real") == 0) {
    virtual_clock = nullptr;
    return true;
  }
  const char* prefix = "virtual:";
  if (std::strncmp(setting, prefix, std::strlen(prefix)) != 0) return false;
  const char* path = setting + std::strlen(prefix);
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || (st.st_size < off_t(sizeof(VirtualClockFile)) &&
                              ftruncate(fd, sizeof(VirtualClockFile)) != 0)) {
    close(fd);
    return false;
  }
  void* p = mmap(nullptr, sizeof(VirtualClockFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (p == MAP_FAILED) return false;
  virtual_clock = static_cast<VirtualClockFile*>(p);
  // A fresh file runs free; a test that wants to hold the clock sets a limit.
  if (load(virtual_clock->limit_us) == 0 && load(virtual_clock->now_us) == 0)
    store(virtual_clock->limit_us, INT64_MAX);
  return true;
}

}  // namespace host
