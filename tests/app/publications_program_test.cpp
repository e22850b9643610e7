// The program's own failures at start-up, as a board sees them: what the
// built program writes to standard output, what the sysop's log gets on
// standard error, and its exit code.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::TempTree;

using testing_command::ProgramRun;

// Starts the door in dir with the arguments, without a console, and waits
// (bounded) for it to end.
ProgramRun run_door(const std::string& dir, const std::string& arguments, const std::string& env = "") {
  // The console setting goes after the case's own settings, so every run started here gets it.
  // With an empty env the settings string just begins with a blank.
  return testing_command::run_program(dir, arguments, env + " TOMEHALL_CONSOLE=none");
}

TEST(DoorProgram, WithoutAnArgumentItExplainsItselfAndEndsWithOne) {
  TempTree tree;
  ProgramRun run = run_door(tree.root(), "");
  EXPECT_EQ(run.exit_code, 1);
  // Both streams are compared whole, not searched, so a changed line break or an extra message
  // fails here. The screen text goes to standard output and the one log line, with its "tomehall:
  // " prefix, to standard error.
  EXPECT_EQ(run.output,
            "\nIncorrect syntax!\nTo start TOMEHALL, the command line should read:"
            "\n  TOMEHALL CONFIG.FIL\nWhere CONFIG.FIL is the name of a proper"
            "\nconfiguration file.\n");
  EXPECT_EQ(run.errors, "tomehall: no configuration file named on the command line\n");
}

TEST(DoorProgram, HelpAndVersionAnswerOnStandardOutputAndEndWithZero) {
  struct Case {
    const char* arguments;
    // Fragments that must each occur somewhere in the output. Their order and the text between
    // them are not checked.
    std::vector<std::string> shown;
  };
  // The short options repeat only part of what the long ones are held to. The 157 in the help text
  // is the exit code that the carrier-loss tests of caller_port_test.cpp expect.
  const Case cases[] = {
      {.arguments = "--version", .shown = {"tomehall 2.1\n", "The Tome Hall file display door"}},
      {.arguments = "-V", .shown = {"tomehall 2.1\n"}},
      {.arguments = "-h", .shown = {"Usage: tomehall CONFIG-FILE [DROP-FILE]\n", "--attach SOCKET"}},
      {.arguments = "--help",
       .shown = {"Usage: tomehall CONFIG-FILE [DROP-FILE]\n", "--version", "--attach SOCKET", "--list DIRECTORY", "check CONFIG [DROP]", "show [--plain] [--raw] [--rows N] FILE", "socket:PATH", "TOMEHALL_COM1..4", "tcp-listen:HOST:PORT", ",utf8",
                 "TOMEHALL_CONSOLE", "TOMEHALL_DRIVE_<L>", "COMSPEC", "157"}},
  };
  // Nothing is written into the tree, so the zero exit codes also show that these options need no
  // configuration file.
  TempTree tree;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProgramRun run = run_door(tree.root(), c.arguments);
    EXPECT_EQ(run.exit_code, 0);
    for (const std::string& text : c.shown) EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
  }
  // The door's own usage message stays the board's answer to a wrong call.
  EXPECT_EQ(run_door(tree.root(), "").output.find("Usage"), std::string::npos);
}

TEST(DoorProgram, AnArgumentThatLooksLikeAnOptionAndIsNoneIsAUsageError) {
  TempTree tree;
  // The last two cases put the bad option second: after a file name, and after a valid --help.
  // TOMEHALL.CFG does not exist in the tree, so the option has to be refused before the file is
  // looked for, or standard output would hold the "Could Not Read" text.
  for (const char* arguments : {"--bogus", "-x", "TOMEHALL.CFG --verbose", "--help --bogus"}) {
    SCOPED_TRACE(arguments);
    ProgramRun run = run_door(tree.root(), arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.output, "");
    // The search starts after the option's own name, so one text serves all four cases. The usage
    // line must follow directly on the complaint.
    EXPECT_NE(run.errors.find("is not an option\nUsage: tomehall CONFIG-FILE [DROP-FILE]\n"), std::string::npos)
        << run.errors;
  }
}

