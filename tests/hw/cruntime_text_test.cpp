// The C runtime's files over DOS: text mode as the DOS C library had it,
// binary mode untouched, appending, buffers and the fscanf-like readers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cruntime.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

// Each test runs inside its own temporary directory, so the plain DOS names it opens are looked up
// among the files that tree_ wrote. Names are matched without regard to case: a test may write
// case.txt and open CASE.TXT.
class CRuntimeFiles : public ::testing::Test {
 protected:
  CRuntimeFiles() : cwd_(tree_.root()) {
    EXPECT_TRUE(boot_bios_and_dos());
    dos_forget_files();
  }
  // A failed ASSERT returns from the test body before its dos_fclose, so this call is made here as
  // well as in the constructor.
  ~CRuntimeFiles() override { dos_forget_files(); }

  // Every character the text reader gives, until the end.
  std::string read_all(const char* name, const char* mode) {
    DosFile* f = dos_fopen(name, mode, SHARE_DENY_WRITE);
    // Returned as text instead of failing here, so the caller's comparison reports it next to the
    // contents it expected.
    if (f == nullptr) return "cannot open";
    std::string out;
    // c stays an int until it is known not to be DOS_EOF; only then is it narrowed to a char.
    for (int c; (c = dos_fgetc(f)) != DOS_EOF;) out += char(c);
    EXPECT_TRUE(dos_feof(f));
    dos_fclose(f);
    return out;
  }

  // tree_ must stay declared before cwd_: the constructor hands tree_.root() to cwd_, and members
  // are destroyed in reverse order, so cwd_ goes while the tree still exists.
  TempTree tree_;
  CwdGuard cwd_;
};

// A CR is dropped only when an LF follows it directly, and Ctrl-Z ends the text. In "a\r\r\nb" the
// first CR is followed by another CR and stays, the second belongs to the line end and goes, which
// leaves "a\r\nb".
TEST_F(CRuntimeFiles, TextModeReadsAsTheDosLibraryDid) {
  using namespace std::string_literals;
  // The s suffix keeps the case with a NUL whole; a std::string built from a plain literal would
  // stop at the NUL.
  struct Case {
    std::string bytes;
    std::string text;  // what a text-mode reader sees
  } cases[] = {
      {"one\r\ntwo\r\n", "one\ntwo\n"},
      {"lone\rcr\r\n", "lone\rcr\n"},
      {"a\r\r\nb", "a\r\nb"},
      {"end\r", "end\r"},
      {"last line", "last line"},
      {"text\r\n\x1A after the end", "text\n"},
      {"\x1A", ""},
      {"", ""},
      {"nul\0inside\r\n"s, "nul\0inside\n"s},
  };
  for (const Case& c : cases) {
    tree_.write("case.txt", c.bytes);
    EXPECT_EQ(read_all("CASE.TXT", "rt"), c.text) << c.bytes;
    // The same file in binary mode must come back byte for byte, including the Ctrl-Z and what
    // follows it.
    EXPECT_EQ(read_all("CASE.TXT", "rb"), c.bytes) << c.bytes;
  }
}

TEST_F(CRuntimeFiles, CrLfSplitAcrossBuffersIsStillOneLineEnd) {
  tree_.write("split.txt", "abc\r\ndef\r\nghi");
  // The CRs stand at offsets 3 and 8. Buffers of 4 bytes end the first fill on the CR at 3, and
  // buffers of 3 end the third fill on the CR at 8, so the reader must fetch the next buffer
  // before it can decide about the CR.
  for (size_t size : {1u, 2u, 3u, 4u, 5u, 512u}) {
    DosFile* f = dos_fopen("SPLIT.TXT", "r", SHARE_DENY_WRITE);
    ASSERT_NE(f, nullptr);
    char small[16];
    dos_setvbuf(f, small, size);
    std::string out;
    for (int c; (c = dos_fgetc(f)) != DOS_EOF;) out += char(c);
    EXPECT_EQ(out, "abc\ndef\nghi") << size;
    dos_fclose(f);
  }
}

