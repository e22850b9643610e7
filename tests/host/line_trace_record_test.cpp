// The sysop's trace and the session recording: traffic named as the sysop
// reads it, a trace that stops at its limit, and a recording that ends on a
// full disk while the caller's line goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/line/line_record.h"
#include "host/line/line_trace.h"
#include "host/os/trace.h"
#include "host/text/session_title.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::TempTree;

// Feeds raw bytes to the trace and recording code and compares the text, files and messages that
// come out. The first two tests push chunks through a TrafficText and join what it yields after
// each one. The trace tests then open, write and close a trace that belongs to the whole process,
// so each closes it before it reads the file. The full disk cases run in a forked child, because a
// file size limit also covers the whole process; what they print returns through a pipe, and their
// files are read from the temporary folder once the child has ended.
TEST(LineTrace, TrafficIsTextHexAndNamedSequences) {
  struct Case {
    const char* what;
    char direction;
    bool telnet;
    // One element is one read, so a comma between literals splits the input while adjacent
    // literals without one join. "\xff\xff" "a" is written in two pieces because a hex escape
    // would otherwise take the a as a further digit. Input with zero bytes gives its length, since
    // a string built from the bare literal would end at the first zero.
    std::vector<std::string> chunks;
    // What take_lines gave after every chunk, joined. For the window size the bytes 00 50 and 00
    // 19 are big-endian 80 and 25, hence 80x25.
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
    // A new object for each case, so that a sequence left unfinished by one cannot run into the
    // next.
    host::TrafficText text(c.direction, c.telnet);
    std::string lines;
    for (const std::string& chunk : c.chunks) {
      text.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
      // Taken after each chunk, not once at the end: a sequence cut between reads must wait for
      // its rest, while plain text such as "there" is given out although no line end followed it.
      lines += text.take_lines();
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// Sequences end where a terminal ends them: an escape at its final byte, a
// string at its ST, and one cut short before the byte that cuts it.
TEST(LineTrace, SequencesAreNamedAsATerminalReadsThem) {
  struct Case {
    const char* what;
    bool telnet;
    std::vector<std::string> chunks;
    // Where a sequence ends decides what is left as text: ESC O takes one more byte, so "\x1bOPx"
    // is <ESC OP> and then a plain x. In the telnet case the command in the middle is named first,
    // and the sequence around it then completes as ESC[A.
    std::string lines;
  } cases[] = {
      {.what = "a cursor key split across reads", .telnet = false, .chunks = {"\x1b", "[1;5", "A"},
       .lines = "< <ESC[1;5A>\n"},
      {.what = "a function key", .telnet = false, .chunks = {"\x1bOPx"}, .lines = "< <ESC OP>x\n"},
      {.what = "an escape", .telnet = false, .chunks = {"\x1b" "c\x1b(B"}, .lines = "< <ESC c><ESC (B>\n"},
      {.what = "a title", .telnet = false, .chunks = {"\x1b]0;t\x07", "\x1b]2;u\x1b\\"}, .lines = "< <OSC 0;t>\n< <OSC 2;u>\n"},
      {.what = "an ESC before a line end", .telnet = false, .chunks = {"\x1b\r"}, .lines = "< <ESC><0d>\n"},
      {.what = "a telnet command inside a sequence", .telnet = true, .chunks = {"\x1b[\xff\xf1" "A"},
       .lines = "< <IAC NOP><ESC[A>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All these cases use the direction from the caller, so each expected line starts with "< ".
    host::TrafficText text('<', c.telnet);
    std::string lines;
    for (const std::string& chunk : c.chunks) {
      text.feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
      lines += text.take_lines();
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(LineTrace, TheTraceIsPrivateAndStopsAtItsLimitSayingSo) {
  TempTree tree;
  // The 100 events below carry 40 x's each, over 4000 bytes in all, so the limit of 1000 is sure
  // to be met.
  host::TraceSetting setting{.path = tree.path("trace.log"), .limit_bytes = 1000};
  std::string error;
  ASSERT_TRUE(host::open_trace(setting, &error)) << error;
  for (int i = 0; i < 100; ++i) host::trace("event %d %s", i, std::string(40, 'x').c_str());
  // Asked before close_trace, since after it a false answer would not show that the limit ended
  // the trace.
  EXPECT_FALSE(host::tracing());
  host::close_trace();
  std::string text = tree.read("trace.log");
  // The closing notice counts towards the limit too, so room for it has to be kept back from the
  // events.
  EXPECT_LE(text.size(), 1000u);
  EXPECT_NE(text.find("event 0 "), std::string::npos);
  EXPECT_NE(text.rfind(" trace stops: it has reached its limit of 1000 bytes\n"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  struct stat st;
  ASSERT_EQ(stat(tree.path("trace.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// What the door's standard error got while `act` ran in a child process
// whose files may grow to `file_limit` bytes (a full disk past that), and
// whether the child ended well.
struct ChildRun {
  // Stays false when no pipe could be made, so the caller's check of ok fails instead of passing
  // on an empty result.
  bool ok = false;
  std::string said;
};
// The child works on a copy of the test's memory: what act changes in captured variables is lost,
// and a failed expectation inside it would not be counted by the parent. Act must therefore report
// through its return value, standard error or files.
template <class Act>
ChildRun run_in_child(rlim_t file_limit, Act act) {
  // Standard error is a pipe, which no file size limit bounds.
  int said[2];
  if (::pipe(said) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    ::dup2(said[1], STDERR_FILENO);
    // A write past the limit fails as on a full disk (EFBIG, not a signal).
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered as well, and an ordinary process cannot raise that again; in the
    // test process itself it would bind every later test.
    rlimit limit{.rlim_cur = file_limit, .rlim_max = file_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _exit runs no destructors or exit handlers, so the child's copies of the TempTree and of the
    // test runner's state are left alone. Whatever act must finish has to be finished when it
    // returns.
    _exit(act() ? 0 : 1);
  }
  ::close(said[1]);
  ChildRun run;
  char buf[4096];
  // Reads to end of file, which comes once no write end is open; that is why the parent closes its
  // own first. Reading precedes waitpid because a child blocked on a full pipe would not exit.
  for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) > 0;) run.said.append(buf, size_t(n));
  ::close(said[0]);
  int status = 0;
  run.ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Looks at a link itself, not at its target, and gives 0 for a missing file, which matches none of
// the modes expected here. The mask keeps the set-ID and sticky bits, so equality with 0600 rules
// those out as well.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(LineTrace, TheTraceFollowsNoLinkAndWritesNoFileOfAnothers) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas can capture nothing and get the tree as their
    // argument.
    void (*plant)(const TempTree& tree);  // what lies at trace.log before the door opens it
    // The end of the error message; the test puts the variable's name and the path before it.
    const char* refusal;                  // "" when the trace is written
    bool needs_root = false;
  } cases[] = {
      {.what = "no file yet", .plant = [](const TempTree&) {}, .refusal = ""},
      {.what = "a file of the sysop's that others may read",
       .plant = [](const TempTree& tree) {
         // Earlier content and a wide mode together: the checks below want the content kept at the
         // front and the mode narrowed to 0600.
         tree.write("trace.log", "earlier\n");
         ::chmod(tree.path("trace.log").c_str(), 0644);
       },
       .refusal = ""},
      {.what = "a symbolic link to a file of the sysop's",
       .plant = [](const TempTree& tree) { ::symlink("victim", tree.path("trace.log").c_str()); },
       .refusal = "is a symbolic link, which is not followed"},
      {.what = "a symbolic link to nothing yet",
       .plant = [](const TempTree& tree) {
         // Without its target the link dangles, and an open that followed it would create victim.
         std::filesystem::remove(tree.path("victim"));
         ::symlink("victim", tree.path("trace.log").c_str());
       },
       .refusal = "is a symbolic link, which is not followed"},
      {.what = "a hard link to a file of the sysop's",
       .plant = [](const TempTree& tree) { ::link(tree.path("victim").c_str(), tree.path("trace.log").c_str()); },
       .refusal = "has other names (hard links)"},
      {.what = "a FIFO", .plant = [](const TempTree& tree) { ::mkfifo(tree.path("trace.log").c_str(), 0600); },
       .refusal = "is not a regular file"},
      {.what = "a file of another user",
       .plant = [](const TempTree& tree) {
         tree.write("trace.log", "theirs\n");
         if (::chown(tree.path("trace.log").c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
       },
       .refusal = "belongs to another user", .needs_root = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Changing a file's owner takes privilege, so for an ordinary user this case is passed over
    // without a failure.
    if (c.needs_root && ::geteuid() != 0) continue;  // only root makes a file of someone else's
    TempTree tree;
    tree.write("victim", "the sysop's own\n");
    ::chmod(tree.path("victim").c_str(), 0644);
    c.plant(tree);
    // (A FIFO is not read: that would wait for a writer.)
    bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(tree.path("trace.log")));
    // symlink_status does not follow links, so a planted link counts as not regular and before
    // stays empty. For those cases the check on victim is the one that shows nothing was written.
    std::string before = regular ? tree.read("trace.log") : "";
    std::string error;
    bool opened = host::open_trace(host::TraceSetting{.path = tree.path("trace.log")}, &error);
    if (opened) host::trace("caller's bytes");
    // Called after a refusal too, so that no open trace is carried into the next case.
    host::close_trace();
    if (*c.refusal == '\0') {
      EXPECT_TRUE(opened) << error;
      EXPECT_EQ(mode_of(tree.path("trace.log")), 0600u);
      std::string text = tree.read("trace.log");
      // rfind from position 0 can match just at the start, which makes this a "begins with" test;
      // an empty before passes.
      EXPECT_EQ(text.rfind(before, 0), 0u) << "the trace appends";
      EXPECT_NE(text.find("caller's bytes"), std::string::npos);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, "TOMEHALL_TRACE=" + tree.path("trace.log") + ": " + c.refusal);
      EXPECT_EQ(regular ? tree.read("trace.log") : "", before);
    }
    // In the dangling case victim should still be absent. Had the trace created it through the
    // link, its content would differ from the sysop's text and fail here.
    if (tree.exists("victim")) {
      EXPECT_EQ(tree.read("victim"), "the sysop's own\n");
      // A hard link shares its mode with victim, so narrowing the mode before refusing the file
      // would show here.
      EXPECT_EQ(mode_of(tree.path("victim")), 0644u);
    }
  }
}

TEST(LineTrace, ATraceOnAFullDiskStopsSayingSoOnce) {
  TempTree tree;
  // 200 events of over 40 bytes need more than 8000 bytes, so writing must fail partway at 2000.
  ChildRun run = run_in_child(2000, [&] {
    std::string error;
    if (!host::open_trace(host::TraceSetting{.path = tree.path("trace.log")}, &error)) return false;
    for (int i = 0; i < 200; ++i) host::trace("event %d %s", i, std::string(40, 'x').c_str());
    host::close_trace();
    return !host::tracing();
  });
  EXPECT_TRUE(run.ok);
  // Compares all of standard error, so a second message from any of the later trace calls would
  // fail the test.
  EXPECT_EQ(run.said, "tomehall: TOMEHALL_TRACE=" + tree.path("trace.log") + ": the trace stops: File too large\n");
  EXPECT_LE(tree.read("trace.log").size(), 2000u);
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
      {.what = "the controls the PC draws as glyphs, as the caller's line sends them",
       .chunks = {"\x01\x7f\x07"}, .text = "\xe2\x98\xba\xe2\x8c\x82\\u0007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One matcher serves all chunks of a case: it has to remember "\x1b[2" from the first call so
    // that the J in the second completes the clear and adds the home sequence.
    host::ScreenClearMatcher clear_match;
    std::string text;
    for (const std::string& chunk : c.chunks)
      text += host::cast_text(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), &clear_match);
    EXPECT_EQ(text, c.text);
  }
}

// A line that takes everything written to it.
class SinkLine : public host::Line {
 public:
  // The string is borrowed and must outlive the line. Keeping it outside lets the test read it
  // after the line's owner has destroyed the line.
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

// getline also returns a last line that lacks its newline, so an event cut short would appear here
// as a line of its own. A file that cannot be opened gives an empty list.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Goes by the name alone, so symbolic links ending in .cast are listed too, in no fixed order.
std::vector<std::filesystem::path> casts_in(const TempTree& tree) {
  std::vector<std::filesystem::path> casts;
  for (const auto& entry : std::filesystem::directory_iterator(tree.root()))
    if (entry.path().extension() == ".cast") casts.push_back(entry.path());
  return casts;
}

// 500 lines of an article through a recorded line of node 3; true when the
// caller got every byte.
bool record_an_article(const TempTree& tree) {
  host::set_session_title("Node 3: Ada Reader");
  std::string sent;
  {
    // The inner block destroys the recording line before the function returns; in the child
    // nothing later would do it, because _exit skips destructors.
    host::RecordLine line(std::make_unique<SinkLine>(&sent), host::RecordSetting{.directory = tree.root()});
    std::string chunk = "a line of the article\r\n";
    for (int i = 0; i < 500; ++i) line.write(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
  }
  // The chunk is 21 characters plus CR and LF, 23 bytes, so the caller should have 11500.
  return sent.size() == 500 * 23;
}

TEST(SessionRecord, AFullDiskEndsTheRecordingNeverTheSessionSaidOnceAndTheFileIsWholeOrGone) {
  struct Case {
    const char* what;
    // 4000 is well below the 11500 bytes sent, so the file fills while lines are still being
    // written; 20 does not even hold the header.
    rlim_t room;       // bytes a file may have
    bool file_stays;   // a recording that plays to where the disk filled
    const char* said;  // the one line on standard error, after "TOMEHALL_RECORD=DIR: "
  } cases[] = {
      {.what = "the disk fills during the session", .room = 4000, .file_stays = true, .said = "the recording "},
      {.what = "no room for the header", .room = 20, .file_stays = false,
       .said = "the session cannot be recorded there: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    ChildRun run = run_in_child(c.room, [&] { return record_an_article(tree); });
    EXPECT_TRUE(run.ok) << "the caller did not get every byte";
    std::string head = "tomehall: TOMEHALL_RECORD=" + tree.root() + ": ";
    // One newline in everything the child said means one message, however many writes came after
    // the failure.
    EXPECT_EQ(count_of(run.said, "\n"), 1u) << run.said;
    EXPECT_EQ(run.said.rfind(head + c.said, 0), 0u) << run.said;

    std::vector<std::filesystem::path> casts = casts_in(tree);
    if (!c.file_stays) {
      // The streamed text is evaluated just when the expectation fails, which is when casts[0]
      // exists.
      EXPECT_TRUE(casts.empty()) << "an empty recording is left: " << casts[0];
      continue;
    }
    ASSERT_EQ(casts.size(), 1u);
    EXPECT_NE(run.said.find(casts[0].string() + " stops here: File too large; it plays to that point"),
              std::string::npos) << run.said;
    EXPECT_EQ(mode_of(casts[0]), 0600u);
    struct stat st;
    ASSERT_EQ(stat(casts[0].c_str(), &st), 0);
    EXPECT_LE(st.st_size, off_t(c.room));
    std::vector<std::string> lines = lines_of(casts[0]);
    // The header and at least one event; stopping here also protects the indexing of lines[0].
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"version\": 2, \"width\": 80, \"height\": 25"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"title\": \"Node 3: Ada Reader\""), std::string::npos) << lines[0];
    // Every event is whole: the one cut short by the full disk is gone.
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].front(), '[') << lines[i];
      EXPECT_EQ(lines[i].substr(lines[i].size() - 2), "\"]") << lines[i];
    }
  }
}

// Whether `name` is `shape` with each D a digit and each h a hex digit.
bool has_shape(const std::string& name, const std::string& shape) {
  // Equal lengths make shape[i] valid for every i below.
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    // isdigit is undefined for negative values, which a plain char may hold for bytes above 0x7f.
    unsigned char c = name[i];
    // D and h are reserved, so a shape cannot ask for those two letters literally. Only lower-case
    // hex digits pass.
    bool ok = shape[i] == 'D' ? std::isdigit(c) != 0
              : shape[i] == 'h' ? std::isdigit(c) != 0 || (c >= 'a' && c <= 'f')
                                : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(SessionRecord, ANameTakenInAdvanceMakesTheRecordingGoElsewhereNeverThroughIt) {
  TempTree tree;
  tree.write("victim", "the sysop's own\n");
  // Someone who may write in the folder plants links at every name of this
  // node for the next seconds, each with the numbered names after it.
  std::time_t now = std::time(nullptr);
  // Five seconds of names are planted, since the recordings may start in a later second than the
  // one read above.
  for (std::time_t t = now; t < now + 5; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string base = tree.path(std::string("node-3-") + stamp);
    ::symlink("victim", (base + ".cast").c_str());
    // With the plain name this makes 20 links a second, 100 in all. The target is relative, so
    // each resolves to victim in the same folder.
    for (int n = 2; n <= 20; ++n) ::symlink("victim", (base + "-" + std::to_string(n) + ".cast").c_str());
  }
  ASSERT_TRUE(record_an_article(tree));
  // A second recording, probably within the same second, must get a name of its own, not reuse or
  // overwrite the first.
  ASSERT_TRUE(record_an_article(tree));
  EXPECT_EQ(tree.read("victim"), "the sysop's own\n");
  std::vector<std::filesystem::path> made;
  for (const auto& cast : casts_in(tree))
    if (!std::filesystem::is_symlink(cast)) made.push_back(cast);
  // casts_in returns the planted links as well, so they are sifted out before counting the two
  // real files.
  ASSERT_EQ(made.size(), 2u);
  for (const auto& cast : made) {
    EXPECT_TRUE(has_shape(cast.filename().string(), "node-3-DDDDDDDD-DDDDDD-hhhhhhhhhhhh.cast")) << cast;
    EXPECT_EQ(mode_of(cast), 0600u);
    // One header line and one event for each of the 500 writes.
    EXPECT_EQ(lines_of(cast).size(), 501u);
  }
}

}  // namespace
