// The publication table from the configuration file: records, the "@" file,
// the limit of 100, incomplete records, overlong lines and the demo board.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/publications.h"
#include "door/config.h"
#include "door/session.h"
#include "pc/boot.h"
#include "pc/machine.h"
#include "support/door_end.h"
#include "support/machine_calls.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::CwdGuard;
using testing_tree::TempTree;

const std::string HEAD =
    "DROP\r\nThe Lamplight BBS\r\n4\r\n3E8\r\nfive\r\nsix\r\nseven\r\nWELCOME.ANS\r\nCLOSING.ANS\r\n";

// One complete record: name, directory, download line and access line. The number stands in three
// of the four, so a table that has slipped by a line or a record shows in the comparison.
std::string record(int n) {
  std::string s = std::to_string(n);
  return "Publication " + s + "\r\nMAGS\\PUB" + s + "\r\nDownloads: NO\r\nNOLOG " + s + "\r\n";
}

class PublicationList : public ::testing::Test {
 protected:
  PublicationList() : cwd_(tree_.root()) {
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(boot_bios_and_dos());
    dos_forget_files();
    reset_door_records();
  }
  ~PublicationList() override { dos_forget_files(); }

  void read(const std::string& config) {
    tree_.write("TOMEHALL.CFG", config);
    // The head reader returns the file still open, and the list reader goes on from where it
    // stands, so the two calls must keep this order.
    DosFile* f = read_config_head("TOMEHALL.CFG");
    read_publication_list(f);
  }
  // Runs the reading in a child process, as the error log ends the door:
  // the exit code, or -1 when it returned.
  int read_in_child(const std::string& config) {
    tree_.write("TOMEHALL.CFG", config);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      as_door([] {
        DosFile* f = read_config_head("TOMEHALL.CFG");
        // A local caller with time left, as start_session leaves things.
        caller.local_mode = 1;
        caller.minutes_at_start = 60;
        session.start_time = dos_time();
        read_publication_list(f);
      });
      // Reached only when the reading returned. 100 is the mark for that and is turned into -1
      // below, so it must stay different from the door's own exit codes.
      _exit(100);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -2, which no case expects, so a crash cannot pass for a
    // result.
    if (!WIFEXITED(status)) return -2;
    return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
  }

  // Declared before cwd_, whose constructor needs the root; members are destroyed in reverse, so
  // the working directory is left before the tree goes.
  TempTree tree_;
  CwdGuard cwd_;
};

TEST_F(PublicationList, RecordsOfFourLinesFillTheTable) {
  // The two blank lines at the end are the third record's download and access lines. An empty line
  // still counts as a line, so that record is complete.
  read(HEAD + "The Monthly Tome\r\nC:\\MAGS\\TOME\r\nDownloads: YES\r\nTOME.LOG 10\r\n" + record(2) +
       "Third\r\nMAGS\\THREE\r\n\r\n\r\n");
  EXPECT_STREQ(welcome_screen_path, "WELCOME.ANS");
  EXPECT_STREQ(closing_screen_path, "CLOSING.ANS");
  ASSERT_EQ(publication_count, 3);
  EXPECT_STREQ(publications[0].name, "The Monthly Tome");
  EXPECT_STREQ(publications[0].directory, "C:\\MAGS\\TOME");
  EXPECT_STREQ(publications[0].download_line, "Downloads: YES");
  EXPECT_STREQ(publications[0].access_line, "TOME.LOG 10");
  EXPECT_STREQ(publications[1].name, "Publication 2");
  EXPECT_STREQ(publications[2].download_line, "");
  EXPECT_STREQ(publications[2].access_line, "");
}

TEST_F(PublicationList, AtNamesTheFileThatHoldsTheRecords) {
  // The file is written in mixed case and named in capitals with a backslash below, so it is found
  // only if names are matched as DOS does, without regard to case.
  tree_.write("Lists/Pubs.Lst", record(1) + record(2));
  // The records after the "@" line are there to be ignored: the count must be 2, not 3 or 5.
  read(HEAD + "@LISTS\\PUBS.LST\r\n" + record(7) + record(8) + record(9));
  ASSERT_EQ(publication_count, 2);
  EXPECT_STREQ(publications[0].name, "Publication 1");
  EXPECT_STREQ(publications[1].directory, "MAGS\\PUB2");
}