TEST_F(CRuntimeFiles, FgetsKeepsLineEndsAndALastLineWithoutOne) {
  tree_.write("lines.txt", "first\r\nsecond line\r\nlast");
  DosFile* f = dos_fopen("lines.txt", "rt", SHARE_DENY_WRITE);
  ASSERT_NE(f, nullptr);
  // Room for 7 characters and the NUL. A translated line end counts as one character, so "first\n"
  // takes 6 and fits whole.
  char buf[8];
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "first\n");
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "second ");  // a bounded read takes what fits
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "line\n");
  ASSERT_NE(dos_fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "last");
  // The unterminated last line was still a successful read; null comes only when there is nothing
  // left to give.
  EXPECT_EQ(dos_fgets(buf, sizeof buf, f), nullptr);
  dos_fclose(f);
}

// Unlike dos_fgets, dos_read_line leaves the line end out of the result and throws away what does
// not fit, so the next call starts on the next line and not in the middle of the x's.
TEST_F(CRuntimeFiles, ReadLineCutsAndKeepsTheNextLineInStep) {
  tree_.write("long.txt", std::string(10000, 'x') + "\r\nnext\r\n\r\nlast");
  DosFile* f = dos_fopen("LONG.TXT", "rt", SHARE_DENY_WRITE);
  ASSERT_NE(f, nullptr);
  char line[79];
  EXPECT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_EQ(std::string(line), std::string(78, 'x'));
  EXPECT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "next");
  // An empty line returns 1 with an empty string, which is how a caller tells it from the end of
  // the file.
  EXPECT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(dos_read_line(f, line, sizeof line), DOS_EOF);
  dos_fclose(f);
}

// Lines read whole equal the same lines taken a character at a time, over
// line ends, lone CRs, Ctrl-Z and cut lines falling on every buffer boundary.
TEST_F(CRuntimeFiles, ReadLineGivesWhatTheCharacterReaderGives) {
  const std::string contents[] = {
      "one\r\ntwo\r\n\r\nthree",
      "lf\nonly\n\nend\n",
      "lone\rcr\r\r\nmixed\n\r",
      "before\x1a after",
      std::string(40, 'a') + "\r\n" + std::string(3, 'b') + "\r\n",
  };
  // In "rb" the CR is an ordinary character and only LF ends a line, so "one\r\n" must read as
  // "one\r" there and as "one" in "rt".
  const char* modes[] = {"rt", "rb"};
  for (const std::string& text : contents) {
    tree_.write("lines.txt", text);
    for (const char* mode : modes) {
      for (size_t buffer : {1, 2, 3, 7, 512}) {
        // Size 1 has room for the NUL alone: each line comes back empty, yet must still be
        // consumed whole.
        for (int size : {1, 2, 5, 80}) {
          SCOPED_TRACE(testing::Message() << "mode " << mode << ", buffer " << buffer << ", line " << size);
          std::vector<char> wanted_buf(buffer), got_buf(buffer);
          // The file is open twice at once, so both opens deny nothing. Each reader has its own
          // buffer and position.
          DosFile* by_char = dos_fopen("LINES.TXT", mode, SHARE_DENY_NONE);
          DosFile* by_line = dos_fopen("LINES.TXT", mode, SHARE_DENY_NONE);
          ASSERT_NE(by_char, nullptr);
          ASSERT_NE(by_line, nullptr);
          dos_setvbuf(by_char, wanted_buf.data(), buffer);
          dos_setvbuf(by_line, got_buf.data(), buffer);
          // The contents have far fewer than 64 lines; the bound stops the loop if the readers
          // never reach the end.
          for (int lines = 0; lines < 64; ++lines) {
            std::string wanted;
            int c = DOS_EOF;
            // Tells an empty line, where at least the '\n' was read, from the end of the file,
            // where nothing was.
            bool any = false;
            while ((c = dos_fgetc(by_char)) != DOS_EOF) {
              any = true;
              if (c == '\n') break;
              // Characters beyond the room are read but not kept, as dos_read_line does. With size
              // 5 the 40 a's become "aaaa".
              if (int(wanted.size()) < size - 1) wanted += char(c);
            }
            char line[80];
            int result = dos_read_line(by_line, line, size);
            ASSERT_EQ(result, any ? 1 : DOS_EOF) << "line " << lines;
            if (!any) break;
            EXPECT_EQ(std::string(line), wanted) << "line " << lines;
          }
          dos_fclose(by_char);
          dos_fclose(by_line);
        }
      }
    }
  }
}

