// DOS paths on the host: drives, separators, names without regard to case,
// relative paths and the current directories of the drives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/settings.h"
#include "pc/boot.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

// A board laid out on drive C: (the tree) and D: (its ddrive folder), with
// the current directory in C:\MAGS.
class DosPaths : public ::testing::Test {
 protected:
  // Roots are indexed from A: as 0, so 2 is C: and 3 is D:. D:'s folder lies inside C:'s tree,
  // which lets one temporary tree serve both drives. The mixed-case names on disk let the tests
  // tell a host spelling from the one a DOS path was typed with.
  DosPaths() {
    roots_[2] = tree_.root();
    roots_[3] = tree_.path("ddrive");
    pc::dos::set_drive_roots(roots_);
    tree_.write("Mags/Arts/tomehall.toc", "toc");
    tree_.write("Mags/Arts/Poem.TXT", "poem");
    tree_.write("readme.txt", "readme");
    tree_.write("ddrive/Sub/File.dat", "data");
    // Entered only once the writes above have put the folder there, hence a pointer filled in here
    // and not a plain member.
    cwd_ = std::make_unique<CwdGuard>(tree_.path("Mags"));
    EXPECT_TRUE(boot_bios_and_dos());
  }

  // The drive counts from 1 here, with 0 for the current one: 3 is C:, 4 is D:. A refusal comes
  // back as "error N", so one string comparison checks either outcome.
  std::string current_dir(int drive) {
    pc::Regs r;
    r.set_ah(pc::DOS_CURRENT_DIR);
    r.set_dl(uint8_t(drive));
    r.ds = dos::SCRATCH_SEGMENT;
    r.si = 0x100;
    r = dos::call(r);
    if (r.carry()) return "error " + std::to_string(r.ax);
    return reinterpret_cast<const char*>(pc::mem(dos::SCRATCH_SEGMENT, 0x100));
  }

  // The roots outlive the fixture, so they are cleared to keep a later test from mapping into a
  // tree that is gone.
  ~DosPaths() override { pc::dos::set_drive_roots({}); }

  // Declared before cwd_, and members are destroyed in reverse order, so the directory guard ends
  // while the tree still exists.
  TempTree tree_;
  std::array<std::string, 26> roots_;  // A: to Z:
  std::unique_ptr<CwdGuard> cwd_;
};

// One path and what mapping it must give; host_relative is null where a refusal is expected, as
// there is then no host path to compare.
struct PathCase {
  const char* dos_path;
  bool for_create = false;
  int error;
  const char* host_relative;  // below the tree
};

