// The sysop's trace and the session recording: traffic named as the sysop
// reads it, a trace that stops at its limit, and a recording that ends on a
// full disk while the caller's line goes on.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/console/console.h"
#include "host/line/line_record.h"
#include "host/line/line_trace.h"
#include "host/os/trace.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::TempTree;

// Each case feeds its chunks through one TrafficText and compares all the lines it gives. '>' is
// traffic to the caller and '<' from the caller. In the window size, 0x00 0x50 is 80 columns and
// 0x00 0x19 is 25 rows. The strings with a NUL in them carry their length, since they would
// otherwise end there.
TEST(LineTrace, TrafficIsTextHexAndNamedSequences) {
  struct Case {
    const char* what;
    char direction;
    bool telnet;
    std::vector<std::string> chunks;
    std::string lines;
  } cases[] = {
      {.what = "text and line ends", .direction = '>', .telnet = false, .chunks = {"Hi\r\nthere"},
       .lines = "> Hi<0d><0a>\n> there\n"},
      {.what = "a command split across reads", .direction = '>', .telnet = true, .chunks = {"\xff", "\xfd\x1f"},
       .lines = "> <IAC DO NAWS>\n"},
      {.what = "the window size", .direction = '<', .telnet = true,
       .chunks = {std::string("\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 9)}, .lines = "< <IAC SB NAWS 80x25 IAC SE>\n"},
      {.what = "the terminal type", .direction = '<', .telnet = true,
       .chunks = {std::string("\xff\xfa\x18\x00xterm\xff\xf0", 11)}, .lines = "< <IAC SB TTYPE IS xterm IAC SE>\n"},
      {.what = "a cursor report split across reads", .direction = '<', .telnet = false, .chunks = {"\x1b[2", "4;80R"},
       .lines = "< <cursor report 24;80>\n"},
      {.what = "a clear to the caller", .direction = '>', .telnet = false, .chunks = {"\x1b[2J"},
       .lines = "> <ESC[2J>\n"},
      {.what = "0xFF is data without telnet", .direction = '<', .telnet = false, .chunks = {"\xff"},
       .lines = "< <ff>\n"},
      {.what = "a doubled IAC is one data byte", .direction = '<', .telnet = true, .chunks = {"\xff\xff" "a"},
       .lines = "< <ff>a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::TrafficText text(c.direction, c.telnet);
    std::string lines;
    for (const std::string& chunk : c.chunks) {
      text.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
      // Lines are taken after every chunk, not just at the end. Plain text such as "there" comes
      // out even without a line end, but a sequence cut in half must be held back: "\x1b[2" gives
      // nothing until "4;80R" completes the report.
      lines += text.take_lines();
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(LineTrace, TheTraceIsPrivateAndStopsAtItsLimitSayingSo) {
  TempTree tree;
  host::TraceSetting setting{.path = tree.path("trace.log"), .limit_bytes = 1000};
  std::string error;
  ASSERT_TRUE(host::open_trace(setting, &error)) << error;
  // Each event is at least 48 characters, so 100 of them pass the limit of 1000 bytes several
  // times over.
  for (int i = 0; i < 100; ++i) host::trace("event %d %s", i, std::string(40, 'x').c_str());
  EXPECT_FALSE(host::tracing());
  host::close_trace();
  std::string text = tree.read("trace.log");
  // The closing message counts towards the limit too, so room for it has to be left before the
  // last event is written.
  EXPECT_LE(text.size(), 1000u);
  EXPECT_NE(text.find("event 0 "), std::string::npos);
  EXPECT_NE(text.rfind(" trace stops: it has reached its limit of 1000 bytes\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  struct stat st;
  ASSERT_EQ(stat(tree.path("trace.log").c_str(), &st), 0);
  // The mask leaves only the permission bits: the owner may read and write, nobody else anything.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SessionRecord, CastTextIsUtf8JsonAndAClearHomes) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::string text;
  } cases[] = {
      {.what = "code page 437", .chunks = {"\xc9\xcd\xbb"}, .text = "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97"},
      {.what = "JSON escapes", .chunks = {"say \"hi\"\\\r\n"}, .text = "say \\\"hi\\\"\\\\\\u000d\\u000a"},
      {.what = "a clear split across writes", .chunks = {"\x1b[2", "J"}, .text = "\\u001b[2J\\u001b[H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Carries how much of a clear sequence the previous chunk ended with, so it lives outside the
    // loop over the chunks. After "\x1b[2" the single "J" completes the clear, and the cursor home
    // is added behind it.
    int clear_match = 0;
    std::string text;
    for (const std::string& chunk : c.chunks)
      text += host::cast_text(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), &clear_match);
    EXPECT_EQ(text, c.text);
  }
}

// A line that takes everything written to it.
class SinkLine : public host::Line {
 public:
  // The string is borrowed and must outlive the line, so the test below declares it outside the
  // block that holds the line.
  explicit SinkLine(std::string* into) : into_(into) {}
  size_t read(uint8_t*, size_t) override { return 0; }
  size_t write(const uint8_t* buf, size_t n) override {
    into_->append(reinterpret_cast<const char*>(buf), n);
    return n;
  }
  bool carrier() override { return true; }
  int read_fd() override { return -1; }

 private:
  std::string* into_;
};

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The recording runs in a child process, because the file size limit holds for a whole process and
// would stay in force for the tests that follow. The child checks what the caller got, the parent
// what is left on disk.
TEST(SessionRecord, AFullDiskEndsTheRecordingNeverTheSessionAndTheFileStaysWhole) {
  TempTree tree;
  pid_t pid = fork();
  if (pid == 0) {
    // The file may grow to 4000 bytes: past that a write fails as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{.rlim_cur = 4000, .rlim_max = 4000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The title goes into the header and also gives the file name its start, "node-3-".
    host::set_session_title("Node 3: Ada Reader");
    std::string sent;
    {
      host::RecordLine line(std::make_unique<SinkLine>(&sent), host::RecordSetting{.directory = tree.root()});
      std::string chunk = "a line of the article\r\n";
      // 500 writes of 23 bytes are 11500 bytes of text, far past the 4000 the file may hold, so
      // the recording has to stop midway while the line goes on.
      for (int i = 0; i < 500; ++i) line.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    }
    // _exit leaves without the exit handlers and the buffered output the child inherited from the
    // test program.
    _exit(sent.size() == 500 * 23 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the caller did not get every byte";

  std::vector<std::filesystem::path> casts;
  for (const auto& entry : std::filesystem::directory_iterator(tree.root())) casts.push_back(entry.path());
  ASSERT_EQ(casts.size(), 1u);
  EXPECT_EQ(casts[0].filename().string().rfind("node-3-", 0), 0u) << casts[0];
  EXPECT_EQ(casts[0].extension(), ".cast");
  struct stat st;
  ASSERT_EQ(stat(casts[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_LE(st.st_size, 4000);
  std::vector<std::string> lines = lines_of(casts[0]);
  // The header and at least one event, so that the loop below has something to check.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"version\": 2, \"width\": 80, \"height\": 25"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"title\": \"Node 3: Ada Reader\""), std::string::npos) << lines[0];
  // Every event is whole: the one cut short by the full disk is gone.
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].front(), '[') << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\"]") << lines[i];
  }
}

}  // namespace