TEST_F(CRuntimeFiles, TextModeWritesLfAsCrLfBinaryAsIs) {
  DosFile* t = dos_fopen("TEXT.OUT", "w", SHARE_DENY_WRITE);
  ASSERT_NE(t, nullptr);
  dos_fputs("line one\nline two\n", t);
  // dos_fwrite translates too, and a CR already in front of the LF is not noticed, so "\r\n"
  // reaches the file as "\r\r\n".
  dos_fwrite("\r\n", 2, t);
  EXPECT_EQ(dos_fclose(t), 0);
  EXPECT_EQ(tree_.read("TEXT.OUT"), "line one\r\nline two\r\n\r\r\n");

  DosFile* b = dos_fopen("BIN.OUT", "wb", SHARE_DENY_WRITE);
  ASSERT_NE(b, nullptr);
  dos_fwrite("a\nb\x1A\r", 5, b);
  dos_fclose(b);
  EXPECT_EQ(tree_.read("BIN.OUT"), "a\nb\x1A\r");
}

TEST_F(CRuntimeFiles, WriteModeEmptiesAndAppendModeAdds) {
  tree_.write("log.txt", "old\r\n");
  DosFile* a = dos_fopen("LOG.TXT", "a", SHARE_DENY_NONE);
  ASSERT_NE(a, nullptr);
  dos_fputs("new\n", a);
  dos_fclose(a);
  EXPECT_EQ(tree_.read("log.txt"), "old\r\nnew\r\n");

  // Two appenders, flushed in turn: nothing is overwritten.
  DosFile* x = dos_fopen("LOG.TXT", "a", SHARE_DENY_NONE);
  DosFile* y = dos_fopen("LOG.TXT", "a", SHARE_DENY_NONE);
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  dos_fputs("x1\n", x);
  dos_fflush(x);
  // Both files were opened at 10 bytes, and x1 now fills bytes 10 to 13. y must write at the
  // present end, 14; the end it saw when opened would overwrite x1.
  dos_fputs("y1\n", y);
  dos_fflush(y);
  dos_fputs("x2\n", x);
  dos_fclose(x);
  dos_fclose(y);
  EXPECT_EQ(tree_.read("log.txt"), "old\r\nnew\r\nx1\r\ny1\r\nx2\r\n");

  // Opening with "w" is enough to empty the file, as nothing is written before the close.
  DosFile* w = dos_fopen("log.txt", "w", SHARE_DENY_WRITE);
  ASSERT_NE(w, nullptr);
  dos_fclose(w);
  EXPECT_EQ(tree_.read("log.txt"), "");

  DosFile* fresh = dos_fopen("NEW.LOG", "a", SHARE_DENY_NONE);
  ASSERT_NE(fresh, nullptr);
  dos_fputs("first\n", fresh);
  dos_fclose(fresh);
  EXPECT_EQ(tree_.read("NEW.LOG"), "first\r\n");
}

TEST_F(CRuntimeFiles, OpenFailuresSetDosErrno) {
  EXPECT_EQ(dos_fopen("MISSING.TXT", "r", SHARE_DENY_WRITE), nullptr);
  EXPECT_EQ(dos_errno, DOS_ERR_FILE_NOT_FOUND);
  // "w" creates a missing file but not a missing directory, hence a different error from the one
  // above.
  EXPECT_EQ(dos_fopen("NODIR\\X.TXT", "w", SHARE_DENY_WRITE), nullptr);
  EXPECT_EQ(dos_errno, DOS_ERR_PATH_NOT_FOUND);
  tree_.write("busy.txt", "x");
  DosFile* held = dos_fopen("BUSY.TXT", "r", SHARE_DENY_WRITE);
  ASSERT_NE(held, nullptr);
  // The refusal comes from the first open, which denies writers; what this open would itself allow
  // to others does not matter.
  EXPECT_EQ(dos_fopen("BUSY.TXT", "a", SHARE_DENY_NONE), nullptr);
  EXPECT_EQ(dos_errno, DOS_ERR_ACCESS_DENIED);
  dos_fclose(held);
  EXPECT_EQ(dos_open_close("BUSY.TXT", SHARE_DENY_WRITE), 0);
  // dos_open_close returns the error code itself, and 0 for success.
  EXPECT_EQ(dos_open_close("GONE.TXT", SHARE_DENY_WRITE), DOS_ERR_FILE_NOT_FOUND);
}

