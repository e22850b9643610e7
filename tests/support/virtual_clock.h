// A virtual clock for a test: time moves only while the machine waits, or
// when the test moves it, so tick waits pass without real time. The door
// reads it from the moment it is made until it goes.
//
//   VirtualClock clock;                   // virtual 0 is local midnight, 1 Jan 1970
//   clock.file().epoch_local_us = ...;    // another wall time at virtual 0
//   clock.file().now_us += 1'000'000;     // one second later
#pragma once

#include <cstdint>
#include <string>

#include "host/os/clock.h"

class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();  // the real clock again
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Whether the door reads this clock (a fixture asserts it in SetUp).
  bool running() const { return file_ != nullptr; }
  // The clock's shared record: now, limit, epoch and the step of an idle wait.
  host::VirtualClockFile& file() { return *file_; }

 private:
  std::string path_;
  host::VirtualClockFile* file_ = nullptr;
};