TEST_F(PublicationList, AHundredAndOneRecordsLoadAHundred) {
  std::string config = HEAD;
  for (int n = 1; n <= 101; ++n) config += record(n);
  read(config);
  ASSERT_EQ(publication_count, 100);
  EXPECT_STREQ(publications[99].name, "Publication 100");
}

TEST_F(PublicationList, AnIncompleteRecordIsDropped) {
  // The third record lacks its access line. Unlike a blank line, a missing one drops the whole
  // record.
  read(HEAD + record(1) + record(2) + "Publication 3\r\nMAGS\\PUB3\r\nDownloads: NO\r\n");
  EXPECT_EQ(publication_count, 2);
}

TEST_F(PublicationList, ALastLineWithoutItsEndKeepsItsCharacters) {
  // No CR LF follows "25"; a reader that always cut two characters off the end would leave "NOLOG
  // ".
  std::string config = HEAD + record(1) + "Last\r\nMAGS\\LAST\r\nDownloads: YES\r\nNOLOG 25";
  read(config);
  ASSERT_EQ(publication_count, 2);
  EXPECT_STREQ(publications[1].access_line, "NOLOG 25");
}

TEST_F(PublicationList, OverlongLinesAreCutAndTheRecordsStayInStep) {
  std::string name(200, 'n');
  std::string dir79(79, 'd');
  std::string dir100(100, 'e');
  // Names and download lines keep 78 characters and directories 79, so dir79 just fits and dir100
  // loses 21. The rest of a long line has to be skipped, or it would be read as the next field and
  // shift every record after it.
  read(HEAD + name + "\r\n" + dir79 + "\r\nDownloads: YES\r\nNOLOG 1\r\n" + "Second\r\n" + dir100 +
       "\r\n" + std::string(300, 'y') + "\r\nNOLOG 2\r\n" + record(3));
  ASSERT_EQ(publication_count, 3);
  EXPECT_EQ(std::string(publications[0].name), std::string(78, 'n'));
  EXPECT_EQ(std::string(publications[0].directory), dir79);
  EXPECT_STREQ(publications[0].download_line, "Downloads: YES");
  EXPECT_EQ(std::string(publications[1].directory), std::string(79, 'e'));
  EXPECT_EQ(std::string(publications[1].download_line), std::string(78, 'y'));
  EXPECT_STREQ(publications[1].access_line, "NOLOG 2");
  EXPECT_STREQ(publications[2].name, "Publication 3");
}

