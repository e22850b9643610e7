// tomehall check: a board's mistakes found before a caller meets them, each
// named by its file and line, and the exit code that sums them up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "support/run_command.h"
#include "support/sauce_bytes.h"
#include "support/temp_tree.h"

namespace {

using testing_tree::TempTree;

using testing_command::ProgramRun;

// The blank before TOMEHALL_CONSOLE parts it from the case's own setting. The setting is added
// here so that each run in these tests gets it, whatever else the case puts in the environment.
ProgramRun run_program(const std::string& dir, const std::string& arguments, const std::string& env = "") {
  return testing_command::run_program(dir, arguments, env + " TOMEHALL_CONSOLE=none");
}

// The last line gets its CR LF as well, so results can be joined end to end without two lines
// running together. The line numbers in the expected findings rest on that.
std::string crlf(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A local caller's DOOR.SYS with every field the door reads.
std::string door_sys(const std::string& port = "COM0:", const std::string& minutes = "60") {
  std::string text;
  for (int line = 1; line <= 52; ++line) {
    std::string value = "0";
    if (line == 1) value = port;
    if (line == 2 || line == 5) value = "38400";
    if (line == 10) value = "Ada Reader";
    if (line == 15) value = "50";
    if (line == 19) value = minutes;
    if (line == 20) value = "GR";
    if (line == 21) value = "24";
    text += value + "\r\n";
  }
  return text;
}

// The same with one line as given.
std::string door_sys_with(int number, const std::string& value, const std::string& port = "COM0:") {
  std::string text = door_sys(port), out;
  size_t at = 0;
  for (int line = 1; at < text.size(); ++line) {
    // The end lies past the CR LF, so a copied line keeps its ending. This needs a CR LF after the
    // last line too, which door_sys writes: without it find would return npos, the sum would wrap
    // round to 1 and the loop would not end.
    size_t end = text.find("\r\n", at) + 2;
    out += line == number ? value + "\r\n" : text.substr(at, end - at);
    at = end;
  }
  return out;
}

std::string config(const std::string& records) {
  return crlf({".", "The Lamplight BBS", "4", "3E8", "", "", "", "WELCOME", "CLOSING"}) + records;
}

const std::string ONE_RECORD = crlf({"One", "MAGS\\ONE", "Downloads: YES", "ONE.LOG 10"});

std::string toc(const std::string& articles) {
  return crlf({"BUNDLE.ZIP", "INTRO", "The One", "Notes"}) + articles;
}

// A board that checks clean: one publication with downloads and a log.
void lay_out_board(const TempTree& tree) {
  // The configuration writes MAGS\ONE with a backslash while the tree holds MAGS/ONE, so a clean
  // result also shows that the program turns DOS paths into the host's.
  tree.write("board/TOMEHALL.CFG", config(ONE_RECORD));
  tree.write("board/DOOR.SYS", door_sys());
  tree.write("board/MAGS/ONE/TOMEHALL.TOC", toc(crlf({"FIRST The first article", "SECOND The second"})));
  for (const char* name : {"FIRST", "SECOND", "INTRO", "BUNDLE.ZIP"}) tree.write(std::string("board/MAGS/ONE/") + name, "text\r\n");
  // TH-SZ.BAT goes with the key Z in PROTO.DAT below. A protocol added there without its batch
  // file would be an error on the clean board and upset the cases that expect exit code 0 or 1.
  for (const char* name : {"WELCOME", "CLOSING", "PROTO", "TH-SZ.BAT"}) tree.write(std::string("board/") + name, "text\r\n");
  tree.write("board/PROTO.DAT", "Z  ZMODEM\r\n");
}

// Gathers the paths of files and directories at any depth. It compares names, not contents: a new
// or vanished entry changes the set, a file rewritten in place does not.
std::set<std::string> files_below(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) names.insert(entry.path().string());
  return names;
}

TEST(Check, ACleanBoardChecksCleanAndNothingIsWritten) {
  TempTree tree;
  lay_out_board(tree);
  // Taken after the board is laid out and before the program runs, so a difference at the end
  // comes from the run itself.
  std::set<std::string> before = files_below(tree.path("board"));
  ProgramRun run = run_program(tree.path("board"), "check TOMEHALL.CFG");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("TOMEHALL.CFG: 0 errors, 0 warnings\n"), std::string::npos) << run.output;
  // The values the door takes are shown, the password is not.
  EXPECT_NE(run.output.find("DOOR.SYS:10: note: caller: 'Ada Reader'"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("DOOR.SYS:14: note: password: "), std::string::npos) << run.output;
  EXPECT_EQ(files_below(tree.path("board")), before);
}

// The board's paths are read from the current folder. Checked from another,
// files are not found, and a last note says where to run the check; a file
// missing on a board checked in its own folder, or a board whose paths are
// found, gets none.
TEST(Check, ABoardCheckedFromAnotherFolderIsToldWhereToRunIt) {
  // The fixed part of the note. What follows it on the line is the command to type, which depends
  // on the arguments and so stands in each case's told.
  const std::string HINT =
      "note: paths are read from the current folder, as the door reads them from the folder the board starts it "
      "in; to check them from the configuration's folder: ";
  struct Case {
    const char* what;
    const char* from;  // in the tree
    const char* arguments;
    bool first_missing;  // MAGS/ONE/FIRST taken away
    std::string told;    // the note's line, "" for none
  };
  // The second case's told ends in a blank, short of the line's end: the drop file has to follow
  // as an argument, but how its path is written there is left open. The last case shows that a
  // missing configuration alone does not bring the note.
  for (const Case& c :
       {Case{.what = "from above", .from = "", .arguments = "check board/TOMEHALL.CFG", .first_missing = false,
             .told = "board/TOMEHALL.CFG: " + HINT + "cd board && tomehall check TOMEHALL.CFG\n"},
        Case{.what = "from above, a drop file named", .from = "", .arguments = "check 'board/TOMEHALL.CFG' board/DOOR.SYS",
             .first_missing = false, .told = "board/TOMEHALL.CFG: " + HINT + "cd board && tomehall check TOMEHALL.CFG "},
        Case{.what = "in its folder, a file missing", .from = "board", .arguments = "check ./TOMEHALL.CFG",
             .first_missing = true, .told = ""},
        Case{.what = "in its folder", .from = "board", .arguments = "check TOMEHALL.CFG", .first_missing = false,
             .told = ""},
        Case{.what = "no such configuration", .from = "", .arguments = "check board/NOWHERE.CFG", .first_missing = false,
             .told = ""}}) {
    TempTree tree;
    lay_out_board(tree);
    if (c.first_missing) std::filesystem::remove(tree.path("board/MAGS/ONE/FIRST"));
    ProgramRun run = run_program(tree.path(c.from), c.arguments);
    size_t at = run.output.find(HINT);
    // With nothing to be told, the note's absence is the whole test. The exit code is left alone,
    // since these cases range from a clean board to a missing configuration.
    if (c.told.empty()) {
      EXPECT_EQ(at, std::string::npos) << c.what << ": " << run.output;
      continue;
    }
    EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.output;
    // The position is used as an index from here on, so a missing note ends the test at once, and
    // with it the cases still to come.
    ASSERT_NE(at, std::string::npos) << c.what << ": " << run.output;
    // Widens the match to its whole line. The search backwards finds the newline that ends the
    // line before; if the note is on the first line it finds none, and npos + 1 wraps to 0, the
    // start of the output. end is the first character after the note's own newline.
    size_t line = run.output.rfind('\n', at) + 1, end = run.output.find('\n', at) + 1;
    EXPECT_EQ(run.output.substr(line, c.told.size()), c.told) << c.what;
    EXPECT_EQ(run.output.find(HINT, at + 1), std::string::npos) << c.what << ": said once";
    // What is left after the note has to begin with the configuration's name and, by the count
    // below, hold a single newline. Together they make the note the last line but one, with the
    // sum after it.
    EXPECT_EQ(run.output.substr(end).find("board/TOMEHALL.CFG: "), 0u) << c.what << ": before the sum alone";
    EXPECT_EQ(std::count(run.output.begin() + long(end), run.output.end(), '\n'), 1) << c.what;
  }
}

// One mistake each on the clean board: the finding that names it and the
// exit code (1 warnings only, 2 errors).
struct BrokenBoard {
  // Also becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as GoogleTest demands.
  const char* name;
  // Runs on a board already laid out. Cases whose mistake lies in the arguments or the environment
  // still give an empty lambda, because calling a std::function that holds nothing throws.
  std::function<void(const TempTree&)> spoil;
  const char* arguments = "check TOMEHALL.CFG";
  const char* env = "";
  // The code for the whole run, not for the one finding. proto_line_too_long looks for a warning
  // yet expects 2, and caller_name_with_escapes looks for a note and expects 0.
  int exit_code;
  // Looked for as a part of the output. Where it ends in a newline the line's end is fixed too;
  // where it does not, the rest of the line may change without failing the case.
  const char* finding;
};

void put(const TempTree& tree, const std::string& file, const std::string& bytes) { tree.write("board/" + file, bytes); }
void delete_file(const TempTree& tree, const std::string& file) { std::filesystem::remove(tree.path("board/" + file)); }
// A directory where the board has a file.
void make_directory(const TempTree& tree, const std::string& file) {
  // The file has to go first: a directory cannot be made under a name that is taken.
  delete_file(tree, file);
  tree.mkdir("board/" + file);
}

const BrokenBoard BROKEN_BOARDS[] = {
    {.name = "configuration_missing", .spoil = [](const TempTree& t) { delete_file(t, "TOMEHALL.CFG"); }, .exit_code = 2,
     .finding = "TOMEHALL.CFG: error: Could Not Read TOMEHALL.CFG (file not found)\n"},
    {.name = "drop_file_missing", .spoil = [](const TempTree& t) { delete_file(t, "DOOR.SYS"); }, .exit_code = 2,
     .finding = "DOOR.SYS:1: error: Could Not Read DOOR.SYS: .\\DOOR.SYS (file not found)\n"},
    {.name = "named_drop_file_missing", .spoil = [](const TempTree&) {}, .arguments = "check TOMEHALL.CFG NODE7/DOOR32.SYS",
     .exit_code = 2, .finding = "NODE7/DOOR32.SYS: error: Could Not Read DOOR32.SYS: NODE7/DOOR32.SYS (path not found)\n"},
    {.name = "drop_file_ends_early", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys().substr(0, 60)); },
     .exit_code = 1, .finding = ": warning: the file ends after line"},
    {.name = "local_colour_word", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(41, "purple")); },
     .exit_code = 1,
     .finding = "DOOR.SYS:41: warning: the local colour 'purple' is not a number from 0 to 255: the local screen's text "
                "attribute is 14\n"},
    {.name = "local_colour_beyond", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(41, "300")); },
     .exit_code = 1,
     .finding = "DOOR.SYS:41: warning: the local colour '300' is not a number from 0 to 255: the local screen's text "
                "attribute is 44\n"},
    {.name = "local_colour_negative", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(41, "-5")); },
     .exit_code = 1,
     .finding = "DOOR.SYS:41: warning: the local colour '-5' is not a number from 0 to 255: the local screen's text "
                "attribute is 251\n"},
    {.name = "security_level_beyond", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(15, "99999")); },
     .exit_code = 1,
     .finding = "DOOR.SYS:15: warning: the security level '99999' is not a number from 0 to 32767: the door takes it as "
                "32767\n"},
    {.name = "security_level_negative", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(15, "-5")); },
     .exit_code = 1,
     .finding = "DOOR.SYS:15: warning: the security level '-5' is not a number from 0 to 32767: the door takes it as -5\n"},
    {.name = "door32_security_level_beyond",
     .spoil = [](const TempTree& t) {
       delete_file(t, "DOOR.SYS");
       put(t, "DOOR32.SYS", crlf({"0", "0", "38400", "Board", "1", "Ada Reader", "Ada", "40000", "60", "1", "1"}));
     },
     .exit_code = 1,
     .finding = "DOOR32.SYS:8: warning: the security level '40000' is not a number from 0 to 32767: the door takes it "
                "as 32767\n"},
    {.name = "connection_rate_zero", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(2, "0", "COM1:")); },
     .exit_code = 1, .finding = "DOOR.SYS:2: warning: a connection rate of 0: "},
    {.name = "caller_name_with_escapes",
     .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys_with(10, "Ada \x1b[2JReader")); }, .exit_code = 0,
     .finding = "DOOR.SYS:10: note: caller: 'Ada ^[[2JReader'\n"},
    {.name = "no_minutes_left", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys("COM0:", "0")); },
     .exit_code = 2, .finding = "DOOR.SYS:19: error: 0 minutes left: the door ends at once with the time expired\n"},
    {.name = "port_beyond_com4", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys("COM7:")); },
     .exit_code = 2,
     .finding = "DOOR.SYS:1: error: Cannot Open Communications Port! line 1 of DOOR.SYS names COM7; the door drives COM1 to COM4\n"},
    {.name = "remote_port_without_a_line", .spoil = [](const TempTree& t) { put(t, "DOOR.SYS", door_sys("COM2:")); },
     .exit_code = 2, .finding = "DOOR.SYS:1: error: Cannot Open Communications Port! COM2 has no line: TOMEHALL_COM2 names it\n"},
    {.name = "line_setting_refused", .spoil = [](const TempTree&) {}, .env = "TOMEHALL_COM1=tcp-listen:nowhere",
     .exit_code = 2, .finding = "TOMEHALL_COM1: error: line setting 'tcp-listen:nowhere': expected tcp-listen:HOST:PORT\n"},
    {.name = "record_directory_missing", .spoil = [](const TempTree&) {}, .env = "TOMEHALL_RECORD=casts",
     .exit_code = 1,
     .finding = "TOMEHALL_RECORD: warning: TOMEHALL_RECORD=casts is no directory the door can write in; sessions are not "
                "recorded\n"},
    {.name = "door32_handle_negative",
     .spoil = [](const TempTree& t) {
       delete_file(t, "DOOR.SYS");
       put(t, "DOOR32.SYS", crlf({"2", "-1", "38400", "Board", "1", "Ada Reader", "Ada", "50", "60", "1", "1"}));
     },
     .exit_code = 2,
     .finding = "DOOR32.SYS:2: error: Cannot Open Communications Port! line 2 of DOOR32.SYS gives handle -1: not a descriptor\n"},
    {.name = "door32_handle_no_socket",
     .spoil = [](const TempTree& t) {
       // Descriptor 0 is the program's standard input, so the number is valid and the refusal
       // comes from what it is open on. The case needs the program to be started with something
       // other than a socket there.
       delete_file(t, "DOOR.SYS");
       put(t, "DOOR32.SYS", crlf({"2", "0", "38400", "Board", "1", "Ada Reader", "Ada", "50", "60", "1", "1"}));
     },
     .exit_code = 2, .finding = "line 2 of DOOR32.SYS gives handle 0: descriptor 0 is no socket\n"},
    {.name = "welcome_missing", .spoil = [](const TempTree& t) { delete_file(t, "WELCOME"); }, .exit_code = 1,
     .finding = "TOMEHALL.CFG:8: warning: the welcome screen WELCOME is not there: callers see none\n"},
    {.name = "publication_file_missing", .spoil = [](const TempTree& t) { put(t, "TOMEHALL.CFG", config("@PUBS.LST\r\n")); },
     .exit_code = 2, .finding = "PUBS.LST: error: cannot open the publication file that line 10 names\n"},
    {.name = "no_publications", .spoil = [](const TempTree& t) { put(t, "TOMEHALL.CFG", config("")); }, .exit_code = 2,
     .finding = "TOMEHALL.CFG:10: error: no publications defined (the configuration file ends before line 10)\n"},
    {.name = "first_record_cut_short",
     .spoil = [](const TempTree& t) { put(t, "TOMEHALL.CFG", config("One\r\nMAGS\\ONE\r\n")); },
     .exit_code = 2,
     .finding = "TOMEHALL.CFG:10: error: the file ends inside the first publication record: callers get an empty menu "
                "they can only quit\n"},
    {.name = "record_cut_short",
     .spoil = [](const TempTree& t) { put(t, "TOMEHALL.CFG", config(ONE_RECORD + "Two\r\nMAGS\\TWO\r\n")); },
     .exit_code = 1, .finding = "TOMEHALL.CFG:14: warning: the file ends inside a publication record, which is dropped\n"},
    {.name = "toc_missing", .spoil = [](const TempTree& t) { delete_file(t, "MAGS/ONE/TOMEHALL.TOC"); }, .exit_code = 2,
     .finding = "TOMEHALL.CFG:11: error: Unable to open MAGS\\ONE\\TOMEHALL.TOC (file not found): callers are sent back\n"},
    {.name = "article_missing", .spoil = [](const TempTree& t) { delete_file(t, "MAGS/ONE/SECOND"); }, .exit_code = 2,
     .finding = "MAGS/ONE/TOMEHALL.TOC:6: error: the article MAGS\\ONE\\SECOND is not there: callers get an empty page\n"},
    {.name = "article_is_a_fifo",
     .spoil = [](const TempTree& t) {
       // mkfifo fails if the name exists, so the article goes first. Opening a FIFO for reading
       // waits until a writer comes, and none does here: a check that opened the article in the
       // ordinary way would hang instead of reporting it.
       delete_file(t, "MAGS/ONE/SECOND");
       mkfifo(t.path("board/MAGS/ONE/SECOND").c_str(), 0600);
     },
     .exit_code = 2,
     .finding = "MAGS/ONE/TOMEHALL.TOC:6: error: the article MAGS\\ONE\\SECOND cannot be read (it is a FIFO, not a file)\n"},
    {.name = "article_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "MAGS/ONE/SECOND"); },
     .exit_code = 2,
     .finding = "MAGS/ONE/TOMEHALL.TOC:6: error: the article MAGS\\ONE\\SECOND cannot be read (it is a directory, not a file)\n"},
    {.name = "welcome_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "WELCOME"); }, .exit_code = 2,
     .finding = "TOMEHALL.CFG:8: error: the welcome screen WELCOME cannot be read (it is a directory, not a file)\n"},
    {.name = "toc_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "MAGS/ONE/TOMEHALL.TOC"); },
     .exit_code = 2,
     .finding = "TOMEHALL.CFG:11: error: Unable to open MAGS\\ONE\\TOMEHALL.TOC (it is a directory, not a file): callers "
                "are sent back\n"},
    {.name = "download_file_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "MAGS/ONE/BUNDLE.ZIP"); },
     .exit_code = 2,
     .finding = "MAGS/ONE/TOMEHALL.TOC:1: error: the download file MAGS\\ONE\\BUNDLE.ZIP cannot be read (it is a "
                "directory, not a file)\n"},
    {.name = "proto_dat_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "PROTO.DAT"); }, .exit_code = 2,
     .finding = "PROTO.DAT: error: cannot be opened (it is a directory, not a file)"},
    {.name = "drop_file_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "DOOR.SYS"); }, .exit_code = 2,
     .finding = "DOOR.SYS:1: error: Could Not Read DOOR.SYS: .\\DOOR.SYS (it is a directory, not a file)\n"},
    {.name = "configuration_is_a_directory", .spoil = [](const TempTree& t) { make_directory(t, "TOMEHALL.CFG"); },
     .exit_code = 2, .finding = "TOMEHALL.CFG: error: Could Not Read TOMEHALL.CFG (it is a directory, not a file)\n"},
    {.name = "intro_missing", .spoil = [](const TempTree& t) { delete_file(t, "MAGS/ONE/INTRO"); }, .exit_code = 1,
     .finding = "MAGS/ONE/TOMEHALL.TOC:2: warning: the intro screen MAGS\\ONE\\INTRO is not there: callers see none\n"},
    {.name = "line_cut",
     .spoil = [](const TempTree& t) {
       put(t, "MAGS/ONE/TOMEHALL.TOC", crlf({"BUNDLE.ZIP", "INTRO", "The One " + std::string(90, 'x'), "Notes", "FIRST A"}));
     },
     .exit_code = 1, .finding = "MAGS/ONE/TOMEHALL.TOC:3: warning: the line is longer than its field and is cut\n"},
    {.name = "title_cut",
     .spoil = [](const TempTree& t) { put(t, "MAGS/ONE/TOMEHALL.TOC", toc("FIRST " + std::string(70, 't') + "\r\n")); },
     .exit_code = 1, .finding = "MAGS/ONE/TOMEHALL.TOC:5: warning: the title is cut to 59 characters\n"},
    {.name = "articles_past_the_hundredth",
     .spoil = [](const TempTree& t) {
       std::string lines = "* a comment line\r\n";
       // The same existing file is named each time, so no missing article adds an error and the
       // exit code stays 1.
       for (int i = 0; i < 101; ++i) lines += "FIRST Again\r\n";
       put(t, "MAGS/ONE/TOMEHALL.TOC", toc(lines));
     },
     .exit_code = 1, .finding = "MAGS/ONE/TOMEHALL.TOC:106: warning: articles after the hundredth are not offered\n"},
    {.name = "download_file_missing", .spoil = [](const TempTree& t) { delete_file(t, "MAGS/ONE/BUNDLE.ZIP"); }, .exit_code = 2,
     .finding = "MAGS/ONE/TOMEHALL.TOC:1: error: the download file MAGS\\ONE\\BUNDLE.ZIP is not there"},
    {.name = "proto_dat_missing", .spoil = [](const TempTree& t) { delete_file(t, "PROTO.DAT"); }, .exit_code = 2,
     .finding = "PROTO.DAT: error: cannot be opened (file not found)"},
    {.name = "batch_file_missing", .spoil = [](const TempTree& t) { put(t, "PROTO.DAT", "Z  ZMODEM\r\nX  XMODEM\r\n"); },
     .exit_code = 2, .finding = "PROTO.DAT:2: error: TH-SX.BAT is not there"},
    {.name = "key_offered_twice", .spoil = [](const TempTree& t) { put(t, "PROTO.DAT", "Z  ZMODEM\r\nZ  again\r\n"); },
     .exit_code = 1, .finding = "PROTO.DAT:2: warning: 'Z' is offered on line 1 already: this one is never chosen\n"},
    {.name = "key_names_no_file", .spoil = [](const TempTree& t) { put(t, "PROTO.DAT", "Z  ZMODEM\r\n\\  back\r\n"); },
     .exit_code = 2, .finding = "PROTO.DAT:2: error: '\\' cannot name a batch file"},
    {.name = "proto_line_too_long",
     .spoil = [](const TempTree& t) { put(t, "PROTO.DAT", "Z  " + std::string(76, 'z') + "Q and the rest\r\n"); },
     .exit_code = 2, .finding = "PROTO.DAT:1: warning: the line is longer than 78 characters: its rest offers 'Q' as a protocol\n"},
    {.name = "protocol_screen_missing", .spoil = [](const TempTree& t) { delete_file(t, "PROTO"); }, .exit_code = 1,
     .finding = "PROTO: warning: the protocol screen PROTO is not there: callers see no list\n"},
    {.name = "art_wider_than_the_screen",
     .spoil = [](const TempTree& t) { put(t, "MAGS/ONE/FIRST", sauce_bytes::with_sauce("art\r\n", {.width = 132})); },
     .exit_code = 1,
     .finding = "MAGS/ONE/TOMEHALL.TOC:5: warning: MAGS\\ONE\\FIRST: its SAUCE record claims a width of 132 columns: "
                "callers see it wrapped at 80\n"},
    {.name = "art_of_another_size",
     .spoil = [](const TempTree& t) { put(t, "MAGS/ONE/FIRST", sauce_bytes::with_sauce("art\r\n", {.file_size = 900})); },
     .exit_code = 1,
     .finding = "MAGS/ONE/TOMEHALL.TOC:5: warning: MAGS\\ONE\\FIRST: its SAUCE record claims 900 bytes of text, the "
                "file has 5\n"},
    {.name = "activity_log_folder_missing",
     .spoil = [](const TempTree& t) {
       put(t, "TOMEHALL.CFG", config(crlf({"One", "MAGS\\ONE", "Downloads: YES", "LOGS\\ONE.LOG 10"})));
     },
     .exit_code = 1, .finding = "TOMEHALL.CFG:13: warning: the activity log LOGS\\ONE.LOG cannot be written: path not found\n"},
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of BrokenBoard.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BrokenBoard& b, std::ostream* out) { *out << b.name; }

