// Session recording (TOMEHALL_RECORD=DIR): what the caller's screen received,
// as an asciicast v2 file per remote session, the file `asciinema play` and
// its web player read. The caller's keys are not recorded.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "host/line/line_backends.h"
#include "host/line/screen_clear.h"

namespace host {

struct RecordSetting {
  std::string directory;
  // A recording ends at this size; the session goes on.
  size_t limit_bytes = size_t(64) << 20;
};

// The door's bytes to the caller as they leave the UART: code page 437 made
// UTF-8 and each clear of the screen homing the cursor, time-stamped. The
// file (0600, DIR/node-N-YYYYMMDD-HHMMSS-RANDOM.cast, a name no one can take
// in advance) is made at the first bytes, when the session's title names the
// node and the caller. A file that cannot be written (a full disk) ends the
// recording, never the session, and is said once on standard error: the
// file keeps its whole lines, or goes when not even its header was written.
class RecordLine : public FilterLine {
 public:
  RecordLine(std::unique_ptr<Line> inner, const RecordSetting& setting);
  ~RecordLine() override;
  size_t write(const uint8_t* buf, size_t n) override;
  size_t read(uint8_t* buf, size_t max) override { return inner_->read(buf, max); }

 private:
  bool start();
  void stop();
  void record(const uint8_t* bytes, size_t n);
  void tell_failure(const std::string& what) const;

  RecordSetting setting_;
  std::string path_;
  int fd_ = -1;
  bool ended_ = false;  // stopped, or never started: nothing more is written
  size_t size_ = 0;     // bytes of whole lines in the file
  int64_t start_us_ = 0;
  ScreenClearMatcher clears_;
};

// Whether the door can make its recordings in `directory`; false with the
// reason when not.
bool record_directory_usable(const std::string& directory, std::string* why);

// Every caller's line opened from now on is recorded in setting.directory.
void record_sessions(const RecordSetting& setting);

// The asciicast text of door bytes: UTF-8, JSON-escaped, clears homing.
// `clears` carries a clear split across calls.
std::string cast_text(const uint8_t* bytes, size_t n, ScreenClearMatcher* clears);

}  // namespace host
