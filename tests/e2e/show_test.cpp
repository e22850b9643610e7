// tomehall show: a file drawn on a real terminal (a pty) as an ANSI caller
// sees it, paused per page; the same drawing into a pipe as one stream a
// pager reads; the door's bytes alone with --raw.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/run_command.h"
#include "support/sauce_bytes.h"
#include "support/temp_tree.h"
#include "support/wait_for.h"

namespace {

using testing_tree::TempTree;

using PipeRun = testing_command::CommandRun;

// The arguments go in unquoted, so "--plain ART" reaches the program as two words, while dir
// stands in single quotes and must hold none itself. Messages on stderr join the output, stdin is
// empty, and timeout ends a hung run after 30 seconds with a non-zero code.
PipeRun show_into_pipe(const std::string& dir, const std::string& arguments) {
  return testing_command::run_command("cd '" + dir + "' && timeout 30 '" TOMEHALL_BINARY "' show " + arguments +
                                      " 2>&1 </dev/null");
}

// The text of a stream as a pager shows it: false when it holds an escape
// other than a colour (SGR), which a pager would show as it is.
bool text_without_colours(const std::string& stream, std::string* text) {
  text->clear();
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] != '\x1b') {
      *text += stream[i];
      continue;
    }
    size_t end = stream.find_first_not_of("0123456789;", i + 2);
    if (stream.compare(i, 2, "\x1b[") != 0 || end == std::string::npos || stream[end] != 'm') return false;
    i = end;
  }
  return true;
}

TEST(Show, IntoAPipeItWritesWhatAUtf8TerminalShowsWithoutPauses) {
  TempTree tree;
  std::string long_text;
  for (int line = 1; line <= 40; ++line) long_text += "line " + std::to_string(line) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* options = "";
    std::string shown;
  } cases[] = {
      // Code page 437 as its characters in UTF-8.
      {.name = "cp437", .bytes = "\xC9\xCD\xBB text\xB0\r\n", .shown = "\u2554\u2550\u2557 text\u2591\r\n"},
      // A move right is spaces; other moves of the cursor are left out.
      {.name = "moves", .bytes = "\x1b[1;33mA\x1b[3CB\x1b[5;5H\x1b[sC\x1b[u\x1b[K\r\n", .shown = "A   BC\r\n"},
      // A clear starts a new line, not a screen.
      {.name = "clear", .bytes = "one\x1b[2Jtwo\r\n\x1b[2Jthree\r\n", .shown = "one\r\ntwo\r\nthree\r\n"},
      {.name = "colour_art", .bytes = "[ANSIART]\x1b[2J\x1b[31mart\r\n", .shown = "art\r\n"},
      // So does any clear the PC takes as one: ESC[J, ESC[1J, a form feed.
      {.name = "clears", .bytes = "one\x1b[Jtwo\x1b[1Jthree\ffour\r\n", .shown = "one\r\ntwo\r\nthree\r\nfour\r\n"},
      // A full row of 80 is a line, and its line end one more, as the PC's
      // screen shows it.
      {.name = "full_rows", .bytes = "[ANSIART]" + std::string(80, '=') + "\r\n" + std::string(85, '-') + "\r\n",
       .shown = std::string(80, '=') + "\r\n\r\n" + std::string(80, '-') + "\r\n-----\r\n"},
      // A tab is spaces to the next stop, and a NUL nothing, as on the PC.
      {.name = "tab_nul", .bytes = std::string("a\tb\0c", 5) + std::string(60, '.') + "\td\r\n",
       .shown = "a       bc" + std::string(60, '.') + "  d\r\n"},
      {.name = "long", .bytes = long_text, .shown = long_text},
      // Without ANSI: what the door sends such a caller, drawn.
      {.name = "plain", .bytes = "\x1b[1mbold\tx\xB0\r\n", .options = "--plain ", .shown = "boldx\u2591\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tree.write(c.name, c.bytes);
    PipeRun run = show_into_pipe(tree.root(), std::string(c.options) + c.name);
    EXPECT_EQ(run.exit_code, 0);
    std::string text;
    EXPECT_TRUE(text_without_colours(run.output, &text)) << run.output;
    EXPECT_EQ(text, c.shown) << run.output;
  }
  // The PC's colours, as on a terminal: bright yellow (FFFF55) on black.
  tree.write("COLOURS", "\x1b[1;33myellow\r\n");
  EXPECT_NE(show_into_pipe(tree.root(), "COLOURS").output.find("38;2;255;255;85;48;2;0;0;0myellow"), std::string::npos);
}

