// CPU time of a wait for a key at the BIOS keyboard: two seconds of nothing,
// measured with getrusage, in the three ways the door waits:
//   - INT 16h function 0 (read_local_key) until a key comes;
//   - a polling loop on INT 16h function 1 (bios_key_waiting), as poll_key does;
//   - the same loop with a time slice for the multitasker after each miss.
// The key arrives on a pipe after two seconds, as a terminal's would.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "hw/local_keyboard.h"
#include "hw/ticks.h"
#include "pc/boot.h"
#include "pc/machine.h"

namespace {

constexpr auto WAIT = std::chrono::seconds(2);

// A console whose keys come from a pipe: readable when a key was typed.
class PipeConsole : public host::Console {
 public:
  PipeConsole() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeConsole() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  void present(const uint8_t*, const host::CursorState&) override {}
  bool read_key(uint16_t* key) override {
    char c;
    if (read(fds_[0], &c, 1) != 1) return false;
    *key = 0x1C0D;
    return true;
  }
  int key_fd() override { return fds_[0]; }
  void type_later() {
    std::thread([fd = fds_[1]] {
      std::this_thread::sleep_for(WAIT);
      if (write(fd, "\r", 1) != 1) std::perror("write");
    }).detach();
  }

 private:
  int fds_[2];
};

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

template <typename Wait>
void measure(const char* name, PipeConsole& console, Wait wait) {
  console.type_later();
  double cpu0 = cpu_ms();
  auto t0 = std::chrono::steady_clock::now();
  long polls = wait();
  double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  double cpu = cpu_ms() - cpu0;
  std::printf("%-34s wall %7.1f ms  cpu %6.2f ms  (%.3f%% of a core)  %ld calls\n", name, wall, cpu,
              100.0 * cpu / wall, polls);
}

}  // namespace

int main() {
  pc::reset();
  if (!pc::install_bios() || !pc::install_dos() || !pc::install_video(host::ConsoleSetting{}) || !pc::install_keyboard()) return 1;
  PipeConsole console;
  host::set_console(&console);

  measure("INT 16h function 0 (read key)", console, [] {
    read_local_key();
    return 1L;
  });
  measure("INT 16h function 1 polling loop", console, [] {
    long n = 0;
    uint8_t scan, ascii;
    while (!bios_key_waiting(&scan, &ascii)) ++n;
    read_local_key();
    return n;
  });
  detect_multitasker();
  measure("function 1 loop with time slices", console, [] {
    long n = 0;
    uint8_t scan, ascii;
    while (!bios_key_waiting(&scan, &ascii)) {
      give_time_slice();
      ++n;
    }
    read_local_key();
    return n;
  });
  host::set_console(nullptr);
  return 0;
}