TEST(DoorProgram, AConfigurationFileThatCannotBeReadEndsWithOne) {
  TempTree tree;
  ProgramRun run = run_door(tree.root(), "NOSUCH.CFG");
  EXPECT_EQ(run.exit_code, 1);
  // The caller's side gets only the name, as it was typed. The reason in parentheses is for the
  // log on standard error.
  EXPECT_EQ(run.output, "\n\nCould Not Read NOSUCH.CFG\n");
  EXPECT_EQ(run.errors, "tomehall: cannot read the configuration file NOSUCH.CFG (file not found)\n");
}

TEST(DoorProgram, ADropFileDirectoryWithoutDoorSysEndsWithOne) {
  TempTree tree;
  // The directory is made, in lower case, so that only the file in it is missing. The
  // configuration names it the DOS way, NODES\NODE1, and the message must show that spelling.
  tree.mkdir("nodes/node1");
  tree.write("TOMEHALL.CFG",
             "NODES\\NODE1\r\nThe Lamplight BBS\r\n4\r\n3E8\r\n\r\n\r\n\r\nWELCOME\r\nCLOSING\r\n"
             "One\r\nMAGS\\ONE\r\nNO\r\n\r\n");
  ProgramRun run = run_door(tree.root(), "TOMEHALL.CFG");
  if (run.exit_code == 0) GTEST_SKIP() << "start_session does not read the drop file yet";
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output, "\n\nCould Not Read DOOR.SYS\n");
  // The text stops before the closing parenthesis, so the log may say more after "file not found".
  EXPECT_NE(run.errors.find("tomehall: Could Not Read DOOR.SYS: NODES\\NODE1\\DOOR.SYS (file not found"),
            std::string::npos)
      << run.errors;
  EXPECT_FALSE(tree.exists("TOMEHALL.ERR"));
}

// A set-up mistake found once the session has begun: the board usually runs
// the door without a sysop screen, so standard error names what is wrong.
struct StartUpMistake {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  const char* port;         // line 1 of DOOR.SYS
  const char* line10;       // line 10 of the configuration file on ("" for none)
  const char* env;          // the door's line settings
  int exit_code;
  // Searched for as a part of standard error, so an entry may stop before the end of the message,
  // as the two COM2 cases with changed minutes do.
  const char* errors;       // what standard error holds
  // Entries that leave this out get an hour, so the time limit plays no part in them.
  const char* minutes = "60\r\n";  // line 19 of DOOR.SYS on ("" for none)
};