TEST_F(DosPaths, MapsDrivesSeparatorsCaseAndRelativePaths) {
  // Relative cases start from C:\MAGS: "..\README.TXT" reaches the root, while "..\..\README.TXT"
  // climbs above it and is refused. A missing folder gives path not found, a missing last name
  // file not found. With for_create the last name may be missing and keeps its typed case, but an
  // existing file is still found under its host spelling.
  const PathCase cases[] = {
      {.dos_path = "C:\\MAGS\\ARTS\\TOMEHALL.TOC", .error = pc::DOS_OK, .host_relative = "Mags/Arts/tomehall.toc"},
      {.dos_path = "\\mags\\arts\\poem.txt", .error = pc::DOS_OK, .host_relative = "Mags/Arts/Poem.TXT"},
      {.dos_path = "/Mags/Arts/Poem.TXT", .error = pc::DOS_OK, .host_relative = "Mags/Arts/Poem.TXT"},
      {.dos_path = "ARTS\\Tomehall.Toc", .error = pc::DOS_OK, .host_relative = "Mags/Arts/tomehall.toc"},
      {.dos_path = "c:arts/TOMEHALL.TOC", .error = pc::DOS_OK, .host_relative = "Mags/Arts/tomehall.toc"},
      {.dos_path = ".\\ARTS\\..\\ARTS\\\\POEM.TXT", .error = pc::DOS_OK, .host_relative = "Mags/Arts/Poem.TXT"},
      {.dos_path = "..\\README.TXT", .error = pc::DOS_OK, .host_relative = "readme.txt"},
      {.dos_path = "ARTS\\", .error = pc::DOS_OK, .host_relative = "Mags/Arts"},
      {.dos_path = "D:\\SUB\\FILE.DAT", .error = pc::DOS_OK, .host_relative = "ddrive/Sub/File.dat"},
      {.dos_path = "d:sub\\file.dat", .error = pc::DOS_OK, .host_relative = "ddrive/Sub/File.dat"},
      {.dos_path = "\\..\\README.TXT", .error = pc::DOS_ERR_PATH_NOT_FOUND, .host_relative = nullptr},
      {.dos_path = "..\\..\\README.TXT", .error = pc::DOS_ERR_PATH_NOT_FOUND, .host_relative = nullptr},
      {.dos_path = "E:\\ANY.TXT", .error = pc::DOS_ERR_PATH_NOT_FOUND, .host_relative = nullptr},
      {.dos_path = "\\MAGS\\NOPE\\X.TXT", .error = pc::DOS_ERR_PATH_NOT_FOUND, .host_relative = nullptr},
      {.dos_path = "\\README.TXT\\X", .error = pc::DOS_ERR_PATH_NOT_FOUND, .host_relative = nullptr},
      {.dos_path = "\\MAGS\\ARTS\\NOPE.TXT", .error = pc::DOS_ERR_FILE_NOT_FOUND, .host_relative = nullptr},
      {.dos_path = "\\MAGS\\ARTS\\New.Txt",
       .for_create = true,
       .error = pc::DOS_OK,
       .host_relative = "Mags/Arts/New.Txt"},
      {.dos_path = "\\MAGS\\ARTS\\POEM.TXT",
       .for_create = true,
       .error = pc::DOS_OK,
       .host_relative = "Mags/Arts/Poem.TXT"},
      {.dos_path = "\\MAGS\\NOPE\\NEW.TXT",
       .for_create = true,
       .error = pc::DOS_ERR_PATH_NOT_FOUND,
       .host_relative = nullptr},
  };
  for (const PathCase& c : cases) {
    std::string host;
    int err = pc::dos::map_path(c.dos_path, c.for_create, host);
    EXPECT_EQ(err, c.error) << c.dos_path;
    // A wrong error has already been reported above; this keeps a null or an unmapped path out of
    // the comparison.
    if (c.host_relative && err == 0) {
      EXPECT_EQ(host, tree_.path(c.host_relative)) << c.dos_path;
    }
  }
}

// With no root for C:, the tree's full host path doubles as a DOS path, so the folders above the
// tree are resolved too.
TEST_F(DosPaths, DriveCWithoutSettingIsTheHostRoot) {
  roots_[2].clear();
  pc::dos::set_drive_roots(roots_);
  std::string dos = tree_.path("MAGS/ARTS/TOMEHALL.TOC");
  std::string host;
  ASSERT_EQ(pc::dos::map_path(dos.c_str(), false, host), 0);
  EXPECT_EQ(host, tree_.path("Mags/Arts/tomehall.toc"));
  std::string with_drive = "C:" + tree_.path("mags\\arts\\poem.txt");
  ASSERT_EQ(pc::dos::map_path(with_drive.c_str(), false, host), 0);
  EXPECT_EQ(host, tree_.path("Mags/Arts/Poem.TXT"));
}

// The drives are read with the rest of the settings at start and handed
// down; the machine does not look at the environment again.
TEST_F(DosPaths, DriveSettingsAreReadOnceAndHandedDown) {
  testing_tree::EnvGuard d("TOMEHALL_DRIVE_D", tree_.path("ddrive").c_str());
  testing_tree::EnvGuard e("TOMEHALL_DRIVE_E", "Arts");  // below the start directory
  host::Settings settings;
  std::string error;
  ASSERT_TRUE(host::read_settings(&settings, &error)) << error;
  EXPECT_EQ(settings.drives[3], tree_.path("ddrive"));
  EXPECT_EQ(settings.drives[4], "Arts");
  EXPECT_EQ(settings.drives[5], "");
  pc::dos::set_drive_roots(settings.drives);
  // Taken away after the roots were handed over: E: must go on mapping below.
  testing_tree::EnvGuard gone("TOMEHALL_DRIVE_E", nullptr);
  std::string host;
  // The root "Arts" is relative and the current directory is Mags, so E:\POEM.TXT lands in
  // Mags/Arts.
  ASSERT_EQ(pc::dos::map_path("E:\\POEM.TXT", false, host), 0);
  EXPECT_EQ(host, tree_.path("Mags/Arts/Poem.TXT"));
  ASSERT_EQ(pc::dos::map_path("D:\\SUB\\FILE.DAT", false, host), 0);
  EXPECT_EQ(host, tree_.path("ddrive/Sub/File.dat"));
}

