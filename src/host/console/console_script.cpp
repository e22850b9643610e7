// The scripted console: keys from a descriptor, the screen to a file.
#include "host/console/console_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/console/current_console.h"
#include "host/console/frame.h"
#include "host/os/fd_io.h"

namespace host {
namespace {

class ScriptConsole : public Console {
 public:
  ScriptConsole(int key_fd, std::string screen, std::string history, std::string tones)
      : key_fd_(key_fd), screen_(std::move(screen)), history_(std::move(history)), tones_(std::move(tones)) {
    std::memset(&frame_, 0, sizeof frame_);
    std::memcpy(frame_.magic, SCRIPT_SCREEN_MAGIC, sizeof frame_.magic);
    frame_.blink = 1;
    // A blank screen exists from the start, so a test can read it at once.
    for (size_t i = 0; i < sizeof frame_.cells; i += 2) {
      frame_.cells[i] = ' ';
      frame_.cells[i + 1] = 0x07;
    }
    write_frame();
  }

  ~ScriptConsole() override {
    if (key_fd_ >= 0) ::close(key_fd_);
  }

  void present(const uint8_t* cells, const CursorState& cursor) override {
    bool changed = std::memcmp(frame_.cells, cells, sizeof frame_.cells) != 0 ||
                   frame_.cursor_row != cursor.row || frame_.cursor_column != cursor.column ||
                   frame_.cursor_start != cursor.start || frame_.cursor_end != cursor.end ||
                   frame_.cursor_visible != (cursor.visible ? 1 : 0) || frame_.blink != (cursor.blink ? 1 : 0);
    if (!changed) return;
    std::memcpy(frame_.cells, cells, sizeof frame_.cells);
    frame_.cursor_row = cursor.row;
    frame_.cursor_column = cursor.column;
    frame_.cursor_start = cursor.start;
    frame_.cursor_end = cursor.end;
    frame_.cursor_visible = cursor.visible ? 1 : 0;
    frame_.blink = cursor.blink ? 1 : 0;
    write_frame();
  }

  bool read_key(uint16_t* key) override {
    // A keystroke may arrive in two parts: a lone first byte stays in pending_bytes_ across calls,
    // and the next read asks for just the one missing. Bytes 0x0D then 0x1C give 0x1C0D. An
    // interrupted read goes round again.
    while (pending_ < 2 && key_fd_ >= 0) {
      ssize_t r = ::read(key_fd_, pending_bytes_ + pending_, size_t(2 - pending_));
      if (r > 0) {
        pending_ += int(r);
      } else if (r == 0) {
        // The test closed its end: no more keys, and nothing to wait on.
        ::close(key_fd_);
        // Ends the loop, makes key_fd() report nothing to poll and keeps the destructor from
        // closing the number a second time. A lone byte still pending is never delivered.
        key_fd_ = -1;
      } else if (errno != EINTR) {
        break;  // EAGAIN: nothing now
      }
    }
    if (pending_ < 2) return false;
    *key = uint16_t(pending_bytes_[0] | (pending_bytes_[1] << 8));
    pending_ = 0;
    return true;
  }

  int key_fd() override { return key_fd_; }

  void tone(int frequency_hz, int duration_ms) override {
    if (tones_.empty()) return;
    int fd = ::open(tones_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char line[48];
    // Two ints take at most 11 characters each, so with the space and newline the line always fits
    // and n is its true length.
    int n = std::snprintf(line, sizeof line, "%d %d\n", frequency_hz, duration_ms);
    write_fully(fd, line, size_t(n));
    ::close(fd);
  }

  // At the end the screen as the machine holds it, which the presentation
  // rate may not have shown yet (the door clears it last).
  void restore() override {
    if (restored_) return;
    restored_ = true;
    const uint8_t* cells = nullptr;
    CursorState cursor{};
    if (current_frame(&cells, &cursor)) present(cells, cursor);
  }

 private:
  // Written beside and renamed, so a reader never sees half a frame.
  void write_frame() {
    // Counted before either file is opened, so the screen and history copies of a frame carry the
    // same number, and a frame that could not be written leaves a gap.
    ++frame_.sequence;
    std::string temp = screen_ + ".new";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      bool ok = write_fully(fd, &frame_, sizeof frame_);
      ::close(fd);
      // After a short write the old screen file stays in place; history is still tried below.
      if (ok) ::rename(temp.c_str(), screen_.c_str());
    }
    if (!history_.empty()) {
      int h = ::open(history_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (h >= 0) {
        write_fully(h, &frame_, sizeof frame_);
        ::close(h);
      }
    }
  }

  int key_fd_;
  std::string screen_, history_, tones_;
  ScriptScreenFrame frame_;
  uint8_t pending_bytes_[2] = {0, 0};
  int pending_ = 0;
  bool restored_ = false;
};

}  // namespace

Console* open_script_console(const char* arg, std::string* error) {
  auto fail = [&](const std::string& why) -> Console* {
    if (error) *error = std::string("script console: ") + why;
    return nullptr;
  };
  if (arg == nullptr) return fail("no settings");

  int key_fd = -1;
  std::string screen, history, tones;
  std::string rest = arg;
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = rest.substr(0, comma);
    // With "keys=5,screen=s" the first pass leaves "screen=s"; without a comma, item is the whole
    // rest and the loop ends.
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    // Splits at the first '=', so a value may itself contain one, but never a comma.
    size_t eq = item.find('=');
    if (eq == std::string::npos) return fail("'" + item + "' is not NAME=VALUE");
    std::string name = item.substr(0, eq), value = item.substr(eq + 1);
    if (name == "keys") {
      char* end = nullptr;
      long fd = std::strtol(value.c_str(), &end, 10);
      // The empty check is needed because strtol stops at the terminating NUL of an empty value
      // too, which would pass as descriptor 0.
      if (value.empty() || *end != '\0' || fd < 0 || fcntl(int(fd), F_GETFD) < 0)
        return fail("keys=" + value + " is not an open descriptor");
      key_fd = int(fd);
    } else if (name == "screen") {
      screen = value;
    } else if (name == "history") {
      history = value;
    } else if (name == "tones") {
      tones = value;
    } else {
      return fail("unknown setting '" + name + "'");
    }
  }
  if (screen.empty()) return fail("screen=PATH is missing");

  // Without keys= the descriptor stays -1, and read_key() then returns false without reading.
  if (key_fd >= 0) {
    // Keys are read without waiting; the descriptor stays out of children.
    fcntl(key_fd, F_SETFL, fcntl(key_fd, F_GETFL) | O_NONBLOCK);
    fcntl(key_fd, F_SETFD, FD_CLOEXEC);
  }
  return new ScriptConsole(key_fd, screen, history, tones);
}

}  // namespace host