class CheckFinds : public ::testing::TestWithParam<BrokenBoard> {};

TEST_P(CheckFinds, TheMistakeWithItsFileAndLine) {
  const BrokenBoard& b = GetParam();
  TempTree tree;
  lay_out_board(tree);
  // Comes after the layout and before the run: most cases delete or overwrite a file that
  // lay_out_board has just written. Each case has a tree of its own, so no mistake carries over to
  // the next.
  b.spoil(tree);
  ProgramRun run = run_program(tree.path("board"), b.arguments, b.env);
  EXPECT_EQ(run.exit_code, b.exit_code) << run.output << run.errors;
  // Said once, on standard output, and nothing beside it on standard error.
  size_t at = run.output.find(b.finding);
  EXPECT_NE(at, std::string::npos) << run.output << run.errors;
  // A missing finding does not stop the test, so that the checks below still report. The guard is
  // needed because npos + 1 wraps to 0 and would start the second search from the beginning.
  if (at != std::string::npos) {
    EXPECT_EQ(run.output.find(b.finding, at + 1), std::string::npos) << run.output;
  }
  EXPECT_EQ(run.errors, "");
  // No raw escape byte may reach the sysop's screen. The case caller_name_with_escapes puts one in
  // the caller's name, and it has to come out as the two characters ^[.
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
}

