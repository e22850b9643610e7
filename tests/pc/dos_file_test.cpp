// DOS file handles through INT 21h: create, open, read, write, seek, close,
// and the errors as DOS gives them.
#include <gtest/gtest.h>

#include <fcntl.h>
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

// Each test boots BIOS and DOS with a temporary directory as the current one, so a bare DOS name
// such as NOTES.TXT lands in tree_, where the host's side of the file can be checked.
class DosFiles : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT: a failing ASSERT returns from its function, which a constructor
  // does not allow.
  DosFiles() : cwd_(tree_.root()) { EXPECT_TRUE(boot_bios_and_dos()); }

  // A refused read comes back as text, such as "error 5", so it cannot pass for the empty string
  // of a read at the end of the file. The data is cut to AX, the count really read, which may be
  // less than asked.
  std::string read(uint16_t handle, uint16_t count) {
    pc::Regs r = dos::read(handle, count);
    if (r.carry()) return "error " + std::to_string(r.ax);
    return dos::data(r.ax);
  }
  // Origin 0 counts from the start, 1 from the current position and 2 from the end. The new
  // position comes back as DX:AX, high word first.
  uint32_t seek(uint16_t handle, uint8_t origin, int32_t offset) {
    pc::Regs r = dos::seek(handle, origin, offset);
    EXPECT_FALSE(r.carry());
    return (uint32_t(r.dx) << 16) | r.ax;
  }

  // Declared before cwd_, whose initializer needs the root; members are destroyed in reverse, so
  // cwd_ also goes before the tree it was given.
  TempTree tree_;
  CwdGuard cwd_;
};

TEST_F(DosFiles, CreateWriteSeekReadClose) {
  pc::Regs r = dos::create("NOTES.TXT");
  ASSERT_FALSE(r.carry());
  uint16_t h = r.ax;
  EXPECT_GE(h, 5);  // after the five standard handles
  r = dos::write(h, "hello, world");
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 12);
  EXPECT_EQ(seek(h, 0, 7), 7u);
  EXPECT_EQ(read(h, 100), "world");
  EXPECT_EQ(read(h, 100), "");  // at the end: 0 bytes, no error
  // The file is 12 bytes long, so 5 back from the end is 12 - 5 = 7; the move by 0 from the
  // current position then only asks where the handle stands.
  EXPECT_EQ(seek(h, 2, -5), 7u);
  EXPECT_EQ(seek(h, 1, 0), 7u);
  EXPECT_FALSE(dos::close(h).carry());
  EXPECT_EQ(tree_.read("NOTES.TXT"), "hello, world");
  EXPECT_EQ(dos::close(h).ax, pc::DOS_ERR_INVALID_HANDLE);  // closed already: invalid handle
}

TEST_F(DosFiles, CreateEmptiesAnExistingFileFoundWithoutCase) {
  tree_.write("Report.Txt", "old contents");
  pc::Regs r = dos::create("REPORT.TXT");
  ASSERT_FALSE(r.carry());
  dos::write(r.ax, "new");
  dos::close(r.ax);
  EXPECT_EQ(tree_.read("Report.Txt"), "new");
  // The create must reuse the existing name with its own case, not leave a second file beside it.
  EXPECT_FALSE(tree_.exists("REPORT.TXT"));
}

TEST_F(DosFiles, CreateNewRefusesAnExistingFile) {
  tree_.write("log.txt", "x");
  pc::Regs r = dos::create_new("LOG.TXT");
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, pc::DOS_ERR_FILE_EXISTS);
  r = dos::create_new("FRESH.TXT");
  ASSERT_FALSE(r.carry());
  dos::close(r.ax);
  EXPECT_TRUE(tree_.exists("FRESH.TXT"));
}

TEST_F(DosFiles, WriteOfNothingSetsTheEnd) {
  tree_.write("cut.txt", "0123456789");
  pc::Regs r = dos::open("CUT.TXT", dos::READ_WRITE);
  ASSERT_FALSE(r.carry());
  seek(r.ax, 0, 4);
  // The handle stands at 4, so the empty write cuts the file there and bytes 0 to 3 remain.
  EXPECT_FALSE(dos::write(r.ax, "").carry());
  dos::close(r.ax);
  EXPECT_EQ(tree_.read("cut.txt"), "0123");
}

