// --help and --version. The door itself takes one argument, the
// configuration file; without it the door writes its own usage message.
#include "command_line.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "app/publications.h"
#include "check.h"
#include "host/line/line_setting.h"
#include "show.h"

namespace {

// One entry of the help: a name and what it means. A text of several lines
// has them separated by '\n'; they are indented under the first.
// A text made at the time (one that names a list kept elsewhere) is one line
// that write_entries wraps.
struct HelpEntry {
  const char* name;
  const char* text;
  // When set, this is used and text is ignored. It is a function pointer because the tables are
  // constexpr, so a text that needs another module's list can only be built when the help is
  // printed. An entry without it needs a non-null text.
  std::string (*made)() = nullptr;
};

// Names start two columns in, so a name of 20 characters or more reaches this column and its text
// starts on the next line.
constexpr int TEXT_COLUMN = 22;
// Comes to 56 columns. Only made texts are wrapped to it; the line breaks in the fixed texts are
// placed by hand and have to respect it themselves.
constexpr int TEXT_WIDTH = 78 - TEXT_COLUMN;

// The line kinds from the parser's own table.
std::string line_settings_text() {
  // The '\n' before "Unset" survives wrapping as a forced break, so the default starts a line of
  // its own.
  return "the caller's line behind each serial port: " + host::line_kind_list(true, "none") +
         "; \",telnet\" after any of them speaks telnet; \",detect\" asks the caller's terminal for UTF-8 "
         "or code page 437 and its size, \",utf8\" serves UTF-8, \",cp437\" (or neither) code page 437.\n"
         "Unset: COM1 is stdio, or DOOR32.SYS's handle";
}

// Breaks each line of text at spaces to fit TEXT_WIDTH columns.
std::string wrapped(const std::string& text) {
  // The result grows as one string, and line_start is the offset in it where the current output
  // line begins, so out.size() - line_start is the width used so far.
  std::string out;
  size_t line_start = 0;
  // Each pass takes one word, which ends at the next space or newline or at the end of the text.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find_first_of(" \n", at);
    if (end == std::string::npos) end = text.size();
    bool first = out.size() == line_start;
    // The 1 is the space that would go before the word. With 50 columns used, a word of 5 makes 56
    // and stays, while one of 6 makes 57 and moves down. The first word on a line skips this test,
    // so a word longer than the width stands whole on its own line instead of being split.
    if (!first && out.size() - line_start + 1 + (end - at) > size_t(TEXT_WIDTH)) {
      out += '\n';
      line_start = out.size();
      first = true;
    }
    if (!first) out += ' ';
    out.append(text, at, end - at);
    if (end < text.size() && text[end] == '\n') {
      out += '\n';
      line_start = out.size();
    }
    // Steps over the separator. After the last word this is one past the size, which ends the
    // loop.
    at = end + 1;
  }
  return out;
}

