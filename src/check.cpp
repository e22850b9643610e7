// tomehall check: reads a board's files as the door reads them, on every path
// a caller can take, through the door's own readers inside the machine, and
// reports what a caller would meet. Writes nothing.
#include "check.h"
#include "companion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/article.h"
#include "app/download.h"
#include "app/masked_input.h"
#include "app/publications.h"
#include "app/toc.h"
#include "door/caller_port.h"
#include "door/config.h"
#include "door/sauce.h"
#include "door/textfile.h"
#include "host/console/console_setting.h"
#include "host/line/line.h"
#include "host/line/line_record.h"
#include "host/settings.h"
#include "host/text/cp437.h"
#include "door/caller_record.h"
#include "hw/cruntime.h"
#include "host/os/report.h"
#include "pc/boot.h"
#include "pc/devices/serial_devices.h"
#include "pc/dos/dos.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"

namespace {

struct Tally {
  int errors = 0;
  int warnings = 0;
  bool file_not_found = false;  // an error or warning said a file or path was not found
};
Tally tally;

// A DOS path as the sysop finds it on the host: the file the door would
// open, relative to the current directory when it is below it.
std::string shown_path(const char* dos_path) {
  std::string host;
  // A path that cannot be mapped is still shown, as the DOS path with its backslashes turned
  // round, so a report has a file name even when the name itself is the trouble.
  if (pc::dos::map_path(dos_path, true, host) != 0) {
    host = dos_path;
    for (char& c : host)
      if (c == '\\') c = '/';
    return host;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) {
    // The closing slash keeps a sibling directory from matching: under /srv/bbs,
    // /srv/bbs/PROTO.DAT is shown as PROTO.DAT, while /srv/bbs2/PROTO.DAT stays whole.
    std::string prefix = std::string(cwd) + "/";
    if (host.rfind(prefix, 0) == 0) return host.substr(prefix.size());
  }
  return host;
}

// Text of the board's files (a caller's name, a board's, a title) in code
// page 437, as the sysop's terminal shows it: its glyphs in UTF-8, a control
// character as ^ and its letter, as --list shows a node's answer.
std::string visible(const char* text) { return host::visible_text(text, std::string::npos); }

// One line in the compiler's form: FILE:LINE: KIND: TEXT (no LINE when 0).
// Whatever a name or path holds, no control character reaches the terminal.
void vreport(const char* kind, const std::string& file, long line, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(size_t(std::max(length, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  bool not_found = text.find("not found") != std::string::npos || text.find(" is not there") != std::string::npos;
  if (std::strcmp(kind, "note") != 0 && not_found) tally.file_not_found = true;
  std::string finding = line > 0 ? file + ":" + std::to_string(line) + ": " : file + ": ";
  finding += std::string(kind) + ": " + text;
  for (char c : finding) {
    uint8_t b = uint8_t(c);
    if (b < 0x20 || b == 0x7F) {
      std::putchar('^');
      std::putchar(b == 0x7F ? '?' : b + 0x40);
    } else {
      std::putchar(c);
    }
  }
  std::putchar('\n');
}

// The attribute has the compiler check the values against the format, which it cannot do once they
// travel to vreport as a va_list. One error is enough to make the exit code 2.
[[gnu::format(printf, 3, 4)]] void error(const std::string& file, long line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport("error", file, line, format, args);
  va_end(args);
  ++tally.errors;
}

[[gnu::format(printf, 3, 4)]] void warning(const std::string& file, long line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport("warning", file, line, format, args);
  va_end(args);
  ++tally.warnings;
}

// Leaves tally alone, so a run that prints nothing but notes still exits with 0.
[[gnu::format(printf, 3, 4)]] void note(const std::string& file, long line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vreport("note", file, line, format, args);
  va_end(args);
}

// What the door's opens found in place of a regular file, by host path; the
// finding that names the file says so, and nothing goes to standard error.
std::map<std::string, host::FileKind> refused;

void note_refusal(const std::string& host_path, host::FileKind kind) { refused[host_path] = kind; }

// Why a DOS path could not be opened: what is there instead of a file, or
// the DOS error.
std::string cause(const char* dos_path, int dos_error) {
  std::string host;
  if (pc::dos::map_path(dos_path, false, host) == 0)
    if (auto found = refused.find(host); found != refused.end())
      return std::string("it is ") + host::file_kind_name(found->second) + ", not a file";
  return dos_error_text(dos_error);
}

// Opens the file for real, since a file that exists may still refuse to open. On false, callers
// read dos_errno for the reason, so no other DOS call may come between.
bool readable(const char* path) {
  DosFile* f = dos_fopen(path, "rb", SHARE_DENY_NONE);
  if (f == nullptr) return false;
  dos_fclose(f);
  return true;
}

// The SAUCE record of a shown file, as notes; warnings where it claims what
// a caller will not see.
void check_sauce(DosFile* f, const char* path, const std::string& file, long line) {
  SauceRecord sauce;
  read_sauce(f, &sauce);
  if (!sauce.found) return;
  auto visible = [](const char* text) { return host::visible_text(text, 64); };
  std::string about = "\"" + visible(sauce.title) + "\"";
  if (sauce.author[0] != '\0') about += " by " + visible(sauce.author);
  if (sauce.group[0] != '\0') about += " of " + visible(sauce.group);
  if (sauce.date[0] != '\0') about += ", " + visible(sauce.date);
  about += std::string(", ") + sauce_type_name(sauce);
  if (sauce_width(sauce) > 0) about += " " + std::to_string(sauce_width(sauce)) + "x" + std::to_string(sauce_lines(sauce));
  if (sauce_ice_colours(sauce)) about += ", iCE colours";
  if (sauce.font[0] != '\0') about += ", font " + visible(sauce.font);
  note(file, line, "%s: SAUCE %s", path, about.c_str());
  for (int i = 0; i < sauce.comment_lines; ++i) {
    char comment[SAUCE_COMMENT_SIZE + 1];
    if (read_sauce_comment(f, sauce, i, comment)) note(file, line, "%s: SAUCE comment: %s", path, visible(comment).c_str());
  }
  if (sauce.comment_lines > 0 && sauce.comment_offset < 0)
    warning(file, line, "%s: its SAUCE record claims %d comment lines, but no comment block is there", path,
            sauce.comment_lines);
  if (sauce_width(sauce) > 80)
    warning(file, line, "%s: its SAUCE record claims a width of %d columns: callers see it wrapped at 80", path,
            sauce_width(sauce));
  if (long(sauce.file_size) != sauce.text_size)
    warning(file, line, "%s: its SAUCE record claims %lu bytes of text, the file has %ld", path,
            static_cast<unsigned long>(sauce.file_size), sauce.text_size);
}

// A file the door shows (welcome, closing, intro, article, PROTO), as
// open_display_file and display_article take it. `missing_is_error`: a
// caller who asks for it gets an empty page.
void check_display_file(const char* path, const char* what, const std::string& file, long line,
                        bool missing_is_error) {
  if (!file_exists(path)) {
    if (missing_is_error) {
      error(file, line, "%s %s is not there: callers get an empty page", what, path);
    } else {
      warning(file, line, "%s %s is not there: callers see none", what, path);
    }
    return;
  }
  char variant[DOS_PATH_MAX];
  const char* chosen = path;
  if (colour_variant_name(path, variant, sizeof variant) && file_exists(variant)) {
    if (!readable(variant)) {
      error(file, line, "%s %s: its colour variant %s cannot be read (%s)", what, path, variant,
            cause(variant, dos_errno).c_str());
    }
    chosen = variant;
  }
  DosFile* f = dos_fopen(path, "rb", SHARE_DENY_NONE);
  if (f == nullptr) {
    error(file, line, "%s %s cannot be read (%s)", what, path, cause(path, dos_errno).c_str());
    return;
  }
  bool plain_art = read_colour_art_marker(f);
  check_sauce(f, path, file, line);
  dos_fclose(f);
  bool variant_art = plain_art;
  if (chosen != path && (f = dos_fopen(chosen, "rb", SHARE_DENY_NONE)) != nullptr) {
    variant_art = read_colour_art_marker(f);
    check_sauce(f, chosen, file, line);
    dos_fclose(f);
  }
  if (plain_art) note(file, line, "%s %s is colour art: callers without ANSI are asked first", what, path);
  if (chosen != path)
    note(file, line, "%s %s: ANSI callers see %s%s", what, path, chosen, variant_art ? ", colour art" : "");
}

// Whether the door could append to a log there, found without writing.
void check_log(const char* path, const char* what, const std::string& file, long line) {
  std::string host;
  // Here the result of map_path is itself the DOS error code, so it goes straight to
  // dos_error_text and dos_errno is not consulted.
  int mapped = pc::dos::map_path(path, true, host);
  if (mapped != 0) {
    warning(file, line, "%s %s cannot be written: %s", what, path, dos_error_text(mapped));
    return;
  }
  struct stat st;
  // An existing log must be a regular file with write permission. When stat fails for whatever
  // reason, the test moves on to the folder the log would be created in.
  if (::stat(host.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      warning(file, line, "%s %s is not a regular file", what, path);
    } else if (::access(host.c_str(), W_OK) != 0) {
      warning(file, line, "%s %s cannot be appended to (access denied)", what, path);
    }
    return;
  }
  size_t slash = host.rfind('/');
  // The folder is what stands before the last slash, with two special cases: /srv/bbs/a.log gives
  // /srv/bbs, /a.log gives / rather than an empty name, and a.log gives the current directory.
  // Creating a file there takes both write and search permission, hence the two access flags
  // below.
  std::string folder = slash == 0 ? "/" : slash == std::string::npos ? "." : host.substr(0, slash);
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    warning(file, line, "%s %s cannot be created (access denied)", what, path);
}

// ---- The configuration head, the settings and the drop file ----------------

// The settings as the door reads them; a refused line setting leaves its
// port without a line.
host::Settings settings;

// The directory of the session recordings, as the door finds it at start.
void check_record_directory(const std::string& dir) {
  std::string why;
  if (!host::record_directory_usable(dir, &why)) {
    warning("TOMEHALL_RECORD", 0, "%s", why.c_str());
  } else {
    note("TOMEHALL_RECORD", 0, "each remote session is recorded in %s", dir.c_str());
  }
}

// Fills the global settings that check_command hands to pc::boot, so it has to run before the
// boot. A refused setting counts as an error but does not stop the run.
void check_settings() {
  std::vector<host::SettingRefusal> refused;
  host::read_settings_all(&settings, &refused);
  // A refused console setting is passed over, because this run replaces the console setting with
  // "none" below whatever it said.
  for (const host::SettingRefusal& r : refused)
    if (r.name != "TOMEHALL_CONSOLE") error(r.name, 0, "%s", r.why.c_str());
  for (int number = 1; number <= 4; ++number) {
    // The array counts from 0 and the ports from 1: COM1's line is settings.com[0].
    const auto& line = settings.com[size_t(number - 1)];
    if (line) note("TOMEHALL_COM" + std::to_string(number), 0, "COM%d's line is %s", number, line->text.c_str());
  }
  // Taken before the last call of this function overwrites settings.console; read later, the note
  // would no longer show the sysop's own choice.
  const std::string& console = settings.console.text;
  note("TOMEHALL_CONSOLE", 0, "the sysop's screen: %s", console.empty() ? "chosen at start (unset)" : console.c_str());
  if (settings.trace)
    note("TOMEHALL_TRACE", 0, "a trace goes to %s, up to %zu bytes", settings.trace->path.c_str(),
         settings.trace->limit_bytes);
  if (settings.record) check_record_directory(settings.record->directory);
  // The door's readers run in the machine without a screen.
  std::string unused;
  host::parse_console_setting("none", false, &settings.console, &unused);
}

// Set by check_drop_file and read by check_publications, which compares security levels only if
// the caller's level really came from a drop file.
bool drop_file_read = false;

// The drop file's lines as the board wrote them, up to the last the door reads.
std::vector<std::string> drop_lines() {
  std::vector<std::string> lines;
  DosFile* f = dos_fopen(drop_file.path, "rt", SHARE_DENY_NONE);
  if (f == nullptr) return lines;
  char line[256];
  while (int(lines.size()) < drop_file.lines_read && dos_read_line(f, line, sizeof line) == 1) lines.push_back(line);
  dos_fclose(f);
  return lines;
}

// Whether the line is a decimal number from low to high, as the board means it.
bool number_within(const std::string& line, long low, long high) {
  const char* text = line.c_str();
  while (*text == ' ' || *text == '\t') ++text;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' && v >= low && v <= high;
}

// The drop file's numbers that the door takes as they come, and what a value
// outside their range does to the session.
void check_drop_numbers(const std::string& file) {
  struct Range {
    int line;
    const char* what;
    long low, high;
    const char* effect;
  };
  char colour_effect[80];
  std::snprintf(colour_effect, sizeof colour_effect, "the local screen's text attribute is %d",
                int(uint8_t(caller.default_colour)));
  char level_effect[80];
  std::snprintf(level_effect, sizeof level_effect, "the door takes it as %d", int(caller.security_level));
  const Range door_sys[] = {
      {.line = 15, .what = "security level", .low = 0, .high = 32767, .effect = level_effect},
      {.line = 41, .what = "local colour", .low = 0, .high = 255, .effect = colour_effect},
  };
  const Range door32_sys[] = {
      {.line = 8, .what = "security level", .low = 0, .high = 32767, .effect = level_effect},
  };
  std::vector<std::string> lines = drop_lines();
  for (const Range& r : caller.door32 ? std::span<const Range>(door32_sys) : std::span<const Range>(door_sys)) {
    if (r.line > int(lines.size()) || number_within(lines[size_t(r.line - 1)], r.low, r.high)) continue;
    warning(file, r.line, "the %s '%s' is not a number from %ld to %ld: %s", r.what,
            visible(lines[size_t(r.line - 1)].c_str()).c_str(), r.low, r.high, r.effect);
  }
  int rate_line = caller.door32 ? 3 : 2;
  bool remote = caller.door32 ? caller.comm_type != 0 : !caller.local_mode;
  if (remote && rate_line <= int(lines.size()) && caller.baud_rate == 0)
    warning(file, rate_line, "a connection rate of 0: the status line shows it and the transfer programs are told it");
}

void check_drop_file(const std::string& config) {
  bool found = read_drop_file() == 0;
  drop_file_read = found;
  const char* kind = caller.door32 ? "DOOR32.SYS" : "DOOR.SYS";
  if (!found) {
    std::string where = drop_file.path[0] ? shown_path(drop_file.path) : config;
    error(where, drop_file.named ? 0 : 1, "Could Not Read %s: %s (%s)", kind,
          drop_file.path[0] ? drop_file.path : "the name is too long", cause(drop_file.path, drop_file.error).c_str());
    return;
  }
  std::string file = shown_path(drop_file.path);
  note(file, 0, "the drop file, read as %s", kind);
  int last = caller.door32 ? DOOR32_LAST_FIELD_LINE : DOOR_SYS_LAST_FIELD_LINE;
  if (drop_file.lines_read < last)
    warning(file, drop_file.lines_read + 1, "the file ends after line %d: the fields from here on keep their start values",
            drop_file.lines_read);
  auto shown = [&](int line, const char* what, const char* format, auto... values) {
    if (line > drop_file.lines_read) return;
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    note(file, line, "%s: %s", what, text);
  };
  const char* ansi = caller.caller_ansi ? "ANSI" : "no ANSI";
  if (caller.door32) {
    shown(1, "comm type", "%d (%s)", int(caller.comm_type),
          caller.comm_type == 0 ? "local" : caller.comm_type == COMM_TYPE_SERIAL ? "serial" : "telnet");
    shown(2, "comm handle", "%ld", long(caller.comm_handle));
    shown(3, "rate", "%u", unsigned(caller.baud_rate));
    shown(6, "caller", "'%s'", visible(caller.user_name).c_str());
    shown(8, "security level", "%d", int(caller.security_level));
    shown(9, "minutes left", "%d", int(caller.minutes_at_start));
    shown(10, "emulation", "%s", ansi);
    shown(11, "node", "%d", int(caller.node_number));
  } else {
    if (caller.local_mode) {
      shown(1, "port", "%s", "local (COM0)");
    } else {
      shown(1, "port", "COM%d", caller.port_number + 1);
    }
    shown(2, "connection rate", "%u", unsigned(caller.baud_rate));
    shown(4, "node", "%d", int(caller.node_number));
    shown(5, "port rate", "%u", unsigned(caller.dte_rate));
    shown(8, "page bell", "%s", caller.page_bell ? "on" : "off");
    shown(10, "caller", "'%s'", visible(caller.user_name).c_str());
    shown(11, "city", "'%s'", visible(caller.city).c_str());
    shown(12, "home phone", "'%s'", visible(caller.home_phone).c_str());
    shown(13, "data phone", "'%s'", visible(caller.data_phone).c_str());
    shown(14, "password", "%s", caller.password[0] ? "given (not shown)" : "empty");
    shown(15, "security level", "%d", int(caller.security_level));
    shown(16, "times on", "%ld", long(caller.times_on));
    shown(17, "last call", "'%s'", visible(caller.last_call_date).c_str());
    shown(19, "minutes left", "%d", int(caller.minutes_at_start));
    shown(20, "graphics", "%s", ansi);
    shown(21, "screen length", "%d", int(caller.screen_length));
    shown(25, "expires", "'%s'", visible(caller.expiration_date).c_str());
    shown(28, "uploads", "%ld", long(caller.uploads));
    shown(29, "downloads", "%ld", long(caller.downloads));
    shown(35, "sysop", "'%s'", visible(caller.sysop_name).c_str());
    shown(41, "local colour", "%d", int(caller.default_colour));
    if (drop_file.lines_read >= 21 && caller.screen_length <= 0)
      warning(file, 21, "a screen length of %d: articles never pause", int(caller.screen_length));
  }
  check_drop_numbers(file);
  int minutes_line = caller.door32 ? 9 : 19;
  if (drop_file.lines_read >= minutes_line && caller.minutes_at_start <= 0)
    error(file, minutes_line, "%d minutes left: the door ends at once with the time expired",
          int(caller.minutes_at_start));

  PortProblem problem;
  if (find_port_problem(&problem)) {
    error(problem.in_drop_file ? file : config, problem.line, "Cannot Open Communications Port! %s", problem.text);
  } else if (!caller.local_mode && !(caller.door32 && caller.comm_type != 0)) {
    int com = caller.port_number + 1;
    if (com < 1 || com > 4 || !settings.com[size_t(com - 1)]) {
      error(file, 1, "Cannot Open Communications Port! COM%d has no line: TOMEHALL_COM%d names it", com, com);
    }
  }
}

// ---- Publications ----------------------------------------------------------

bool any_downloads = false;

void check_toc(const PublicationEntry& p, bool downloads, const std::string& list_file, long record_line) {
  clear_visit_state();
  char toc_dos[DOS_PATH_MAX];
  std::snprintf(toc_dos, sizeof toc_dos, "%s\\TOMEHALL.TOC", p.directory);
  if (read_table_of_contents(p.directory) != 0) {
    error(list_file, record_line + 1, "Unable to open %s (%s): callers are sent back", toc_dos,
          cause(toc_dos, dos_errno).c_str());
    return;
  }
  std::string toc = shown_path(toc_dos);
  for (int i = 0; i < visit.cut_line_count && i < TOC_CUT_LINES_NOTED; ++i)
    warning(toc, visit.cut_lines[i], "the line is longer than its field and is cut");
  if (visit.cut_line_count > TOC_CUT_LINES_NOTED)
    warning(toc, 0, "%d more lines are cut", int(visit.cut_line_count - TOC_CUT_LINES_NOTED));
  if (visit.line_beyond_table)
    warning(toc, visit.line_beyond_table, "articles after the hundredth are not offered");

  if (downloads) {
    char path[200];
    std::snprintf(path, sizeof path, "%s\\%s", p.directory, visit.download_file_name);
    if (visit.download_file_name[0] == '\0') {
      error(toc, 1, "downloads are offered but no download file is named");
    } else if (!file_exists(path)) {
      error(toc, 1, "the download file %s is not there: callers see \"Unable to find %s.  Please notify Sysop.\"",
            path, path);
    } else if (!readable(path)) {
      error(toc, 1, "the download file %s cannot be read (%s)", path, cause(path, dos_errno).c_str());
    }
  }
  if (visit.intro_screen_path[0] != '\0')
    check_display_file(visit.intro_screen_path, "the intro screen", toc, 2, false);
  if (visit.article_count == 0) warning(toc, 0, "no articles");
  for (int i = 0; i < visit.article_count; ++i) {
    const ArticleEntry& a = *visit.articles[i];
    if (a.path[0] == '\0') {
      error(toc, a.line, "the article's path is too long: callers get an empty page");
      continue;
    }
    check_display_file(a.path, "the article", toc, a.line, true);
    if (a.title_cut) warning(toc, a.line, "the title is cut to %zu characters", sizeof a.title - 1);
  }
  clear_visit_state();
}

void check_publications(const std::string& config, const PublicationSource& source) {
  std::string list_file = source.list_path[0] ? shown_path(source.list_path) : config;
  for (int i = 0; i < publication_count; ++i) {
    const PublicationEntry& p = publications[i];
    long line = source.first_line + 4L * i;
    if (p.name[0] == '\0') warning(list_file, line, "publication %d has no name", i + 1);
    bool downloads = std::strstr(p.download_line, "YES") != nullptr;
    any_downloads = any_downloads || downloads;
    AccessLine access = read_access_line(p);
    if (!access.open) {
      if (access.log_path[0]) check_log(access.log_path, "the activity log", list_file, line + 3);
      if (drop_file_read && caller.security_level < access.level)
        note(list_file, line + 3, "'%s' asks security level %ld; the drop file's caller has %d", visible(p.name).c_str(),
             long(access.level), int(caller.security_level));
    }
    check_toc(p, downloads, list_file, line);
  }
  if (source.incomplete_record && publication_count == 0)
    error(list_file, source.first_line,
          "the file ends inside the first publication record: callers get an empty menu they can only quit");
  else if (source.incomplete_record)
    warning(list_file, source.first_line + 4L * publication_count,
            "the file ends inside a publication record, which is dropped");
  if (source.records_beyond)
    warning(list_file, source.first_line + 4L * publication_count,
            "only %d publications are offered; the rest are not read", MAX_PUBLICATIONS);
}

// The transfer programs: PROTO.DAT, PROTO and each TH-S?.BAT it names.
void check_downloads() {
  DosFile* f = dos_fopen("PROTO.DAT", "rt", SHARE_DENY_WRITE);
  if (f == nullptr) {
    error("PROTO.DAT", 0, "cannot be opened (%s): callers see \"Unable to find PROTO.DAT.  Please notify sysop.\"",
          cause("PROTO.DAT", dos_errno).c_str());
    return;
  }
  int count = load_protocols(f);
  bool more = count == MAX_PROTOCOLS && dos_fgetc(f) != DOS_EOF;
  dos_fclose(f);
  std::string file = shown_path("PROTO.DAT");
  if (count == 0) warning(file, 0, "no protocols: callers can only abort");
  if (more) warning(file, protocol_entry(count - 1).line, "protocols after the %dth are not offered", MAX_PROTOCOLS);
  if (!file_exists("PROTO")) warning("PROTO", 0, "the protocol screen PROTO is not there: callers see no list");

  const char* comspec = std::getenv("COMSPEC");
  const char* shell = comspec && *comspec ? comspec : "/bin/sh";
  bool shell_runs = ::access(shell, X_OK) == 0;
  if (!shell_runs) error("COMSPEC", 0, "%s cannot be run: no batch file can start", shell);

  for (int i = 0; i < count; ++i) {
    const ProtocolEntry& p = protocol_entry(i);
    if (i > 0 && protocol_entry(i - 1).line == p.line) {
      warning(file, p.line, "the line is longer than 78 characters: its rest offers '%c' as a protocol", p.key);
    }
    int first = find_protocol(p.key);
    if (first != i) {
      warning(file, p.line, "'%c' is offered on line %d already: this one is never chosen", p.key,
              int(protocol_entry(first).line));
      continue;
    }
    char batch[16];
    if (!protocol_batch_name(p.key, batch, sizeof batch)) {
      error(file, p.line, "'%c' cannot name a batch file: callers see \"Unable to find %s.  Please notify Sysop.\"",
            p.key, batch);
    } else if (!file_exists(batch)) {
      error(file, p.line, "%s is not there: callers see \"Unable to find %s.  Please notify Sysop.\"", batch, batch);
    } else if (!readable(batch)) {
      error(shown_path(batch), 0, "cannot be read (%s): the transfer does not start", cause(batch, dos_errno).c_str());
    }
  }
}

int check_board(const char* config_path, const char* drop_path) {
  std::string config = config_path;
  DosFile* head = open_config_head(config_path);
  if (head == nullptr) {
    error(config, 0, "Could Not Read %s (%s)", config_path, cause(config_path, dos_errno).c_str());
    return 2;
  }
  if (drop_path != nullptr) {
    name_drop_file(drop_path);
    note(config, 1, "the drop file is named: '%s' is not used", visible(door_settings.drop_file_dir).c_str());
  } else {
    note(config, 1, "drop file directory: '%s'", visible(door_settings.drop_file_dir).c_str());
  }
  if (door_settings.bbs_name[0] == '\0') {
    warning(config, 2, "the board's name is empty: callers are told \"Returning to .\"");
  } else {
    note(config, 2, "board: '%s'", visible(door_settings.bbs_name).c_str());
  }
  note(config, 3, "IRQ of COM3 or COM4: %d", int(door_settings.port_irq));
  note(config, 4, "base address of COM3 or COM4: %03Xh", unsigned(door_settings.port_base_address));

  PublicationSource source;
  int list_error = load_publication_list(head, &source);
  if (welcome_screen_path[0]) check_display_file(welcome_screen_path, "the welcome screen", config, 8, false);
  if (closing_screen_path[0]) check_display_file(closing_screen_path, "the closing screen", config, 9, false);

  check_drop_file(config);

  if (list_error != 0) {
    std::string where = source.list_path[0] ? shown_path(source.list_path) : config;
    error(where, list_error == ERROR_MENU_FILE ? 0 : source.first_line, "%s", source.what);
  } else {
    note(source.list_path[0] ? shown_path(source.list_path) : config, source.first_line, "publications: %d",
         int(publication_count));
    check_publications(config, source);
  }
  if (any_downloads) check_downloads();
  check_log("TOMEHALL.ERR", "the error log", "TOMEHALL.ERR", 0);
  return 0;
}

// The board's paths are relative to the folder the board starts the door in,
// which check takes to be the current one: when files were not found and the
// configuration is elsewhere, the sysop is told where to run it.
void note_other_folder(const char* config_path, const char* drop_path) {
  if (!tally.file_not_found) return;
  std::filesystem::path config(config_path), folder = config.parent_path();
  std::error_code ec;
  if (std::filesystem::equivalent(folder.empty() ? "." : folder, ".", ec) || ec) return;
  // As the sysop may paste it: a word with more than plain characters quoted.
  auto word = [](const std::string& w) {
    if (!w.empty() &&
        w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") == std::string::npos)
      return w;
    std::string quoted = "'";
    for (char c : w) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  };
  std::string again = "cd " + word(folder.string()) + " && tomehall check " + word(config.filename().string());
  // The drop file named from here, wherever the check then runs.
  if (drop_path) again += " " + word(std::filesystem::absolute(drop_path, ec).string());
  note(config_path, 0,
       "paths are read from the current folder, as the door reads them from the folder the board starts it in; "
       "to check them from the configuration's folder: %s",
       again.c_str());
}

}  // namespace

int check_command(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "Usage: tomehall check CONFIG-FILE [DROP-FILE]\n");
    return 2;
  }
  // A door server's configuration has a reader of its own, in the server's
  // program, which answers NOT_SERVE_CONFIG for any other file.
  if (argc == 3) {
    constexpr int NOT_SERVE_CONFIG = 64;
    int code = call_companion("tomehall-serve", argv);
    if (code >= 0 && code != NOT_SERVE_CONFIG) return code;
  }
  check_settings();
  pc::dos::set_refusal_teller(note_refusal);
  // The door's readers run in the machine, without a screen and with every
  // port's line left unopened (a line opens when the door first uses it):
  // nothing is taken over and nothing written. A refused line setting has
  // been reported; its port then has no line.
  std::string why;
  if (!pc::boot(settings, &why)) {
    host::report("%s", why.c_str());
    pc::run_shutdown_hooks();
    return 2;
  }
  // The door's own test of a board's handle; nothing is connected.
  set_port_wiring({.descriptor_usable = pc::com_descriptor_usable});
  // A configuration that cannot be read is all there is to say.
  if (check_board(argv[2], argc == 4 ? argv[3] : nullptr) == 0)
    note_other_folder(argv[2], argc == 4 ? argv[3] : nullptr);
  std::printf("%s: %d error%s, %d warning%s\n", argv[2], tally.errors, tally.errors == 1 ? "" : "s", tally.warnings,
              tally.warnings == 1 ? "" : "s");
  std::fflush(stdout);
  int code = tally.errors ? 2 : tally.warnings ? 1 : 0;
  pc::run_shutdown_hooks();
  return code;
}