TEST_F(CRuntimeFiles, ReadAheadInPlaceStopsWhereTextModeTranslates) {
  // The literal is split because e and f are hex digits and would otherwise be taken into the \x1A
  // escape.
  tree_.write("ahead.txt", "ab\r\ncd\x1A" "ef");
  // Shows the bytes dos_freadptr offers without taking them; dos_freadptrinc is what moves the
  // reader on.
  auto ready = [](DosFile* f) {
    size_t n = 0;
    const uint8_t* p = dos_freadptr(f, &n);
    return p == nullptr ? std::string("none") : std::string(reinterpret_cast<const char*>(p), n);
  };
  DosFile* f = dos_fopen("AHEAD.TXT", "rt", SHARE_DENY_WRITE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ready(f), "none");  // nothing read ahead yet
  EXPECT_EQ(dos_fgetc(f), 'a');
  EXPECT_EQ(ready(f), "b");
  dos_freadptrinc(f, 1);
  EXPECT_EQ(dos_fgetc(f), '\n');
  EXPECT_EQ(ready(f), "cd");
  dos_freadptrinc(f, 1);
  // Two bytes for "ab", two for the CR LF that read as one character, and one for the "c" just
  // passed over.
  EXPECT_EQ(dos_ftell(f), 5);
  EXPECT_EQ(dos_fgetc(f), 'd');
  EXPECT_EQ(dos_fgetc(f), DOS_EOF);
  EXPECT_EQ(ready(f), "none");
  dos_fclose(f);

  f = dos_fopen("AHEAD.TXT", "rb", SHARE_DENY_WRITE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fgetc(f), 'a');
  EXPECT_EQ(ready(f), "b\r\ncd\x1A" "ef");
  // A seek discards what was read ahead, so nothing is on offer until the next dos_fgetc fills the
  // buffer again.
  EXPECT_EQ(dos_fseek(f, 1, 0), 0);
  EXPECT_EQ(ready(f), "none");
  EXPECT_EQ(dos_fgetc(f), 'b');
  dos_fclose(f);
}

TEST_F(CRuntimeFiles, TellAndSeekCountFileBytes) {
  tree_.write("pos.txt", "ab\r\ncd\r\nef");
  DosFile* f = dos_fopen("POS.TXT", "rt", SHARE_DENY_WRITE);
  ASSERT_NE(f, nullptr);
  char line[16];
  dos_read_line(f, line, sizeof line);
  // "ab" and its CR LF are 4 bytes in the file, though the line holds 2 characters.
  EXPECT_EQ(dos_ftell(f), 4);
  EXPECT_EQ(dos_fseek(f, 0, 0), 0);
  EXPECT_EQ(dos_fgetc(f), 'a');
  // The reader is at 1 after the 'a', so 2 further on is offset 3, the LF itself. Counting from
  // the end of the 10 bytes read ahead would give 12.
  EXPECT_EQ(dos_fseek(f, 2, 1), 0);  // from the reader's place, not the buffer's
  EXPECT_EQ(dos_fgetc(f), '\n');
  EXPECT_EQ(dos_fseek(f, -2, 2), 0);
  EXPECT_EQ(dos_fgetc(f), 'e');
  dos_fclose(f);
}