// Printed as broken here, without wrapping. A new command also has to be added to USAGE and to the
// names that answer_program_option lets through; nothing ties the three together.
constexpr HelpEntry OPTIONS[] = {
    {.name = "check CONFIG [DROP]",
     .text = "read the board's files as the door reads them and\n"
             "report each finding as FILE:LINE: error or warning;\n"
             "exit 0 clean, 1 warnings, 2 errors"},
    {.name = "show [--plain] [--raw] [--rows N] FILE",
     .text = "show an article or ANSI art on this terminal as an\n"
             "ANSI caller sees it (--plain: a caller without ANSI),\n"
             "a page at a time; into a pipe the same in UTF-8 and\n"
             "colours, unpaused (for less -R); --raw: the door's bytes"},
    {.name = "--attach SOCKET",
     .text = "show the sysop's screen of the door serving SOCKET on\n"
             "this terminal, with its keys; Ctrl-] leaves again"},
    {.name = "--list DIRECTORY",
     .text = "list the running doors whose console sockets are in\n"
             "DIRECTORY, with each node's number and caller"},
    {.name = "web NODES_DIR",
     .text = "serve the nodes of DIRECTORY's console sockets to a\n"
             "browser: the node list, each node's screen (with its\n"
             "keys when the page takes them) and the caller page;\n"
             "--listen HOST:PORT (127.0.0.1:8080), --token-file FILE\n"
             "(else a token is made, the address printed with it),\n"
             "--allow-host NAME, --tls-cert FILE --tls-key FILE\n"
             "(needed off the loopback, unless --insecure)"},
    {.name = "serve SERVE.CONF",
     .text = "the door server: listen for callers as SERVE.CONF\n"
             "says and start the door on a node of its own for\n"
             "each (check SERVE.CONF reads the file)"},
    {.name = "node [OPTIONS] CONFIG",
     .text = "a board's launcher for the connection on standard\n"
             "input and output: take the first free node (--nodes\n"
             "DIR, nodes beside CONFIG; --node-count N, 4), write\n"
             "its drop file (--drop door32|door; --bbs, --name,\n"
             "--alias, --security, --minutes, --ascii) and become\n"
             "the door there (--charset detect|utf8|cp437)"},
    {.name = "-h, --help", .text = "show this help and end"},
    {.name = "-V, --version", .text = "show the name and the version and end"},
};

constexpr HelpEntry ENVIRONMENT[] = {
    {.name = "TOMEHALL_COM1..4", .text = nullptr, .made = line_settings_text},
    {.name = "TOMEHALL_CONSOLE",
     .text = "the sysop's screen: tty, tty:DEVICE, socket:PATH (for\n"
             "--attach) or none. Unset: tty when there is a terminal\n"
             "that is not the caller's line, else none"},
    {.name = "TOMEHALL_DRIVE_<L>",
     .text = "the host directory of DOS drive L. Unset: C: is /,\n"
             "other drives do not exist"},
    {.name = "TOMEHALL_TRACE",
     .text = "a file for a trace (0600) of what the door read at\n"
             "start and of the line's traffic, up to\n"
             "TOMEHALL_TRACE_LIMIT bytes (K, M; 4M when unset)"},
    {.name = "TOMEHALL_RECORD",
     .text = "a directory where each remote session is recorded\n"
             "as node-N-DATE-TIME-RANDOM.cast (asciicast v2, 0600)"},
    {.name = "COMSPEC",
     .text = "runs the protocol batch files TH-S?.BAT and the\n"
             "sysop's shell (F5). Unset: /bin/sh; the shell then\n"
             "also tries SHELL"},
};

// Prints the heading, then each name with its text lined up at TEXT_COLUMN, where continuation
// lines start too.
void write_entries(const char* heading, const HelpEntry* entries, size_t count) {
  std::printf("\n%s\n", heading);
  for (size_t i = 0; i < count; ++i) {
    // The count printf returns serves as the current column, which holds while names are plain
    // ASCII. "  --attach SOCKET" gives 17, so 5 spaces of padding follow.
    int written = std::printf("  %s", entries[i].name);
    if (written >= TEXT_COLUMN) {
      std::printf("\n");
      written = 0;
    }
    // Kept in a named string because line points into its buffer until the loop below ends.
    std::string made = entries[i].made ? wrapped(entries[i].made()) : "";
    const char* line = entries[i].made ? made.c_str() : entries[i].text;
    for (;;) {
      const char* end = std::strchr(line, '\n');
      int length = end ? int(end - line) : int(std::strlen(line));
      // The empty string padded to a computed width produces the indent, and the precision stops
      // the output at the newline without copying the line. Once written is 0, the indent is the
      // full 22 columns.
      std::printf("%*s%.*s\n", TEXT_COLUMN - written, "", length, line);
      if (!end) break;
      line = end + 1;
      written = 0;
    }
  }
}

