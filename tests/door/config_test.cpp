// The configuration head and the drop file (DOOR.SYS or DOOR32.SYS) read into
// DoorSettings and CallerRecord: the fields as boards write them, malformed
// files, which drop file is read, and the demo board.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "door/config.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/door_end.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

// DOOR.SYS as a board writes it, one value a line, with lines replaced.
std::string drop_file(const std::map<int, std::string>& lines = {}, int count = 52) {
  const char* standard[52] = {
      "COM1:", "38400", "8", "1", "N", "Y", "Y", "N", "Y", "Jane Reader", "Springfield, OR",
      "503-555-0100", "503-555-0101", "SECRET", "30", "42", "07/01/92", "3600", "45", "GR", "24",
      "Y", "1,2,3", "1", "12/31/99", "7", "Z", "3", "11", "0", "9999", "04/23/64", "C:\\BBS\\",
      "C:\\BBS\\GEN\\", "Sam Sysop", "Jane", "00:00", "Y", "N", "Y", "14", "0", "07/01/92",
      "19:30", "18:02", "9999", "0", "120", "860", "comment", "0", "12"};
  std::string out;
  // The file stops after count lines, and a replacement for a later line is then ignored: {{41,
  // "7"}} with a count of 35 writes no 7 at all.
  for (int n = 1; n <= count; ++n) {
    auto it = lines.find(n);
    // An empty replacement still writes its line end, so the lines after it keep their numbers.
    out += (it != lines.end() ? it->second : std::string(standard[n - 1])) + "\r\n";
  }
  return out;
}

// DOOR32.SYS as a board writes it, with lines replaced.
std::string door32_file(const std::map<int, std::string>& lines = {}, int count = 11) {
  const char* standard[11] = {"2", "5", "115200", "Lamplight BBS 3.1", "17", "Jane Reader", "jreader",
                              "30", "45", "1", "3"};
  std::string out;
  for (int n = 1; n <= count; ++n) {
    auto it = lines.find(n);
    out += (it != lines.end() ? it->second : std::string(standard[n - 1])) + "\r\n";
  }
  return out;
}

// Each test runs inside a temporary tree, and the results arrive in the global records
// door_settings and caller. The read_ helpers write a file, reset those records and then read, so
// one test can go through many files without values carrying over from the last.
class Config : public ::testing::Test {
 protected:
  // cwd_ is built from tree_, so tree_ has to be declared first. They are destroyed the other way
  // round, the guard before the tree.
  Config() : cwd_(tree_.root()) {
    // An ASSERT_ macro cannot be used in a constructor, so a failed boot is only recorded here and
    // the test still runs.
    EXPECT_TRUE(boot_bios_and_dos());
    dos_forget_files();
    reset_door_records();
    // Set after the reset, so that the reset cannot undo it. The helpers write below "drop" in
    // lower case while this says DROP, so the tests also rely on names being found whatever their
    // case.
    std::snprintf(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, "DROP");
  }
  ~Config() override { dos_forget_files(); }

  // Returns what read_drop_file returns: 0 when a drop file was found, even an empty one, and 1
  // when there was none.
  int read_drop(const std::string& bytes) {
    tree_.write("drop/door.sys", bytes);
    reset_door_records();
    std::snprintf(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, "DROP");
    return read_drop_file();
  }
  // Do not call this after read_drop in the same test: the door.sys left in the directory would be
  // read instead, since it goes before DOOR32.SYS.
  int read_door32(const std::string& bytes) {
    tree_.write("drop/door32.sys", bytes);
    reset_door_records();
    std::snprintf(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, "DROP");
    return read_drop_file();
  }
  // The file comes back open, standing after the head's four lines, and the test has to close it.
  DosFile* read_head(const std::string& bytes) {
    tree_.write("head.cfg", bytes);
    reset_door_records();
    return read_config_head("HEAD.CFG");
  }

  TempTree tree_;
  CwdGuard cwd_;
};