TEST_F(DosPaths, OverlongPathIsNotFound) {
  std::string long_path(400, 'A');
  std::string host;
  // Asked with for_create, where a missing last name alone would be accepted, so it is the length
  // that is refused.
  EXPECT_EQ(pc::dos::map_path(long_path.c_str(), true, host), pc::DOS_ERR_PATH_NOT_FOUND);
  pc::Regs r = dos::open(long_path.substr(0, 300), dos::READ);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, pc::DOS_ERR_PATH_NOT_FOUND);
}

TEST_F(DosPaths, ChdirMovesTheHostDirectoryOfTheCurrentDrive) {
  EXPECT_EQ(current_dir(0), "Mags");
  pc::Regs r = dos::change_dir("ARTS");
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(std::filesystem::current_path(), tree_.path("Mags/Arts"));
  // The answer carries the host's spelling, "Arts", though the change asked for "ARTS".
  EXPECT_EQ(current_dir(0), "Mags\\Arts");
  EXPECT_EQ(current_dir(3), "Mags\\Arts");  // C: by number

  r = dos::change_dir("\\NOWHERE");
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, pc::DOS_ERR_PATH_NOT_FOUND);
  r = dos::change_dir("\\README.TXT");  // a file is no directory
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, pc::DOS_ERR_PATH_NOT_FOUND);
}

TEST_F(DosPaths, EachDriveKeepsItsOwnDirectory) {
  // Set D:'s directory without leaving C:.
  pc::Regs r = dos::change_dir("D:\\SUB");
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(current_dir(4), "Sub");
  EXPECT_EQ(std::filesystem::current_path(), tree_.path("Mags"));
  std::string host;
  // No backslash after the colon, so the name is taken from D:'s own directory, Sub, while C: is
  // still current.
  ASSERT_EQ(pc::dos::map_path("D:FILE.DAT", false, host), 0);
  EXPECT_EQ(host, tree_.path("ddrive/Sub/File.dat"));

  // Select D: (drive 3): its directory becomes the host's.
  pc::Regs sel;
  sel.set_ah(pc::DOS_SELECT_DRIVE);
  // Selecting counts from 0, unlike current_dir(), where D: is 4.
  sel.set_dl(3);
  sel = dos::call(sel);
  EXPECT_EQ(sel.al(), 26);
  pc::Regs cur;
  cur.set_ah(pc::DOS_CURRENT_DRIVE);
  EXPECT_EQ(dos::call(cur).al(), 3);
  EXPECT_EQ(std::filesystem::current_path(), tree_.path("ddrive/Sub"));
  ASSERT_EQ(pc::dos::map_path("FILE.DAT", false, host), 0);
  EXPECT_EQ(host, tree_.path("ddrive/Sub/File.dat"));
  EXPECT_EQ(current_dir(3), "Mags");  // C: remembered

  // Back to C: where it was; a drive that does not exist is not selected.
  sel.set_ah(pc::DOS_SELECT_DRIVE);
  sel.set_dl(2);
  dos::call(sel);
  EXPECT_EQ(std::filesystem::current_path(), tree_.path("Mags"));
  sel.set_ah(pc::DOS_SELECT_DRIVE);
  sel.set_dl(4);  // E:
  dos::call(sel);
  // The refused selection shows only in what stays current: still 2, C:.
  EXPECT_EQ(dos::call(cur).al(), 2);
  EXPECT_EQ(current_dir(5), "error " + std::to_string(pc::DOS_ERR_INVALID_DRIVE));
}

}  // namespace