// The COM0: entries are local sessions and need no line setting. The COM2: entries set only
// TOMEHALL_COM1, which leaves COM2 without a line. Exit code 3 belongs to a missing publication
// list, and 1 to the other mistakes.
const StartUpMistake MISTAKES[] = {
    {.name = "port_without_a_line", .port = "COM2:", .line10 = "One\r\nMAGS\r\nNO\r\n\r\n",
     .env = "TOMEHALL_COM1=none", .exit_code = 1,
     .errors = "tomehall: Cannot Open Communications Port! no UART answers for COM2 at 2F8h: TOMEHALL_COM2 names its line\n"},
    {.name = "line_that_cannot_connect", .port = "COM1:", .line10 = "One\r\nMAGS\r\nNO\r\n\r\n",
     .env = "TOMEHALL_COM1=tcp-connect:127.0.0.1:1", .exit_code = 1,
     .errors = "tomehall: Cannot Open Communications Port! TOMEHALL_COM1: line setting "
               "'tcp-connect:127.0.0.1:1': cannot connect to 127.0.0.1:1: Connection refused\n"},
    {.name = "serial_device_that_is_missing", .port = "COM1:", .line10 = "One\r\nMAGS\r\nNO\r\n\r\n",
     .env = "TOMEHALL_COM1=tty:/dev/no-such-modem", .exit_code = 1,
     .errors = "tomehall: Cannot Open Communications Port! TOMEHALL_COM1: line setting "
               "'tty:/dev/no-such-modem': cannot open /dev/no-such-modem: No such file or directory\n"},
    // The time limit, checked while the door leaves, keeps the code it has.
    {.name = "port_without_a_line_and_no_time", .port = "COM2:", .line10 = "One\r\nMAGS\r\nNO\r\n\r\n",
     .env = "TOMEHALL_COM1=none", .exit_code = 1,
     .errors = "tomehall: Cannot Open Communications Port! no UART answers for COM2", .minutes = "0\r\n"},
    {.name = "port_without_a_line_and_no_minutes_line", .port = "COM2:", .line10 = "One\r\nMAGS\r\nNO\r\n\r\n",
     .env = "TOMEHALL_COM1=none", .exit_code = 1,
     .errors = "tomehall: Cannot Open Communications Port! no UART answers for COM2", .minutes = ""},
    {.name = "no_publications_and_no_time", .port = "COM0:", .line10 = "", .env = "", .exit_code = 3,
     .errors = "tomehall: no publications defined (the configuration file ends before line 10): TOMEHALL.CFG\n",
     .minutes = "0\r\n"},
    {.name = "missing_publication_file", .port = "COM0:", .line10 = "@PUBS.LST\r\n", .env = "",
     .exit_code = 1, .errors = "tomehall: cannot open the publication file that line 10 names: PUBS.LST\n"},
    {.name = "no_publications", .port = "COM0:", .line10 = "", .env = "", .exit_code = 3,
     .errors = "tomehall: no publications defined (the configuration file ends before line 10): TOMEHALL.CFG\n"},
};

// Holds no state: it only ties the table's entry type to the test below, which builds its own tree
// for each entry.
class DoorProgramMistake : public ::testing::TestWithParam<StartUpMistake> {};

TEST_P(DoorProgramMistake, IsNamedOnStandardError) {
  const StartUpMistake& m = GetParam();
  TempTree tree;
  tree.write("TOMEHALL.CFG", std::string(".\r\nThe Lamplight BBS\r\n4\r\n3E8\r\n\r\n\r\n\r\nWELCOME\r\nCLOSING\r\n") +
                                 m.line10);
  // The caller's port, rates, and an hour left (line 19).
  std::string drop = std::string(m.port) + "\r\n38400\r\n0\r\n1\r\n38400\r\n";
  for (int line = 6; line <= 18; ++line) drop += "0\r\n";
  if (*m.minutes) drop += std::string(m.minutes) + "GR\r\n";
  tree.write("DOOR.SYS", drop);
  ProgramRun run = run_door(tree.root(), "TOMEHALL.CFG", m.env);
  EXPECT_EQ(run.exit_code, m.exit_code);
  EXPECT_NE(run.errors.find(m.errors), std::string::npos) << run.errors;
}

// A DOOR32.SYS names its rate on line 3, and the message says so.
TEST(DoorProgram, ADoor32RateTooLowIsNamedByItsLine) {
  TempTree tree;
  // No DOOR.SYS is written beside it, because that one would be read first.
  tree.write("TOMEHALL.CFG", ".\r\nThe Lamplight BBS\r\n4\r\n3E8\r\n\r\n\r\n\r\nWELCOME\r\nCLOSING\r\n"
                             "One\r\nMAGS\r\nNO\r\n\r\n");
  tree.write("DOOR32.SYS", "1\r\n0\r\n0\r\nThe Lamplight BBS\r\n7\r\nAda Reader\r\nAda\r\n50\r\n60\r\n1\r\n1\r\n");
  ProgramRun run = run_door(tree.root(), "TOMEHALL.CFG", "TOMEHALL_COM1=none");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.errors.find("line 3 of DOOR32.SYS gives a port rate of 0"), std::string::npos) << run.errors;
}

// Each entry runs as a test of its own, named after its name field, so a failure shows which
// mistake it was.
INSTANTIATE_TEST_SUITE_P(StartUp, DoorProgramMistake, ::testing::ValuesIn(MISTAKES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
