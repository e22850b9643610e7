// Share modes between two of our processes (two nodes of one board): the
// other node holds the file open while this one tries its open.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pc/boot.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

using namespace dos;  // the access and share bits

// The other node: a child process that opens the file and holds it until told.
class OtherNode {
 public:
  // Forks a child that opens the file, sends one byte, y or n, and then blocks on the release
  // pipe. The parent returns from here only after reading that byte, so the child's open has been
  // decided before the test tries its own.
  OtherNode(const char* path, uint8_t mode) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The fork copied the parent's machine, so the child sets up a fresh one before it opens
      // anything.
      pc::reset();
      pc::install_dos();
      pc::Regs r = dos::open(path, mode);
      char answer = r.carry() ? 'n' : 'y';
      if (::write(ready[1], &answer, 1) != 1) _exit(2);
      char go;
      if (::read(release[0], &go, 1) < 0) _exit(2);  // the parent's close ends the wait too
      // _exit skips the exit handlers and buffered output inherited from the test program. The end
      // of the process also closes the file.
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_fd_ = release[1];
    char answer = 'n';
    // The parent has closed its copy of the write end, so a child that dies without answering
    // gives end of file here instead of a hang, and opened_ stays false.
    opened_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~OtherNode() { leave(); }
  bool opened() const { return opened_; }
  // Closes the file by ending the process.
  void leave() {
    // Closing the pipe must come before the wait, because the child ends only when its read
    // returns. After waitpid the process is gone and its open file with it. Both fields go back to
    // -1, so the destructor may call this again after a test has done so.
    if (release_fd_ >= 0) ::close(release_fd_);
    release_fd_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Stays -1 when a pipe or the fork fails; leave() then has no process to wait for and opened()
  // is false.
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool opened_ = false;
};

class DosShare : public ::testing::Test {
 protected:
  // The tree's root becomes the current directory, which a forked child inherits, so both nodes
  // reach the file by its bare name.
  DosShare() : cwd_(tree_.root()) {
    tree_.write("Tomehall.Toc", "table of contents\r\n");
    pc::reset();
    pc::install_dos();
  }
  TempTree tree_;
  CwdGuard cwd_;
};

// Each mode byte joins an access with a share mode. The order of the two opens matters, since the
// later one is the one refused.
struct ShareCase {
  const char* what;
  uint8_t held;   // the other node's open
  uint8_t tried;  // then this node's
  int error;      // none, or access denied
};

TEST_F(DosShare, OpensConflictAcrossProcessesAsDosShareModesSay) {
  // A conflict can come from either side: the new access may be denied by the holder, or the new
  // share mode may deny what the holder already does. In the first case the holder denies nothing,
  // but it writes, and the newcomer's DENY_WRITE cannot be granted. DENY_READ stops a reader yet
  // lets a plain writer in.
  const ShareCase cases[] = {
      {.what = "a reader that denies writing, while another node writes",
       .held = WRITE | DENY_NONE,
       .tried = READ | DENY_WRITE,
       .error = pc::DOS_ERR_ACCESS_DENIED},
      {.what = "a writer, while another node reads denying writes",
       .held = READ | DENY_WRITE,
       .tried = WRITE | DENY_NONE,
       .error = pc::DOS_ERR_ACCESS_DENIED},
      {.what = "a reader and writer, while another node reads denying writes",
       .held = READ | DENY_WRITE,
       .tried = READ_WRITE | DENY_NONE,
       .error = pc::DOS_ERR_ACCESS_DENIED},
      {.what = "two readers that both deny writing",
       .held = READ | DENY_WRITE,
       .tried = READ | DENY_WRITE,
       .error = pc::DOS_OK},
      {.what = "a reader denying writes beside a plain reader",
       .held = READ | DENY_NONE,
       .tried = READ | DENY_WRITE,
       .error = pc::DOS_OK},
      {.what = "two log writers sharing everything",
       .held = WRITE | DENY_NONE,
       .tried = WRITE | DENY_NONE,
       .error = pc::DOS_OK},
      {.what = "anything, while another node denies all",
       .held = READ | DENY_ALL,
       .tried = READ | DENY_NONE,
       .error = pc::DOS_ERR_ACCESS_DENIED},
      {.what = "a reader, while another node denies reading",
       .held = WRITE | DENY_READ,
       .tried = READ | DENY_NONE,
       .error = pc::DOS_ERR_ACCESS_DENIED},
      {.what = "a writer, while another node denies reading only",
       .held = READ_WRITE | DENY_READ,
       .tried = WRITE | DENY_NONE,
       .error = pc::DOS_OK},
      {.what = "deny-all, while another node merely reads",
       .held = READ | DENY_NONE,
       .tried = READ | DENY_ALL,
       .error = pc::DOS_ERR_ACCESS_DENIED},
  };
  for (const ShareCase& c : cases) {
    // Built anew for each case and destroyed at the end of the loop body, so its hold is gone
    // before the next one starts.
    OtherNode other("TOMEHALL.TOC", c.held);
    ASSERT_TRUE(other.opened()) << c.what;
    pc::Regs r = dos::open("tomehall.toc", c.tried);
    // AX is an error code only with carry set; otherwise it is the new handle, so a success is
    // turned into 0 for the comparison.
    EXPECT_EQ(r.carry() ? r.ax : 0, c.error) << c.what;
    // A handle left open would disturb later cases: the fifth one's DENY_WRITE would refuse the
    // log writer of the sixth.
    if (!r.carry()) dos::close(r.ax);
  }
}

TEST_F(DosShare, TheFileIsFreeAgainOnceTheOtherNodeHasGone) {
  OtherNode other("TOMEHALL.TOC", WRITE | DENY_NONE);
  ASSERT_TRUE(other.opened());
  EXPECT_TRUE(dos::open("TOMEHALL.TOC", READ | DENY_WRITE).carry());
  other.leave();
  // leave() has waited for the process to end, so this open does not race with the release of the
  // file.
  pc::Regs r = dos::open("TOMEHALL.TOC", READ | DENY_WRITE);
  EXPECT_FALSE(r.carry());
}

TEST_F(DosShare, TheOtherNodeIsRefusedWhileThisOneDeniesWriting) {
  pc::Regs mine = dos::open("TOMEHALL.TOC", READ | DENY_WRITE);
  ASSERT_FALSE(mine.carry());
  {
    // The inner block ends both children before this node closes its handle, so nothing is left
    // holding the file when the last writer tries.
    OtherNode writer("TOMEHALL.TOC", WRITE | DENY_NONE);
    EXPECT_FALSE(writer.opened());
    // This child is forked while the writer's release pipe is open and so inherits a copy of it.
    // Destruction in reverse order ends the reader first, which lets the writer's read see end of
    // file when its own turn comes.
    OtherNode reader("TOMEHALL.TOC", READ | DENY_WRITE);
    EXPECT_TRUE(reader.opened());
  }
  dos::close(mine.ax);
  OtherNode writer("TOMEHALL.TOC", WRITE | DENY_NONE);
  EXPECT_TRUE(writer.opened());
}

TEST_F(DosShare, TwoHandlesOfOneProcessConflictToo) {
  pc::Regs first = dos::open("TOMEHALL.TOC", READ | DENY_ALL);
  ASSERT_FALSE(first.carry());
  pc::Regs second = dos::open("TOMEHALL.TOC", READ | DENY_NONE);
  EXPECT_TRUE(second.carry());
  EXPECT_EQ(second.ax, pc::DOS_ERR_ACCESS_DENIED);
  // Closing the first handle must lift its denial at once, though the process that held it lives
  // on.
  dos::close(first.ax);
  second = dos::open("TOMEHALL.TOC", READ | DENY_NONE);
  EXPECT_FALSE(second.carry());
}

}  // namespace