TEST_F(Config, HeadTakesItsFourLinesAndLeavesTheFileAtLineFive) {
  DosFile* f = read_head("C:\\BBS\\NODE1   the drop-file directory\r\nThe Lamplight BBS\r\n5 irq\r\n"
                         "2E8 ; COM4\r\nline five\r\n");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(door_settings.drop_file_dir, "C:\\BBS\\NODE1");
  EXPECT_STREQ(door_settings.bbs_name, "The Lamplight BBS");
  EXPECT_EQ(door_settings.port_irq, 5);
  EXPECT_EQ(door_settings.port_base_address, 0x2E8);
  char line[80];
  // Reading on from the same file shows that exactly four lines were used up: one too many would
  // miss this line, and one too few would give the address again.
  ASSERT_EQ(dos_read_line(f, line, sizeof line), 1);
  EXPECT_STREQ(line, "line five");
  dos_fclose(f);
}

TEST_F(Config, HeadLinesThatAreTooLongOrWrongStayInStep) {
  // The inputs are the bytes of a whole file, followed by the four fields expected from it. "In
  // step" means that a bad line spoils its own field only: after a name of 10,000 characters the
  // next line must still give IRQ 4.
  struct Case {
    const char* what;
    // A std::string, because the NUL case needs its length of 17 given: built from a plain literal
    // it would end after "D". There the NUL ends the value but not the line, so the name is "B"
    // and the IRQ is still 7.
    std::string bytes;
    const char* dir;
    const char* name;
    // Signed, so 99999 stops at 32767 and -40000 at -32768.
    int16_t irq;
    // Unsigned and read as hexadecimal, so 123456 stops at 0xFFFF, and -5 gives 0 instead of
    // wrapping round.
    uint16_t address;
  } cases[] = {
      {"a 10,000-character name", "DROP\r\n" + std::string(10000, 'N') + "\r\n4\r\n3E8\r\n", "DROP",
       "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 4, 0x3E8},
      {"a directory word longer than its field", std::string(120, 'D') + "\r\nB\r\n4\r\n3E8\r\n",
       "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD", "B", 4, 0x3E8},
      {"numbers that do not fit saturate", "D\r\nB\r\n99999\r\n123456\r\n", "D", "B", 32767, 0xFFFF},
      {"negative numbers", "D\r\nB\r\n-40000\r\n-5\r\n", "D", "B", -32768, 0},
      {"no numbers at all", "D\r\nB\r\nnone\r\nzz\r\n", "D", "B", 0, 0},
      {"missing lines", "D\r\n", "D", "", 0, 0},
      {"an empty file", "", "", "", 0, 0},
      {"NUL bytes", std::string("D\0X\r\nB\0Y\r\n7\r\nFF\r\n", 17), "D", "B", 7, 0xFF},
  };
  for (const Case& c : cases) {
    DosFile* f = read_head(c.bytes);
    // Even an empty file has to open and give a handle. ASSERT stops the test here, so a null
    // pointer never reaches dos_fclose.
    ASSERT_NE(f, nullptr) << c.what;
    EXPECT_STREQ(door_settings.drop_file_dir, c.dir) << c.what;
    EXPECT_STREQ(door_settings.bbs_name, c.name) << c.what;
    EXPECT_EQ(door_settings.port_irq, c.irq) << c.what;
    EXPECT_EQ(door_settings.port_base_address, c.address) << c.what;
    dos_fclose(f);
  }
}

TEST_F(Config, HeadThatCannotBeOpenedEndsTheProgram) {
  // The call ends the process, so it runs in a child process of the test. The empty pattern
  // accepts whatever the child writes to standard error.
  EXPECT_EXIT(as_door([] { read_config_head("NOSUCH.CFG"); }), ::testing::ExitedWithCode(1), "");
}

TEST_F(Config, DropFileFieldsAsBoardsWriteThem) {
  ASSERT_EQ(read_drop(drop_file()), 0);
  EXPECT_EQ(caller.local_mode, 0);
  // Ports count from 0, so COM1: gives 0. COM0: gives 0 too, and only local_mode tells the two
  // apart.
  EXPECT_EQ(caller.port_number, 0);
  EXPECT_EQ(caller.baud_rate, 38400);
  EXPECT_EQ(caller.node_number, 1);
  EXPECT_EQ(caller.dte_rate, 38400);
  EXPECT_EQ(caller.page_bell, 0);
  EXPECT_STREQ(caller.user_name, "Jane Reader");
  EXPECT_STREQ(caller.city, "Springfield, OR");
  EXPECT_STREQ(caller.home_phone, "503-555-0100");
  EXPECT_STREQ(caller.data_phone, "503-555-0101");
  EXPECT_STREQ(caller.password, "SECRET");
  EXPECT_EQ(caller.security_level, 30);
  EXPECT_EQ(caller.times_on, 42);
  EXPECT_STREQ(caller.last_call_date, "07/01/92");
  EXPECT_EQ(caller.minutes_at_start, 45);
  EXPECT_EQ(caller.caller_ansi, 1);
  EXPECT_EQ(caller.screen_length, 24);
  EXPECT_STREQ(caller.expiration_date, "12/31/99");
  EXPECT_EQ(caller.uploads, 3);
  EXPECT_EQ(caller.downloads, 11);
  EXPECT_STREQ(caller.sysop_name, "Sam");
  EXPECT_EQ(caller.default_colour, 14);
}

TEST_F(Config, DropFileLineByLine) {
  // Kept in a variable of its own because the table holds only a pointer to its characters, which
  // must last until the loop is done.
  const std::string long_line_23(700, '9');
  struct Case {
    int line;
    const char* text;
    // A plain function pointer is enough, since the lambdas capture nothing and look at the global
    // caller. The text is passed in only to be shown when a check fails.
    void (*check)(const char* text);
  } cases[] = {
      {1, "COM0:", [](const char* t) { EXPECT_EQ(caller.local_mode, 1) << t; EXPECT_EQ(caller.port_number, 0); }},
      {1, "COM1:", [](const char* t) { EXPECT_EQ(caller.local_mode, 0) << t; EXPECT_EQ(caller.port_number, 0); }},
      {1, "COM2:", [](const char* t) { EXPECT_EQ(caller.port_number, 1) << t; }},
      {1, "COM4:", [](const char* t) { EXPECT_EQ(caller.port_number, 3) << t; }},
      {1, "COM12", [](const char* t) { EXPECT_EQ(caller.port_number, 11) << t; }},
      {1, "COM1234:", [](const char* t) { EXPECT_EQ(caller.port_number, 122) << t; }},
      {1, "COM", [](const char* t) { EXPECT_EQ(caller.local_mode, 1) << t; }},
      {1, "COMX:", [](const char* t) { EXPECT_EQ(caller.local_mode, 1) << t; }},
      {20, "GR", [](const char* t) { EXPECT_EQ(caller.caller_ansi, 1) << t; }},
      {20, "gr", [](const char* t) { EXPECT_EQ(caller.caller_ansi, 0) << t; }},
      {20, "NG", [](const char* t) { EXPECT_EQ(caller.caller_ansi, 0) << t; }},
      {20, "7E", [](const char* t) { EXPECT_EQ(caller.caller_ansi, 0) << t; }},
      {20, "GRX", [](const char* t) { EXPECT_EQ(caller.caller_ansi, 0) << t; }},
      {5, "N", [](const char* t) { EXPECT_EQ(caller.dte_rate, 38400) << t; }},
      {5, "Y", [](const char* t) { EXPECT_EQ(caller.dte_rate, 19200) << t; }},
      {5, "57600", [](const char* t) { EXPECT_EQ(caller.dte_rate, 57600) << t; }},
      {5, "0", [](const char* t) { EXPECT_EQ(caller.dte_rate, 38400) << t; }},
      {5, "fast", [](const char* t) { EXPECT_EQ(caller.dte_rate, 38400) << t; }},
      {8, "Y", [](const char* t) { EXPECT_EQ(caller.page_bell, 1) << t; }},
      {10, "Alexandrina Fitzwilliam-Montgomery III", [](const char* t) {
         // The name keeps 32 characters, so the cut falls inside the last word.
         EXPECT_STREQ(caller.user_name, "Alexandrina Fitzwilliam-Montgome") << t;
       }},
      {10, "Jane  Q. Reader", [](const char* t) { EXPECT_STREQ(caller.user_name, "Jane  Q. Reader") << t; }},
      {11, "Llanfairpwllgwyngyll, Anglesey, Wales", [](const char* t) {
         // The city keeps 30 characters, which end exactly with "Anglesey".
         EXPECT_STREQ(caller.city, "Llanfairpwllgwyngyll, Anglesey") << t;
       }},
      {14, "AVERYLONGPASSWORDINDEED", [](const char* t) { EXPECT_STREQ(caller.password, "AVERYLONGPASSWORDIND") << t; }},
      {15, "99999", [](const char* t) { EXPECT_EQ(caller.security_level, 32767) << t; }},
      {16, "99999999999", [](const char* t) { EXPECT_EQ(caller.times_on, INT32_MAX) << t; }},
      {2, "115200", [](const char* t) { EXPECT_EQ(caller.baud_rate, 65535) << t; }},
      {2, "-300", [](const char* t) { EXPECT_EQ(caller.baud_rate, 0) << t; }},
      {19, "-5", [](const char* t) { EXPECT_EQ(caller.minutes_at_start, -5) << t; }},
      {35, "Sam Sysop", [](const char* t) { EXPECT_STREQ(caller.sysop_name, "Sam") << t; }},
      {35, "  Sam", [](const char* t) { EXPECT_STREQ(caller.sysop_name, "Sam") << t; }},
      {35, "  ", [](const char* t) { EXPECT_STREQ(caller.sysop_name, "Sysop") << t; }},
      {41, "7", [](const char* t) { EXPECT_EQ(caller.default_colour, 7) << t; }},
      {41, "", [](const char* t) { EXPECT_EQ(caller.default_colour, 14) << t; }},
      {23, long_line_23.c_str(), [](const char* t) {
         EXPECT_STREQ(caller.expiration_date, "12/31/99") << t;
         EXPECT_EQ(caller.uploads, 3);
       }},
      {21, "24 lines", [](const char* t) { EXPECT_EQ(caller.screen_length, 24) << t; }},
  };
  for (const Case& c : cases) {
    // The whole file is written and read anew for each case, so a check sees the effect of its own
    // line alone.
    ASSERT_EQ(read_drop(drop_file({{c.line, c.text}})), 0);
    c.check(c.text);
  }
}

TEST_F(Config, ShortAndOverlongDropFiles) {
  // 35 lines: nothing missing that matters; the colour stays yellow.
  ASSERT_EQ(read_drop(drop_file({{41, "7"}}, 35)), 0);
  EXPECT_STREQ(caller.sysop_name, "Sam");
  EXPECT_EQ(caller.default_colour, 14);

  // A file that ends after line 12 leaves the rest as they started.
  ASSERT_EQ(read_drop(drop_file({}, 12)), 0);
  EXPECT_STREQ(caller.home_phone, "503-555-0100");
  EXPECT_STREQ(caller.password, "");
  EXPECT_EQ(caller.security_level, 0);
  EXPECT_EQ(caller.default_colour, 14);

  // A last line without its line end keeps its characters.
  std::string whole = drop_file({{41, "3"}}, 41);
  // Takes off the final carriage return and line feed. The colour is 3 and not 14, so the check
  // below cannot pass on the start value.
  whole.resize(whole.size() - 2);
  ASSERT_EQ(read_drop(whole), 0);
  EXPECT_EQ(caller.default_colour, 3);

  // A 10,000-character name is cut and every later line read as its own.
  ASSERT_EQ(read_drop(drop_file({{10, std::string(10000, 'x')}})), 0);
  EXPECT_EQ(std::string(caller.user_name), std::string(32, 'x'));
  EXPECT_STREQ(caller.city, "Springfield, OR");
  EXPECT_EQ(caller.security_level, 30);
  EXPECT_STREQ(caller.sysop_name, "Sam");

  // A line that runs on past any text file's is where the file ends: a 2 GiB
  // run of NUL bytes is not read through. The fields after it stay as started.
  ASSERT_EQ(read_drop(drop_file({{10, std::string(DOS_LINE_RUN_LIMIT + 1000, '\0')}})), 0);
  EXPECT_STREQ(caller.city, "");
  EXPECT_EQ(caller.security_level, 0);
  EXPECT_EQ(caller.baud_rate, 38400);
  ASSERT_EQ(read_drop(drop_file({{10, std::string(DOS_LINE_RUN_LIMIT, 'x')}})), 0);
  EXPECT_STREQ(caller.city, "Springfield, OR") << "just within the limit, still in step";

  // An empty word line takes no value from the line after it.
  ASSERT_EQ(read_drop(drop_file({{17, ""}})), 0);
  EXPECT_STREQ(caller.last_call_date, "");
  EXPECT_EQ(caller.minutes_at_start, 45);
}

TEST_F(Config, MalformedDropFilesAreReadWithoutHarm) {
  std::string garbage;
  // 131 is odd, so every 256 bytes in a row hold each byte value once, NUL, Ctrl-Z and both
  // line-end characters among them. The bytes are the same on every run, so a failure can be
  // repeated.
  for (int i = 0; i < 4096; ++i) garbage += char((i * 131 + 7) % 256);
  // The case with a NUL inside gives its length, 15, because the literal would otherwise end at
  // "COM1:".
  const std::string files[] = {
      garbage,
      std::string(2000, '\0'),
      std::string("COM1:\0\r\n38400\r\n", 15),
      std::string(10000, '\n'),
      std::string(10000, '\r'),
      "\x1A" + drop_file(),
      "",
  };
  for (const std::string& bytes : files) {
    // Odd contents are not an error: the result is 0 as long as the file could be opened.
    ASSERT_EQ(read_drop(bytes), 0);
    // A length below the field's size means that the closing NUL lies inside the field. What the
    // fields hold is not checked for these files.
    EXPECT_LT(std::strlen(caller.user_name), sizeof caller.user_name);
    EXPECT_LT(std::strlen(caller.city), sizeof caller.city);
    EXPECT_LT(std::strlen(caller.home_phone), sizeof caller.home_phone);
    EXPECT_LT(std::strlen(caller.data_phone), sizeof caller.data_phone);
    EXPECT_LT(std::strlen(caller.password), sizeof caller.password);
    EXPECT_LT(std::strlen(caller.last_call_date), sizeof caller.last_call_date);
    EXPECT_LT(std::strlen(caller.expiration_date), sizeof caller.expiration_date);
    EXPECT_LT(std::strlen(caller.sysop_name), sizeof caller.sysop_name);
  }
  // Ctrl-Z ends a text file: nothing after it is read.
  ASSERT_EQ(read_drop("\x1A" + drop_file()), 0);
  EXPECT_STREQ(caller.user_name, "");
  // With no first line to read, the session counts as remote, unlike a first line that says COM
  // without a number.
  EXPECT_EQ(caller.local_mode, 0);
}

TEST_F(Config, MissingDropFileFillsNothing) {
  // Both values are set by hand so that a field the call clears can be told from one it leaves
  // alone. No drop directory exists in this test's tree.
  std::snprintf(caller.user_name, sizeof caller.user_name, "Left Over");
  caller.security_level = 9;
  EXPECT_EQ(read_drop_file(), 1);
  EXPECT_STREQ(caller.user_name, "");  // cleared before the open, as the door does
  EXPECT_EQ(caller.security_level, 9);
}

TEST_F(Config, DemoBoardReadsForBothSessions) {
  // Moves from the temporary tree to the demo directory of the sources, so the names in the table
  // and the paths in the demo's files are looked up there.
  CwdGuard demo(std::string(TOMEHALL_SOURCE_DIR) + "/demo");
  // The two configurations share the same head values and caller limits. They must lead to
  // different drop files, one local and one remote, each with its own user.
  struct Case {
    const char* config;
    uint8_t local;
    const char* user;
  } cases[] = {
      {"TOMEHALL.CFG", 1, "Morgan Ashby"},
      {"REMOTE.CFG", 0, "Marion Fairweather"},
  };
  for (const Case& c : cases) {
    reset_door_records();
    DosFile* f = read_config_head(c.config);
    ASSERT_NE(f, nullptr);
    dos_fclose(f);
    EXPECT_STREQ(door_settings.bbs_name, "The Tome Hall Demo Board");
    EXPECT_EQ(door_settings.port_irq, 4);
    EXPECT_EQ(door_settings.port_base_address, 0x3E8);
    // The directory now comes from the configuration just read, not from the fixture's DROP, so
    // the head has to be read first.
    ASSERT_EQ(read_drop_file(), 0) << c.config;
    EXPECT_EQ(caller.local_mode, c.local);
    EXPECT_EQ(caller.port_number, 0);
    EXPECT_STREQ(caller.user_name, c.user);
    EXPECT_EQ(caller.caller_ansi, 1);
    EXPECT_EQ(caller.security_level, 50);
    EXPECT_EQ(caller.minutes_at_start, 60);
    EXPECT_EQ(caller.screen_length, 24);
    EXPECT_EQ(caller.dte_rate, 38400);
    EXPECT_STREQ(caller.sysop_name, "Morgan");
    EXPECT_EQ(caller.default_colour, 14);
  }
}

TEST_F(Config, Door32FieldsAsBoardsWriteThem) {
  ASSERT_EQ(read_door32(door32_file()), 0);
  EXPECT_EQ(caller.door32, 1);
  EXPECT_EQ(caller.local_mode, 0);
  EXPECT_EQ(caller.port_number, 0);
  EXPECT_EQ(caller.comm_type, COMM_TYPE_TELNET);
  EXPECT_EQ(caller.comm_handle, 5);
  EXPECT_EQ(caller.baud_rate, 65535);
  EXPECT_EQ(caller.dte_rate, 65535);
  EXPECT_STREQ(caller.user_name, "Jane Reader");
  EXPECT_EQ(caller.security_level, 30);
  EXPECT_EQ(caller.minutes_at_start, 45);
  EXPECT_EQ(caller.caller_ansi, 1);
  EXPECT_EQ(caller.node_number, 3);
  // What DOOR32.SYS does not carry keeps its start value.
  EXPECT_STREQ(caller.city, "");
  // Chat and the DOS shell message still have a name to greet with.
  EXPECT_STREQ(caller.sysop_name, "Sysop");
  EXPECT_EQ(caller.default_colour, 14);
  // No screen length: the drop files' convention for an unknown one.
  EXPECT_EQ(caller.screen_length, 24);
}

TEST_F(Config, Door32LineByLine) {
  const std::string long_board_name(5000, 'B');
  struct Case {
    int line;
    const char* text;
    void (*check)(const char* text);
  } cases[] = {
      {.line = 1, .text = "0", .check = [](const char* t) {
         // Only the number 0 makes the session local.
         EXPECT_EQ(caller.local_mode, 1) << t;
         EXPECT_EQ(caller.port_number, 0);
       }},
      {.line = 1, .text = "1", .check = [](const char* t) {
         EXPECT_EQ(caller.local_mode, 0) << t;
         EXPECT_EQ(caller.comm_type, COMM_TYPE_SERIAL);
       }},
      {.line = 1, .text = "7", .check = [](const char* t) {
         // A type without a meaning of its own here is kept as it was read, and the session is
         // remote.
         EXPECT_EQ(caller.local_mode, 0) << t;
         EXPECT_EQ(caller.comm_type, 7);
       }},
      {.line = 1, .text = "telnet", .check = [](const char* t) {
         // A word gives type 0 like the digit 0, but the session stays remote. Code that needs to
         // know whether a session is local must therefore look at local_mode and not at comm_type.
         EXPECT_EQ(caller.local_mode, 0) << t;
         EXPECT_EQ(caller.comm_type, 0);
       }},
      {.line = 2, .text = "99999999999", .check = [](const char* t) { EXPECT_EQ(caller.comm_handle, INT32_MAX) << t; }},
      {.line = 2, .text = "-1", .check = [](const char* t) { EXPECT_EQ(caller.comm_handle, -1) << t; }},
      {.line = 3, .text = "38400", .check = [](const char* t) {
         EXPECT_EQ(caller.baud_rate, 38400) << t;
         EXPECT_EQ(caller.dte_rate, 38400);
       }},
      {.line = 3, .text = "fast", .check = [](const char* t) { EXPECT_EQ(caller.dte_rate, 0) << t; }},
      {.line = 6, .text = "Alexandrina Fitzwilliam-Montgomery III", .check = [](const char* t) {
         EXPECT_STREQ(caller.user_name, "Alexandrina Fitzwilliam-Montgome") << t;
       }},
      {.line = 6, .text = "", .check = [](const char* t) { EXPECT_STREQ(caller.user_name, "") << t; }},
      {.line = 8, .text = "99999", .check = [](const char* t) { EXPECT_EQ(caller.security_level, 32767) << t; }},
      {.line = 9, .text = "-5", .check = [](const char* t) { EXPECT_EQ(caller.minutes_at_start, -5) << t; }},
      {.line = 10, .text = "0", .check = [](const char* t) { EXPECT_EQ(caller.caller_ansi, 0) << t; }},
      {.line = 10, .text = "2", .check = [](const char* t) { EXPECT_EQ(caller.caller_ansi, 1) << t; }},
      {.line = 10, .text = "4", .check = [](const char* t) { EXPECT_EQ(caller.caller_ansi, 1) << t; }},
      {.line = 10, .text = "ANSI", .check = [](const char* t) { EXPECT_EQ(caller.caller_ansi, 0) << t; }},
      {.line = 11, .text = "12 node", .check = [](const char* t) { EXPECT_EQ(caller.node_number, 12) << t; }},
      {.line = 4, .text = long_board_name.c_str(), .check = [](const char* t) {
         // Prints the length of the board name on failure, not its 5,000 characters.
         EXPECT_STREQ(caller.user_name, "Jane Reader") << std::strlen(t);
         EXPECT_EQ(caller.node_number, 3);
       }},
  };
  for (const Case& c : cases) {
    // Each case changes one line of the standard file and reads it from a clean start, as for
    // DOOR.SYS above.
    ASSERT_EQ(read_door32(door32_file({{c.line, c.text}})), 0);
    c.check(c.text);
  }
}

TEST_F(Config, MalformedDoor32FilesAreReadWithoutHarm) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += char((i * 131 + 7) % 256);
  struct Case {
    const char* what;
    std::string bytes;
    uint8_t local;
    int16_t comm_type;
    // A null pointer means that the outcome is not laid down, as for the garbage bytes, and only
    // the checks before the loop's continue apply.
    const char* user;
  } cases[] = {
      {.what = "empty", .bytes = "", .local = 0, .comm_type = 0, .user = ""},
      {.what = "ends after the handle", .bytes = door32_file({}, 2), .local = 0, .comm_type = 2, .user = ""},
      {.what = "local, ends after the name", .bytes = door32_file({{1, "0"}}, 6), .local = 1, .comm_type = 0,
       .user = "Jane Reader"},
      {.what = "last line without its end", .bytes = door32_file().substr(0, door32_file().size() - 2), .local = 0,
       .comm_type = 2, .user = "Jane Reader"},
      {.what = "LF lines", .bytes = "1\n0\n2400\nB\n1\nAl Caller\n", .local = 0, .comm_type = 1,
       .user = "Al Caller"},
      {.what = "DOOR.SYS contents under the name", .bytes = drop_file(), .local = 0, .comm_type = 0,
       .user = "Y"},
      {.what = "NUL bytes", .bytes = std::string("2\0\r\n5\r\n\0\0\r\n", 11), .local = 0, .comm_type = 2,
       .user = ""},
      {.what = "Ctrl-Z first", .bytes = "\x1A" + door32_file(), .local = 0, .comm_type = 0, .user = ""},
      {.what = "garbage", .bytes = garbage, .local = 0, .comm_type = 0, .user = nullptr},
      {.what = "10,000 line ends", .bytes = std::string(10000, '\n'), .local = 0, .comm_type = 0, .user = ""},
      {.what = "a 10,000-character name", .bytes = door32_file({{6, std::string(10000, 'x')}}), .local = 0,
       .comm_type = 2, .user = "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(read_door32(c.bytes), 0);
    // The file's name decides this, whatever is in it, so it is 1 even for an empty file.
    EXPECT_EQ(caller.door32, 1);
    EXPECT_LT(std::strlen(caller.user_name), sizeof caller.user_name);
    EXPECT_EQ(caller.default_colour, 14);
    if (c.user == nullptr) continue;  // only that it was read without harm
    EXPECT_EQ(caller.local_mode, c.local);
    EXPECT_EQ(caller.port_number, 0);
    EXPECT_EQ(caller.comm_type, c.comm_type);
    EXPECT_STREQ(caller.user_name, c.user);
  }
}

TEST_F(Config, WhichDropFileIsRead) {
  // A named file replaces the search of the directory, and its last path part picks the format:
  // DOOR32.SYS in any case means the DOOR32.SYS lines, and any other name the DOOR.SYS lines.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, contents
    const char* named;                                        // the second argument, or nullptr
    int result;
    // Expected to be 1 even for a named DOOR32.SYS that is missing, so the format is settled
    // whether or not the file can be read.
    uint8_t door32;
    // Tells which file was read, since the files set up together carry different names: Bea can
    // come only from node7, because the door.sys beside it says Jane Reader.
    const char* user;
  } cases[] = {
      {.what = "DOOR.SYS in the directory", .files = {{"drop/DOOR.SYS", drop_file()}}, .named = nullptr,
       .result = 0, .door32 = 0, .user = "Jane Reader"},
      {.what = "only DOOR32.SYS in the directory", .files = {{"drop/door32.sys", door32_file({{6, "Ann"}})}},
       .named = nullptr, .result = 0, .door32 = 1, .user = "Ann"},
      {.what = "both: DOOR.SYS wins",
       .files = {{"drop/door.sys", drop_file()}, {"drop/DOOR32.SYS", door32_file({{6, "Ann"}})}},
       .named = nullptr, .result = 0, .door32 = 0, .user = "Jane Reader"},
      {.what = "neither", .files = {}, .named = nullptr, .result = 1, .door32 = 0, .user = ""},
      {.what = "named DOOR32.SYS elsewhere, the directory unused",
       .files = {{"drop/door.sys", drop_file()}, {"node7/Door32.Sys", door32_file({{6, "Bea"}})}},
       .named = "node7/door32.sys", .result = 0, .door32 = 1, .user = "Bea"},
      {.what = "named by a DOS path", .files = {{"node7/DOOR32.SYS", door32_file({{6, "Cy"}})}},
       .named = "NODE7\\DOOR32.SYS", .result = 0, .door32 = 1, .user = "Cy"},
      {.what = "named another name: DOOR.SYS lines", .files = {{"node7/node7.drp", drop_file({{10, "Di"}})}},
       .named = "node7/node7.drp", .result = 0, .door32 = 0, .user = "Di"},
      {.what = "named and missing, the directory's not tried", .files = {{"drop/DOOR.SYS", drop_file()}},
       .named = "node7/door32.sys", .result = 1, .door32 = 1, .user = ""},
      {.what = "named DOOR32.SYS.OLD is not DOOR32.SYS", .files = {{"n/DOOR32.SYS.OLD", drop_file({{10, "Ed"}})}},
       .named = "n/DOOR32.SYS.OLD", .result = 0, .door32 = 0, .user = "Ed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files of an earlier case would change which one is found, so both directories go first.
    // Removing one that is not there is no error.
    std::filesystem::remove_all(tree_.path("drop"));
    std::filesystem::remove_all(tree_.path("node7"));
    // Made even when the case puts nothing in it, so "neither" tests missing files and not a
    // missing directory.
    tree_.mkdir("drop");
    for (const auto& [path, bytes] : c.files) tree_.write(path, bytes);
    reset_door_records();
    std::snprintf(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, "DROP");
    // Named after the reset, as the directory is, so that the reset cannot undo it. Without a name
    // the search of DROP decides.
    if (c.named) name_drop_file(c.named);
    EXPECT_EQ(read_drop_file(), c.result);
    EXPECT_EQ(caller.door32, c.door32);
    EXPECT_STREQ(caller.user_name, c.user);
  }
}

}  // namespace