TEST_F(CRuntimeFiles, WordAndNumberReadersStopAtTheLineEnd) {
  tree_.write("drop.sys",
              "  COM1:  second\r\n38400\r\nN\r\n"
              "3E8h\r\n-12\r\n99999999999\r\nabc\r\n" +
                  std::string(200, 'w') + "\r\nafter\r\n");
  DosFile* f = dos_fopen("DROP.SYS", "rt", SHARE_DENY_WRITE);
  ASSERT_NE(f, nullptr);
  char word[8];
  long n = 0;
  EXPECT_EQ(dos_read_word(f, word, sizeof word), 1);
  EXPECT_STREQ(word, "COM1:");
  // Drops "  second" together with its line end, so the number is read from the next line.
  dos_skip_line(f);
  EXPECT_EQ(dos_read_long(f, &n, 10), 1);
  EXPECT_EQ(n, 38400);
  EXPECT_EQ(dos_read_word(f, word, sizeof word), 1);
  EXPECT_STREQ(word, "N");
  // The digits stop at the h, but the whole word is used up; a leftover h would make the next
  // number read return 0.
  EXPECT_EQ(dos_read_long(f, &n, 16), 1);
  EXPECT_EQ(n, 0x3E8);
  EXPECT_EQ(dos_read_long(f, &n, 10), 1);
  EXPECT_EQ(n, -12);
  EXPECT_EQ(dos_read_long(f, &n, 10), 1);
  EXPECT_EQ(n, INT32_MAX);  // a DOS long saturates
  n = 77;
  EXPECT_EQ(dos_read_long(f, &n, 10), 0);  // no number: the word is passed over
  EXPECT_EQ(n, 77);
  EXPECT_EQ(dos_read_word(f, word, sizeof word), 1);
  EXPECT_STREQ(word, "wwwwwww");  // cut to the room given, the rest dropped
  // The line end after a word is left for a following line read.
  char line[16];
  // This finishes the line of w's, so it is empty; "after" needs a second read.
  EXPECT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "after");
  EXPECT_EQ(dos_read_word(f, word, sizeof word), DOS_EOF);
  EXPECT_EQ(dos_read_long(f, &n, 10), DOS_EOF);
  dos_fclose(f);
}

TEST_F(CRuntimeFiles, DirectoriesDrivesAndMemory) {
  tree_.mkdir("Mags/Arts");
  // DOS counts drives from A: as 0, so 2 is C:.
  EXPECT_EQ(dos_get_drive(), 2);
  EXPECT_EQ(dos_chdir("MAGS\\ARTS"), 0);
  char cwd[300];
  ASSERT_EQ(dos_getcwd(cwd, sizeof cwd), 0);
  std::string expected = tree_.path("Mags/Arts").substr(1);  // C: is the host root
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }
  // The directory is reported in the host's spelling, "Mags\\Arts", not in the capitals given to
  // dos_chdir, and without a leading backslash.
  EXPECT_EQ(std::string(cwd), expected);
  char tiny[4];
  // A path too long for the buffer is cut to 3 characters and a NUL and still counts as success.
  ASSERT_EQ(dos_getcwd(tiny, sizeof tiny), 0);
  EXPECT_EQ(std::strlen(tiny), 3u);
  EXPECT_NE(dos_chdir("NOWHERE"), 0);

  uint16_t block = dos_alloc_paragraphs(0x72);
  EXPECT_NE(block, 0);
  // 0xFFFF paragraphs of 16 bytes are almost a megabyte, more than DOS can give, and 0 reports the
  // failure.
  EXPECT_EQ(dos_alloc_paragraphs(0xFFFF), 0);
  dos_free_paragraphs(block);
  // Getting the same segment again shows that the block was really given back.
  EXPECT_EQ(dos_alloc_paragraphs(0x72), block);
}

TEST_F(CRuntimeFiles, ExitFlushesOpenFilesFirst) {
  // dos_exit ends the process, so it runs in a child, which leaves its file unclosed on purpose;
  // the parent then looks at the exit code and the file.
  pid_t pid = fork();
  if (pid == 0) {
    DosFile* f = dos_fopen("LAST.TXT", "w", SHARE_DENY_WRITE);
    dos_fputs("buffered\n", f);
    dos_exit(7);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(tree_.read("LAST.TXT"), "buffered\r\n");
}

TEST_F(CRuntimeFiles, StandardOutputThroughHandleOne) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Empties stdio's buffer first, or test output still waiting there could end up in the pipe.
  fflush(stdout);
  int saved = dup(1);
  dup2(pipe_fds[1], 1);
  dos_write_stdout("\n\nCould Not Read X\n");
  // Handle 1 is put back before the checks, so that their messages reach the real output.
  dup2(saved, 1);
  close(saved);
  // With the last writing end closed, read returns 0 if nothing was written, instead of waiting
  // for ever.
  close(pipe_fds[1]);
  char buf[64] = {};
  ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
  close(pipe_fds[0]);
  EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "\n\nCould Not Read X\n");
}

}  // namespace
