/*
 * Backs the clock with a temporary file mapped as shared memory, so changes through file() reach
 * whoever maps the same file. A failed step leaves file_ null.
 */
#include "support/virtual_clock.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

VirtualClock::VirtualClock() {
  char path[] = "/tmp/tomehall-clock-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  path_ = path;
  // Runs free from virtual 0: no limit, the door's own step per idle wait.
  host::VirtualClockFile start{.now_us = 0, .limit_us = INT64_MAX, .epoch_local_us = 0, .step_us = 0};
  // The record is written before mapping because touching pages beyond a file's end raises SIGBUS.
  bool written = write(fd, &start, sizeof start) == ssize_t(sizeof start);
  void* p = written ? mmap(nullptr, sizeof start, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  // The mapping outlives the descriptor.
  close(fd);
  if (p == MAP_FAILED) return;
  file_ = static_cast<host::VirtualClockFile*>(p);
  if (!host::configure_clock(("virtual:" + path_).c_str())) {
    munmap(file_, sizeof *file_);
    file_ = nullptr;
  }
}

VirtualClock::~VirtualClock() {
  host::configure_clock("real");
  if (file_) munmap(file_, sizeof *file_);
  if (!path_.empty()) unlink(path_.c_str());
}
