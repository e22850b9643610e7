// The session recording: an asciicast v2 header line, then one event line
// [seconds, "o", text] for each write to the caller.
#include "host/line/line_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host/line/screen_clear.h"
#include "host/os/clock.h"
#include "host/os/fd_io.h"
#include "host/os/private_file.h"
#include "host/os/report.h"
#include "host/text/cp437.h"
#include "host/text/session_title.h"

namespace host {
namespace {

void put_json_char(char32_t c, std::string& out) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += char(c);
  } else if (c < 0x20 || c == 0x7F) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
    out += escaped;
  } else {
    append_utf8(out, c);
  }
}

std::string json_string(const std::string& text) {
  std::string out = "\"";
  // Bytes from 0x80 up are copied singly, which keeps a multi-byte sequence whole; put_json_char()
  // would encode each byte as a character of its own.
  for (unsigned char c : text) {
    if (c < 0x80) {
      put_json_char(c, out);
    } else {
      out += char(c);  // the title is the door's own text, already UTF-8 or ASCII
    }
  }
  return out + "\"";
}

// "Node 3: Ada Reader" gives 3; 0 when the title names no node.
int node_of(const std::string& title) {
  int node = 0;
  if (std::sscanf(title.c_str(), "Node %d", &node) != 1 || node < 0) return 0;
  return node;
}

}  // namespace

std::string cast_text(const uint8_t* bytes, size_t n, ScreenClearMatcher* clears) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    // The controls the PC acts on stay controls for the player's terminal;
    // the rest are the PC's glyphs, as the caller's UTF-8 line sends them.
    char32_t c = pc_draws_glyph(b) && (b < 0x20 || b >= 0x7F) ? CP437_GLYPHS[b] : char32_t(b);
    put_json_char(c, out);
    if (clears->after(b)) out += "\\u001b[H";  // the home, JSON-escaped
  }
  return out;
}

bool record_directory_usable(const std::string& directory, std::string* why) {
  struct stat st;
  // Making a file in a directory takes both write and search permission on it.
  if (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(directory.c_str(), W_OK | X_OK) == 0)
    return true;
  *why = "TOMEHALL_RECORD=" + directory + " is no directory the door can write in; sessions are not recorded";
  return false;
}

void RecordLine::tell_failure(const std::string& what) const {
  host::report("TOMEHALL_RECORD=%s: %s", setting_.directory.c_str(), what.c_str());
}

RecordLine::RecordLine(std::unique_ptr<Line> inner, const RecordSetting& setting)
    : FilterLine(std::move(inner)), setting_(setting) {}

RecordLine::~RecordLine() { stop(); }

bool RecordLine::start() {
  const std::string& title = session_title();
  int node = node_of(title);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string stem = setting_.directory + "/node-" + std::to_string(node) + "-" + stamp + "-";
  std::string why;
  fd_ = create_private_file(stem, ".cast", &path_, &why);
  if (fd_ < 0) {
    tell_failure("the session cannot be recorded there: " + why);
    return false;
  }
  TerminalInfo terminal = inner_->terminal();
  int columns = terminal.columns > 0 ? terminal.columns : 80;
  int rows = terminal.rows > 0 ? terminal.rows : 25;
  std::string header = "{\"version\": 2, \"width\": " + std::to_string(columns) + ", \"height\": " +
                       std::to_string(rows) + ", \"timestamp\": " + std::to_string(long(now)) +
                       ", \"title\": " + json_string(title) + "}\n";
  start_us_ = monotonic_us();
  if (!write_fully(fd_, header.data(), header.size())) {
    // Not even the header: no file rather than one no player reads.
    std::string error = std::strerror(errno);
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    tell_failure("the session cannot be recorded there: " + error);
    return false;
  }
  size_ = header.size();
  return true;
}

void RecordLine::stop() {
  // Set even when no file is open: otherwise write() would try start() again at every later write.
  ended_ = true;
  if (fd_ < 0) return;
  // A line cut short by a full disk goes, so the file stays readable.
  if (::ftruncate(fd_, off_t(size_)) != 0) {
  }
  ::close(fd_);
  fd_ = -1;
}

void RecordLine::record(const uint8_t* bytes, size_t n) {
  if (fd_ < 0 && !start()) return stop();
  int64_t at = monotonic_us() - start_us_;
  char time[32];
  std::snprintf(time, sizeof time, "[%lld.%06lld, \"o\", \"", static_cast<long long>(at / 1000000),
                static_cast<long long>(at % 1000000));
  std::string event = time + cast_text(bytes, n, &clears_) + "\"]\n";
  if (size_ + event.size() > setting_.limit_bytes) return stop();
  if (!write_fully(fd_, event.data(), event.size())) {
    tell_failure("the recording " + path_ + " stops here: " + std::strerror(errno) + "; it plays to that point");
    return stop();
  }
  size_ += event.size();
}

size_t RecordLine::write(const uint8_t* buf, size_t n) {
  size_t sent = inner_->write(buf, n);
  // Only what the inner line accepted is recorded; bytes the caller has to offer again would
  // otherwise appear twice.
  if (sent > 0 && !ended_) record(buf, sent);
  return sent;
}

}  // namespace host