TEST(Show, WithRawItWritesTheBytesTheDoorSends) {
  TempTree tree;
  tree.write("ART", "[ANSIART]plain\x1a\r\n");
  tree.write("ARTG", "[ANSIART]\x1b[1;33mcolour\x1a\r\n");
  tree.write("TEXT", "\xC9\xCD\xBB text\r\n");
  tree.write("PLAIN", "\x1b[1mbold\tx\r\n");
  tree.write("CUTS", "0123456789abcdefghij\x1aklm\r\nn\x1ao\x1a\x1ap\r\n\x1a");
  struct Case {
    const char* arguments;
    std::string bytes;
  } cases[] = {
      // The colour variant for an ANSI caller, the marker and Ctrl-Z left out.
      {.arguments = "--raw ART", .bytes = "\x1b[1;33mcolour\r\n"},
      {.arguments = "--raw --plain ART", .bytes = "plain\r\n"},
      // Code page 437 stays as it is: the bytes, not their drawing.
      {.arguments = "--raw TEXT", .bytes = "\xC9\xCD\xBB text\r\n"},
      // A caller without ANSI gets no escape, tab or form feed.
      {.arguments = "--raw --plain PLAIN", .bytes = "boldx\r\n"},
      {.arguments = "--raw PLAIN", .bytes = "\x1b[1mbold\tx\r\n"},
      // A Ctrl-Z anywhere in a line is never shown, past the first sixteen bytes too.
      {.arguments = "--raw CUTS", .bytes = "0123456789abcdefghijklm\r\nnop\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    PipeRun run = show_into_pipe(tree.root(), c.arguments);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, c.bytes);
  }
}

TEST(Show, ArtComesWithItsSauceFieldsAndWithoutItsRecord) {
  TempTree tree;
  tree.write("ART", sauce_bytes::with_sauce("\x1b[1;36mart\r\n", {.title = "Lamplight", .author = "Ada",
                                                                   .group = "Hall Artists", .flags = 1,
                                                                   .comments = {"drawn for the test", "line two"}}));
  PipeRun run = show_into_pipe(tree.root(), "ART");
  EXPECT_EQ(run.exit_code, 0);
  std::string text;
  EXPECT_TRUE(text_without_colours(run.output, &text)) << run.output;
  EXPECT_EQ(text,
            "Title:    Lamplight\r\nAuthor:   Ada\r\nGroup:    Hall Artists\r\nDate:     1992-07-04\r\n"
            "Size:     80x25 ANSi\r\niCE:      yes: blink is a bright background\r\nFont:     IBM VGA\r\n"
            "Comments: drawn for the test\r\n          line two\r\n\r\nart\r\n");
  run = show_into_pipe(tree.root(), "--plain ART");
  EXPECT_EQ(run.output, "art\r\n");
  // The door sends neither the fields nor the record.
  run = show_into_pipe(tree.root(), "--raw ART");
  EXPECT_EQ(run.output, "\x1b[1;36mart\r\n");
}

TEST(Show, IceArtHasBrightBackgroundsWhereOtherArtBlinks) {
  TempTree tree;
  const std::string art = "\x1b[0;5;41mhot\x1b[0m\r\n";
  tree.write("ICE", sauce_bytes::with_sauce(art, {.flags = 1}));
  tree.write("BLINK", sauce_bytes::with_sauce(art));
  // Bright red on the PC's palette, and no blink; without the flag, red that blinks.
  PipeRun ice = show_into_pipe(tree.root(), "ICE");
  EXPECT_NE(ice.output.find("48;2;255;85;85mhot"), std::string::npos) << ice.output;
  EXPECT_EQ(ice.output.find(";5m"), std::string::npos) << ice.output;
  PipeRun blink = show_into_pipe(tree.root(), "BLINK");
  EXPECT_NE(blink.output.find("48;2;170;0;0;5mhot"), std::string::npos) << blink.output;
}

TEST(Show, AFileThatIsNotThereOrNotReadableIsNamedAndEndsWithTwo) {
  TempTree tree;
  // A folder can't be read as a file even by root, whom permission bits would not stop.
  tree.mkdir("FOLDER");
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {{.name = "MISSING", .why = "file not found"}, {.name = "FOLDER", .why = "access denied"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PipeRun run = show_into_pipe(tree.root(), c.name);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.output.find(std::string("tomehall: show: ") + c.name + ": " + c.why + "\n"), std::string::npos)
        << run.output;
  }
}

// The program on a pty of its own, as on the sysop's terminal.
class PtyShow {
 public:
  PtyShow(const std::string& dir, const std::string& arguments) {
    winsize size{.ws_row = 25, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    // The child gets the pty as its stdin, stdout and stderr, with the window size already set;
    // the parent keeps the master side.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      // _exit skips the exit handlers and stdio buffers the child copied from the test process.
      if (chdir(dir.c_str()) != 0) _exit(127);
      // With exec the program takes the shell's place, so pid_ is the program itself for both the
      // exit status and SIGKILL.
      std::string command = "exec '" TOMEHALL_BINARY "' show " + arguments;
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~PtyShow() {
    // After wait_exit pid_ is -1, and kill with -1 would signal every process the user may reach.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until `text` has come (true) or the deadline passed.
  bool wait_for(const std::string& text, int timeout_ms = 20000) {
    return testing_wait::read_until(master_, screen, text, timeout_ms);
  }
  void send(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  int wait_exit() {
    wait_for("\x01never", 20000);  // reads to the end
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Every byte read so far, escape sequences included; nothing is ever removed.
  std::string screen;

 private:
  int master_ = -1;
  pid_t pid_ = -1;
};

TEST(Show, OnATerminalCodePage437AndThePcColoursAreDrawnAndAClearHomes) {
  TempTree tree;
  tree.write("ART", "\x1b[2J\x1b[1;33m\xC9\xCD\xBB\x1b[44m bay\r\n");
  PtyShow show(tree.root(), "ART");
  EXPECT_EQ(show.wait_exit(), 0);
  // The file only clears; the cursor's move home is added for the terminal.
  EXPECT_NE(show.screen.find("\x1b[2J\x1b[H"), std::string::npos);
  // Bright yellow as the PC draws it (FFFF55), then on blue (0000AA).
  EXPECT_NE(show.screen.find("38;2;255;255;85;48;2;0;0;0m\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97"), std::string::npos);
  EXPECT_NE(show.screen.find("38;2;255;255;85;48;2;0;0;170m bay"), std::string::npos);
}

TEST(Show, OnATerminalItPausesAfterEachPageAndQStops) {
  TempTree tree;
  std::string text;
  for (int line = 1; line <= 12; ++line) text += "line " + std::to_string(line) + "\r\n";
  tree.write("LONG", text);
  PtyShow show(tree.root(), "--rows 5 LONG");
  ASSERT_TRUE(show.wait_for("-- More")) << show.screen;
  EXPECT_NE(show.screen.find("line 4"), std::string::npos);
  EXPECT_EQ(show.screen.find("line 5"), std::string::npos);
  show.send(" ");
  ASSERT_TRUE(show.wait_for("line 8")) << show.screen;
  show.send("q");
  EXPECT_EQ(show.wait_exit(), 0);
  // Checked after the exit, when no more output can come.
  EXPECT_EQ(show.screen.find("line 9"), std::string::npos) << show.screen;
}

TEST(Show, ColourArtGoesOutWithoutPauses) {
  TempTree tree;
  std::string art = "[ANSIART]";
  // The colours run through 30 to 37: row 1 has 31, row 8 has 30.
  for (int line = 1; line <= 40; ++line) art += "\x1b[3" + std::to_string(line % 8) + "mrow " + std::to_string(line) + "\r\n";
  tree.write("ART", art);
  PtyShow show(tree.root(), "--rows 10 ART");
  // No key is sent, though 40 rows would fill several pages of 10.
  EXPECT_EQ(show.wait_exit(), 0);
  EXPECT_NE(show.screen.find("row 40"), std::string::npos);
  EXPECT_EQ(show.screen.find("-- More"), std::string::npos);
  EXPECT_EQ(show.screen.find("[ANSIART]"), std::string::npos);
}

}  // namespace