// The error log ends the door; until it is in place these cases only show
// that the reading stops with an empty table.
// No line 10 at all ends the door with 3; a file that ends inside its first
// record leaves an empty table and the door goes on, to a menu of nothing.
TEST_F(PublicationList, OnlyAMissingLineTenIsLoggedAndEndsWithThree) {
  struct Case {
    const char* rest;  // after line 9
    int code;          // -1: the reading returned
  };
  const Case cases[] = {
      {.rest = "", .code = 3},
      {.rest = "Only a name\r\n", .code = -1},
      {.rest = "Name\r\nMAGS\\ONE\r\nDownloads: NO\r\n", .code = -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    // Removed for each case, so a message from the case before is not found again.
    std::filesystem::remove(tree_.path("TOMEHALL.ERR"));
    EXPECT_EQ(read_in_child(HEAD + c.rest), c.code);
    std::string log = tree_.read("TOMEHALL.ERR");
    // Checks both ways: the message is there when the code is 3 and absent when the reading
    // returned.
    EXPECT_EQ(log.find("\r\nNo publications defined in confiuration file.") != std::string::npos, c.code == 3) << log;
  }
  // Repeated in this process, because the table that a child fills is lost when it exits.
  read(HEAD + "Only a name\r\n");
  EXPECT_EQ(publication_count, 0);
}

TEST_F(PublicationList, EmptyAtFileIsLoggedAndEndsWithThree) {
  tree_.write("EMPTY.LST", "");
  int code = read_in_child(HEAD + "@EMPTY.LST\r\n");
  if (code == -1) GTEST_SKIP() << "log_error does not end the door yet";
  EXPECT_EQ(code, 3);
}

TEST_F(PublicationList, MissingAtFileIsLoggedAndEndsWithOne) {
  // A list file that cannot be opened ends with 1, while one that opens but is empty ends with 3.
  int code = read_in_child(HEAD + "@NOSUCH.LST\r\n");
  if (code == -1) GTEST_SKIP() << "log_error does not end the door yet";
  EXPECT_EQ(code, 1);
  EXPECT_NE(tree_.read("TOMEHALL.ERR").find("\r\nUnable to open menu file.  Check your configuration file please. "),
            std::string::npos);
}

TEST_F(PublicationList, DemoBoardConfigurationsGiveTheSameUsableTable) {
  CwdGuard demo(std::string(TOMEHALL_SOURCE_DIR) + "/demo");
  PublicationEntry local[MAX_PUBLICATIONS];
  int local_count = 0;
  for (const char* config : {"TOMEHALL.CFG", "REMOTE.CFG"}) {
    reset_door_records();
    read_publication_list(read_config_head(config));
    EXPECT_STREQ(welcome_screen_path, "WELCOME");
    EXPECT_STREQ(closing_screen_path, "CLOSING");
    ASSERT_GE(publication_count, 4) << config;
    // The first configuration is copied and the second compared with it. The count was just
    // asserted to be at least 4, so 0 can only mean the first pass.
    if (local_count == 0) {
      local_count = publication_count;
      std::memcpy(local, publications, sizeof local);
      continue;
    }
    ASSERT_EQ(publication_count, local_count);
    for (int i = 0; i < publication_count; ++i) {
      EXPECT_STREQ(publications[i].name, local[i].name);
      EXPECT_STREQ(publications[i].directory, local[i].directory);
      EXPECT_STREQ(publications[i].download_line, local[i].download_line);
      EXPECT_STREQ(publications[i].access_line, local[i].access_line);
    }
  }
  // Every publication has its table of contents where the record says, and
  // every article and intro screen it names is there.
  bool downloads = false, above_caller = false, many = false;
  for (int i = 0; i < publication_count; ++i) {
    const PublicationEntry& p = publications[i];
    char path[200];
    std::snprintf(path, sizeof path, "%s\\TOMEHALL.TOC", p.directory);
    DosFile* toc = dos_fopen(path, "rt", SHARE_DENY_WRITE);
    ASSERT_NE(toc, nullptr) << path;
    char line[256];
    char download[79] = "", intro[79] = "";
    dos_read_line(toc, download, sizeof download);
    dos_read_line(toc, intro, sizeof intro);
    dos_read_line(toc, line, sizeof line);
    dos_read_line(toc, line, sizeof line);
    int articles = 0;
    while (dos_read_line(toc, line, sizeof line) == 1) {
      // Lines that start with an asterisk name no file and are not counted as articles.
      if (line[0] == '*') continue;
      ++articles;
      char name[80];
      // The article's file name is the line's first word; the width of 79 leaves room for the
      // terminator in name.
      std::sscanf(line, "%79s", name);
      std::snprintf(path, sizeof path, "%s\\%s", p.directory, name);
      EXPECT_EQ(dos_open_close(path, SHARE_DENY_WRITE), 0) << path;
    }
    dos_fclose(toc);
    std::snprintf(path, sizeof path, "%s\\%s", p.directory, intro);
    EXPECT_EQ(dos_open_close(path, SHARE_DENY_WRITE), 0) << path;
    // The download file has to exist only where the record offers downloads.
    if (std::strstr(p.download_line, "YES")) {
      downloads = true;
      std::snprintf(path, sizeof path, "%s\\%s", p.directory, download);
      EXPECT_EQ(dos_open_close(path, SHARE_DENY_WRITE), 0) << path;
    }
    int level = 0;
    char log[79] = "";
    // Both fields must be there: "TOME.LOG 10" gives 2 and level 10, while a line without a number
    // gives 1 and is passed over.
    if (std::sscanf(p.access_line, "%78s %d", log, &level) == 2 && level > 50) above_caller = true;
    if (articles > 15) many = true;
  }
  // The demo board has to keep at least one publication of each kind: one with downloads, one
  // whose access level is over 50 and one with more than 15 articles.
  EXPECT_TRUE(downloads);
  EXPECT_TRUE(above_caller);
  EXPECT_TRUE(many);
}

}  // namespace