// Goes to standard output with the help and to standard error after a mistaken option. It ends in
// a newline, so neither place adds one.
constexpr const char* USAGE =
    "Usage: tomehall CONFIG-FILE [DROP-FILE]\n"
    "       tomehall --attach SOCKET | --list DIRECTORY\n"
    "       tomehall check CONFIG-FILE [DROP-FILE] | show [--plain] [--raw] [--rows N] FILE\n"
    "       tomehall web NODES_DIR [--listen HOST:PORT] [--token-file FILE]\n"
    "                    [--allow-host NAME]... [--tls-cert FILE --tls-key FILE]\n"
    "                    [--insecure]\n"
    "       tomehall serve SERVE.CONF\n"
    "       tomehall node [--nodes DIR] [--node-count N] [--drop door32|door] [...] CONFIG-FILE\n"
    "       tomehall --help | --version\n";

bool is_option(const char* argument, const char* short_name, const char* long_name) {
  return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

void write_help() {
  std::fputs(USAGE, stdout);
  // Unlike USAGE, which goes through fputs, this text is itself a printf format: a percent sign
  // added here would have to be doubled.
  std::printf(
      "\n"
      "The Tome Hall file display door. The board starts it for one caller with\n"
      "the door's configuration file and may name the caller's drop file\n"
      "(DOOR.SYS or DOOR32.SYS); else the door reads DOOR.SYS, or failing that\n"
      "DOOR32.SYS, from the directory that the configuration's first line names.\n"
      "Its own PROTO.DAT, PROTO and TH-S?.BAT are in the current directory.\n");
  write_entries("Options:", OPTIONS, std::size(OPTIONS));
  write_entries("Environment:", ENVIRONMENT, std::size(ENVIRONMENT));
  // These are the exit codes of the door itself; check has its own meaning for 1 and 2, given in
  // its entry above.
  std::printf(
      "\n"
      "Exit codes: 0 the caller left (or the time ran out, or the sysop sent the\n"
      "caller back), 1 the door could not start or open the port, 3 no\n"
      "publication is defined, 157 the carrier was lost.\n"
      "\n"
      "See tomehall(1) for the files and their formats.\n");
}

}  // namespace

int answer_program_option(int argc, char** argv) {
  // Without arguments argv[1] is the null end of the array and must not reach strcmp.
  if (argc < 2) return -1;
  const char* first = argv[1];
  // Version and help count only as the sole argument. "--help" followed by anything else falls
  // through to the loop below and is refused there as not an option.
  if (argc == 2 && is_option(first, "-V", "--version")) {
    std::printf("tomehall %s\nThe Tome Hall file display door\n", door_version);
    return 0;
  }
  if (argc == 2 && is_option(first, "-h", "--help")) {
    write_help();
    return 0;
  }
  // These two have to leave before the loop, which would refuse them for their leading dash.
  if (std::strcmp(first, "--attach") == 0 || std::strcmp(first, "--list") == 0) return -1;
  // The sysop's tools read their own options.
  if (std::strcmp(first, "check") == 0 || std::strcmp(first, "show") == 0 || std::strcmp(first, "web") == 0 ||
      std::strcmp(first, "serve") == 0 || std::strcmp(first, "node") == 0)
    return -1;
  // A configuration file is never named with a leading dash ("-" alone is
  // no option either); anything else that looks like an option is a mistake.
  for (int i = 1; i < argc; ++i) {
    // An empty argument fails the first test, so its second character is not read. All arguments
    // are looked at, so a dashed word after the configuration file is refused as well.
    if (argv[i][0] != '-' || argv[i][1] == '\0') continue;
    std::fprintf(stderr, "tomehall: %s is not an option\n%s", argv[i], USAGE);
    return 1;
  }
  return -1;
}

// Just check and show are run here. For web, serve and node this returns -1, the same as for a
// configuration file, so the caller has to tell those apart itself. A configuration file called
// "check" can still be reached as "./check".
int answer_tool_command(int argc, char** argv) {
  if (argc < 2) return -1;
  if (std::strcmp(argv[1], "check") == 0) return check_command(argc, argv);
  if (std::strcmp(argv[1], "show") == 0) return show_command(argc, argv);
  return -1;
}