// The name function makes a case addressable by its mistake, as in
// BrokenBoards/CheckFinds.TheMistakeWithItsFileAndLine/toc_missing, where the default would be its
// index in the table.
INSTANTIATE_TEST_SUITE_P(BrokenBoards, CheckFinds, ::testing::ValuesIn(BROKEN_BOARDS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Check, ArtNamesItsSauceRecordInNotes) {
  TempTree tree;
  lay_out_board(tree);
  tree.write("board/MAGS/ONE/FIRST",
             sauce_bytes::with_sauce("art\r\n", {.title = "Lamplight", .author = "Ada", .group = "Hall Artists",
                                                  .flags = 1, .comments = {"first comment", "\x1b[2J second"}}));
  ProgramRun run = run_program(tree.path("board"), "check TOMEHALL.CFG");
  EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
  const std::string at = "MAGS/ONE/TOMEHALL.TOC:5: note: MAGS\\ONE\\FIRST: SAUCE ";
  // Each comment line of the record gets a note of its own, and the escape byte in the second one
  // is shown as ^[. Notes leave the exit code at 0.
  for (const std::string& want :
       {at + "\"Lamplight\" by Ada of Hall Artists, 19920704, ANSi 80x25, iCE colours, font IBM VGA\n",
        at + "comment: first comment\n", at + "comment: ^[[2J second\n"})
    EXPECT_NE(run.output.find(want), std::string::npos) << want << run.output;
}

// The door refuses at start what the check reports, in the same words.
TEST(Check, TheDoorRefusesADoor32HandleThatIsNoSocketAsTheCheckSays) {
  TempTree tree;
  lay_out_board(tree);
  delete_file(tree, "DOOR.SYS");
  put(tree, "DOOR32.SYS", crlf({"2", "0", "38400", "Board", "1", "Ada Reader", "Ada", "50", "60", "1", "1"}));
  // Kept in one string for both runs, so the door and the check cannot drift apart in wording
  // without failing here.
  const std::string words = "line 2 of DOOR32.SYS gives handle 0: descriptor 0 is no socket";
  // Without the word check the same program runs as the door. It ends with 1, not the check's 2
  // for errors, and puts its message on standard error behind its own name, where the check writes
  // to standard output.
  ProgramRun door = run_program(tree.path("board"), "TOMEHALL.CFG");
  EXPECT_EQ(door.exit_code, 1);
  EXPECT_NE(door.errors.find("tomehall: Cannot Open Communications Port! " + words + "\n"), std::string::npos)
      << door.errors;
  ProgramRun check = run_program(tree.path("board"), "check TOMEHALL.CFG");
  EXPECT_NE(check.output.find(words), std::string::npos) << check.output;
}

}  // namespace