TEST_F(DosFiles, ErrorsAreTheNumbersDosGives) {
  tree_.write("ro.txt", "read only");
  tree_.mkdir("Folder");
  struct Case {
    uint8_t ah, al;
    const char* path;
    int error;
  } cases[] = {
      {.ah = pc::DOS_OPEN, .al = 0x00, .path = "MISSING.TXT", .error = pc::DOS_ERR_FILE_NOT_FOUND},
      {.ah = pc::DOS_OPEN, .al = 0x00, .path = "NODIR\\MISSING.TXT", .error = pc::DOS_ERR_PATH_NOT_FOUND},
      {.ah = pc::DOS_OPEN,
       .al = 0x00,
       .path = "FOLDER",
       .error = pc::DOS_ERR_ACCESS_DENIED},  // a directory is not a file
      {.ah = pc::DOS_CREATE, .al = 0x00, .path = "FOLDER", .error = pc::DOS_ERR_ACCESS_DENIED},
      {.ah = pc::DOS_CREATE, .al = 0x00, .path = "NODIR\\NEW.TXT", .error = pc::DOS_ERR_PATH_NOT_FOUND},
      {.ah = pc::DOS_OPEN, .al = 0x07, .path = "RO.TXT", .error = pc::DOS_ERR_INVALID_ACCESS},  // no such access code
      {.ah = pc::DOS_OPEN, .al = 0x70, .path = "RO.TXT", .error = pc::DOS_ERR_INVALID_ACCESS},  // no such share mode
  };
  // FOLDER and RO.TXT each stand in two cases, so a failure message with the path alone does not
  // tell which of the two it was.
  for (const Case& c : cases) {
    pc::Regs r = dos::path_call(c.ah, c.al, c.path);
    EXPECT_TRUE(r.carry()) << c.path;
    EXPECT_EQ(r.ax, c.error) << c.path;
  }
  // A handle opened for reading refuses writes, and one opened for writing reads.
  pc::Regs r = dos::open("RO.TXT", dos::READ);
  ASSERT_FALSE(r.carry());
  // A write that succeeded would leave the count 1 in AX, so comparing AX with the error code also
  // shows the refusal.
  EXPECT_EQ(dos::write(r.ax, "x").ax, pc::DOS_ERR_ACCESS_DENIED);
  dos::close(r.ax);
  r = dos::open("RO.TXT", dos::WRITE);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(read(r.ax, 4), "error " + std::to_string(pc::DOS_ERR_ACCESS_DENIED));
  dos::close(r.ax);
}

TEST_F(DosFiles, TooManyOpenFiles) {
  tree_.write("one.txt", "1");
  int opened = 0;
  pc::Regs r;
  // The bound of 40 ends the loop even if no open is ever refused; r keeps the registers of the
  // last open for the error check below.
  for (int i = 0; i < 40; ++i) {
    r = dos::open("ONE.TXT", dos::READ | dos::DENY_NONE);
    if (r.carry()) break;
    ++opened;
  }
  EXPECT_EQ(opened, 15);  // 20 handles of a process, 5 of them standard
  EXPECT_EQ(r.ax, pc::DOS_ERR_TOO_MANY_OPEN);
  // Handle 5 is the first after the standard ones; closing it frees one slot, which the next open
  // can take.
  EXPECT_FALSE(dos::close(5).carry());
  EXPECT_FALSE(dos::open("ONE.TXT", dos::READ | dos::DENY_NONE).carry());
}

TEST_F(DosFiles, StandardOutputIsTheHostsStdout) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // Text still buffered in stdout would otherwise be flushed into the pipe and mix with what the
  // test reads back.
  fflush(stdout);
  int saved = dup(1);
  dup2(pipe_fds[1], 1);
  pc::Regs r = dos::write(1, "to the console");
  // Descriptor 1 is restored before any check, so failure messages reach the real output. This
  // also drops one write end of the pipe; with the other closed below, a read with nothing written
  // returns 0 instead of blocking.
  dup2(saved, 1);
  ::close(saved);
  ::close(pipe_fds[1]);
  char buf[64] = {};
  ssize_t n = ::read(pipe_fds[0], buf, sizeof buf - 1);
  ::close(pipe_fds[0]);
  EXPECT_FALSE(r.carry());
  // A failed read gives -1, which would become a huge length as size_t, so it counts as 0.
  EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)), "to the console");
}

TEST_F(DosFiles, ResetClosesWhatWasOpen) {
  tree_.write("one.txt", "1");
  // Fifteen opens use up the handles left beside the standard five, so the open after the reset
  // succeeds only if the reset released them.
  for (int i = 0; i < 15; ++i) dos::open("ONE.TXT", dos::READ | dos::DENY_NONE);
  pc::reset();
  pc::install_dos();
  EXPECT_FALSE(dos::open("ONE.TXT", dos::READ | dos::DENY_NONE).carry());
}

TEST_F(DosFiles, VectorsAreSetAndReadThroughDos) {
  pc::Regs set;
  set.set_ah(pc::DOS_SET_VECTOR);
  set.set_al(pc::INT_CTRL_BREAK);
  set.ds = 0x1234;
  set.dx = 0x5678;
  dos::call(set);
  // Looks at the vector without going through DOS, so the set call is checked apart from the get
  // call. Segment and offset differ, so swapping them would show.
  EXPECT_EQ(pc::get_vector(pc::INT_CTRL_BREAK), (pc::FarPtr{0x1234, 0x5678}));
  pc::Regs get;
  get.set_ah(pc::DOS_GET_VECTOR);
  get.set_al(pc::INT_CTRL_BREAK);
  get = dos::call(get);
  EXPECT_EQ(get.es, 0x1234);
  EXPECT_EQ(get.bx, 0x5678);
}

TEST_F(DosFiles, UnknownFunctionIsRefused) {
  pc::Regs r;
  r.set_ah(0x77);
  r = dos::call(r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, pc::DOS_ERR_INVALID_FUNCTION);
}

}  // namespace
