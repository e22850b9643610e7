// The C runtime's spawn over the machine's DOS: batch files through the
// interpreter, every argument one word whatever it holds, DOS paths of files
// as host paths, the command line limit, and the exit code.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/line/line_child.h"
#include "hw/bios_calls.h"
#include "hw/cruntime.h"
#include "hw/screen.h"
#include "hw/video_adapter.h"
#include "hw/video_hook.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/machine_calls.h"
#include "support/environment_settings.h"

namespace {

namespace fs = std::filesystem;

// The caller's side of COM1 is a socket pair nobody talks on.
class QuietLine : public host::Line {
 public:
  // Both ends stay open for the object's lifetime, so read_fd() is a valid descriptor that never
  // becomes readable or reports a hangup. The destructor closes the two.
  QuietLine() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds_); }
  ~QuietLine() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  size_t read(uint8_t*, size_t) override { return 0; }
  // Claims every byte as written, so a sender is never held up by this line.
  size_t write(const uint8_t*, size_t n) override { return n; }
  bool carrier() override { return true; }
  int read_fd() override { return fds_[0]; }

 private:
  int fds_[2];
};

class Spawn : public ::testing::Test {
 protected:
  // The settings and the working directory are in place before the machine boots, and the video
  // and the line are attached after it. COMSPEC is cleared so that a value from the developer's
  // shell cannot choose the interpreter.
  void SetUp() override {
    setenv("TOMEHALL_CONSOLE", "none", 1);
    unsetenv("COMSPEC");
    char tmpl[] = "/tmp/cruntime-exec-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    ASSERT_TRUE(boot_bios_and_dos());
    ASSERT_TRUE(pc::install_video(environment_settings().console));
    host::attach_com_line(1, &line_);
    // Batch files here are shell scripts. This one writes each argument it got on a line of its
    // own, which shows where one ends and the next begins. Exit code 7 tells a real run from 0 and
    // from the -1 of a failed start.
    write("ARGS.BAT", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\nexit 7\n");
  }
  // The line is detached while line_ still exists, and the working directory is restored before
  // the temporary one is deleted.
  void TearDown() override {
    host::detach_com_line(1);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    unsetenv("COMSPEC");
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Adds the null pointer that ends argv; argv[0] is both the program and its first entry. In
  // file_args, bit n marks argv[n] as naming a file, and 0 passes every argument as written.
  static int spawn(const std::vector<const char*>& args, unsigned file_args = 0) {
    std::vector<const char*> argv = args;
    argv.push_back(nullptr);
    return dos_spawn_wait(argv[0], argv.data(), CHILD_STDIO_COM_BASE + 0, file_args);
  }

  fs::path dir_, old_cwd_;
  QuietLine line_;
};

TEST_F(Spawn, EveryArgumentIsOneWordAndNothingIsInterpreted) {
  // A shell that read these again would expand $HOME and *, run id and create hacked.txt. All of
  // them must arrive letter for letter, and the unmarked DOS path too.
  EXPECT_EQ(spawn({"ARGS.BAT", "two words", "$HOME;echo x > hacked.txt", "`id`", "*", "C:\\MAGS\\ISSUE1.ZIP"}), 7);
  EXPECT_EQ(read("args.txt"), "two words\n$HOME;echo x > hacked.txt\n`id`\n*\nC:\\MAGS\\ISSUE1.ZIP\n");
  EXPECT_FALSE(fs::exists(dir_ / "hacked.txt"));
}

// Only an argument marked as naming a file becomes a host path: a node's
// folder called 1, or a file called 19200, leaves the numbers as they are.
TEST_F(Spawn, ArgumentsThatNameFilesArriveAsHostPathsAndTheRestAsWritten) {
  write("DATA.BIN", "x");
  write("19200", "a file named like a rate");
  fs::create_directory(dir_ / "1");
  std::string dos = "C:" + dir_.string() + "/data.bin";
  for (char& c : dos)
    if (c == '/') c = '\\';
  // Bit 2 marks the first of the two equal paths. It arrives as a host path with the name's case
  // as on disk, DATA.BIN for data.bin, while the same path in argv[4] keeps its DOS form.
  EXPECT_EQ(spawn({"args.bat", "1", dos.c_str(), "19200", dos.c_str()}, 1u << 2), 7);
  EXPECT_EQ(read("args.txt"), "1\n" + (dir_ / "DATA.BIN").string() + "\n19200\n" + dos + "\n");
}

TEST_F(Spawn, BatchFileRunsThroughComspec) {
  write("shell", "#!/bin/sh\nprintf '%s|' \"$@\" > comspec.txt\nexec /bin/sh \"$@\"\n");
  fs::permissions(dir_ / "shell", fs::perms::owner_all);
  setenv("COMSPEC", (dir_ / "shell").c_str(), 1);
  EXPECT_EQ(spawn({"ARGS.BAT", "1", "38400"}), 7);
  EXPECT_EQ(read("comspec.txt"), (dir_ / "ARGS.BAT").string() + "|1|38400|");
  EXPECT_EQ(read("args.txt"), "1\n38400\n");
}

TEST_F(Spawn, CommandLineOfMoreThan125CharactersIsRefused) {
  // "/c ARGS.BAT " is 12 characters.
  std::string fits(125 - 12, 'a'), too_long(126 - 12, 'a');
  EXPECT_EQ(spawn({"ARGS.BAT", fits.c_str()}), 7);
  EXPECT_EQ(read("args.txt"), fits + "\n");
  // Removes the first run's output, so that a missing args.txt afterwards proves the refused
  // command never started.
  fs::remove(dir_ / "args.txt");
  EXPECT_EQ(spawn({"ARGS.BAT", too_long.c_str()}), -1);
  EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(Spawn, ProgramsThatCannotStartGiveMinusOne) {
  EXPECT_EQ(spawn({"NOSUCH.EXE"}), -1);
  setenv("COMSPEC", "/nonexistent/command.com", 1);
  EXPECT_EQ(spawn({"ARGS.BAT"}), -1);
  // With the default interpreter back, the failures below come from the missing console and not
  // from the bad COMSPEC.
  unsetenv("COMSPEC");
  // No terminal for a program that wants the sysop's console.
  const char* argv[] = {"ARGS.BAT", nullptr};
  EXPECT_EQ(dos_spawn_wait("ARGS.BAT", argv, CHILD_STDIO_CONSOLE), -1);
  EXPECT_EQ(dos_system("COMMAND", CHILD_STDIO_CONSOLE), -1);
  EXPECT_FALSE(fs::exists(dir_ / "args.txt"));
}

TEST_F(Spawn, ProgramEndingWithZeroIsSuccess) {
  write("OK.BAT", "exit 0\n");
  EXPECT_EQ(spawn({"OK.BAT", "1", "2", "3", "4"}), 0);
  // dos_system hands a whole command line to the interpreter and returns its exit code.
  EXPECT_EQ(dos_system("exit 3", CHILD_STDIO_COM_BASE + 0), 3);
}

}  // namespace

namespace {

TEST_F(Spawn, StandardErrorOfALineProgramGoesThroughTheBiosTeletype) {
  write("ERR.BAT", "printf 'to the sysop\\n' >&2\n");
  // The cursor starts in the window's top left corner, row 4 and column 9, so the text is expected
  // from there on.
  confine_video_output(4, 9, 15, 70);
  bios_call::set_cursor(4, 9);
  EXPECT_EQ(spawn({"ERR.BAT"}), 0);
  release_video_output();
  std::string row;
  // Takes the character byte of each cell and skips the attribute: column 9 of row 4 is at (4 * 80
  // + 9) * 2 = 658.
  for (int c = 9; c < 9 + 12; ++c) row.push_back(char(pc::peek_byte(video_adapter.screen_segment, uint16_t((4 * 80 + c) * 2))));
  EXPECT_EQ(row, "to the sysop");
}

}  // namespace
