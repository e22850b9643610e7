// The door's entry and main flow, where every end of the door comes back, and
// the publication table read from the configuration file (or from the file
// that "@" names).
//
// Every line is read whole: text longer than its field is cut and the rest of
// the line dropped, so an overlong line never shifts the records after it.
#include "app/publications.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/article.h"
#include "app/download.h"
#include "app/logs.h"
#include "app/masked_input.h"
#include "app/page.h"
#include "app/pubmenu.h"
#include "app/toc.h"
#include "app/texts.h"
#include "door/config.h"
#include "door/input.h"
#include "door/output.h"
#include "door/session.h"
#include "door/textfile.h"
#include "hw/screen.h"
#include "hw/serial.h"
#include "hw/video_adapter.h"

PublicationEntry publications[MAX_PUBLICATIONS] = {};
int16_t publication_count = 0;
char welcome_screen_path[79] = "";
char closing_screen_path[79] = "";
const char* const door_version = "2.1";

namespace {

const char* config_path = "";

// Only the entries a list read before filled (a harness's earlier session):
// the rest were never written, and are pages no door holds.
void clear_publication_table() {
  std::fill_n(publications, publication_count, PublicationEntry{});
  publication_count = 0;
}

constexpr int TEXT_LINE_SIZE = 79;  // 78 characters and the terminator

bool read_text_line(DosFile* f, char* out, int size) { return dos_read_line(f, out, size) == 1; }

// The three lines after the first of a record; false when the file ends first.
bool read_record_rest(DosFile* f, PublicationEntry* entry) {
  return read_text_line(f, entry->directory, sizeof entry->directory) &&
         read_text_line(f, entry->download_line, sizeof entry->download_line) &&
         read_text_line(f, entry->access_line, sizeof entry->access_line);
}

void write_usage() {
  dos_write_stdout("\nIncorrect syntax!\nTo start TOMEHALL, the command line should read:");
  dos_write_stdout("\n  TOMEHALL CONFIG.FIL\nWhere CONFIG.FIL is the name of a proper");
  dos_write_stdout("\nconfiguration file.\n");
  dos_write_stderr("tomehall: no configuration file named on the command line\n");
}

// A publication list that ends the door at start-up, said where the sysop
// looks as well as in the error log.
void report_list_failure(const char* what, const char* path) {
  char message[160];
  std::snprintf(message, sizeof message, "tomehall: %s: %s\n", what, path);
  dos_write_stderr(message);
}

}  // namespace

void reset_publication_list() {
  clear_publication_table();
  welcome_screen_path[0] = '\0';
  closing_screen_path[0] = '\0';
  config_path = "";
}

int load_publication_list(DosFile* config_file, PublicationSource* source) {
  DosFile* f = config_file;
  *source = PublicationSource{};
  clear_publication_table();

  char unused[TEXT_LINE_SIZE];
  for (int line = 5; line <= 7; ++line) read_text_line(f, unused, sizeof unused);
  if (!read_text_line(f, welcome_screen_path, sizeof welcome_screen_path)) welcome_screen_path[0] = '\0';
  if (!read_text_line(f, closing_screen_path, sizeof closing_screen_path)) closing_screen_path[0] = '\0';

  source->first_line = 10;
  char first[TEXT_LINE_SIZE];
  if (!read_text_line(f, first, sizeof first)) {
    dos_fclose(f);
    source->what = "no publications defined (the configuration file ends before line 10)";
    return ERROR_NO_PUBLICATIONS;
  }
  if (first[0] == '@') {
    dos_fclose(f);
    std::snprintf(source->list_path, sizeof source->list_path, "%s", first + 1);
    source->first_line = 1;
    f = dos_fopen(source->list_path, "rt", SHARE_DENY_WRITE);
    if (f == nullptr) {
      source->what = "cannot open the publication file that line 10 names";
      return ERROR_MENU_FILE;
    }
    if (!read_text_line(f, first, sizeof first)) {
      dos_fclose(f);
      source->what = "no publications defined (the publication file is empty)";
      return ERROR_NO_PUBLICATIONS;
    }
  }

  while (publication_count < MAX_PUBLICATIONS) {
    PublicationEntry entry = {};
    if (publication_count == 0) {
      std::snprintf(entry.name, sizeof entry.name, "%s", first);
    } else if (!read_text_line(f, entry.name, sizeof entry.name)) {
      break;
    }
    if (!read_record_rest(f, &entry)) {
      source->incomplete_record = true;  // dropped
      break;
    }
    publications[publication_count++] = entry;
  }
  if (publication_count == MAX_PUBLICATIONS && read_text_line(f, unused, sizeof unused)) source->records_beyond = true;
  // Not even the first record whole: the menu offers nothing but Q.
  dos_fclose(f);
  return 0;
}

void read_publication_list(DosFile* config_file) {
  PublicationSource source;
  int error = load_publication_list(config_file, &source);
  if (error == 0) return;
  report_list_failure(source.what, source.list_path[0] ? source.list_path : config_path);
  log_error(int16_t(error), 1);
}

namespace {

// The door's main flow, from its start to exit_door.
[[noreturn]] void run_door(int argc, char** argv) {
  config_path = argv[1];
  DosFile* config_file = read_config_head(argv[1]);
  // A board that writes a drop file per node names it as the second argument.
  if (argc >= 3) name_drop_file(argv[2]);
  set_page_full_check(page_full_check);
  start_session();
  read_publication_list(config_file);

  if (file_exists(welcome_screen_path)) {
    display_article(welcome_screen_path);
    wait_any_key();
  }
  build_menu_box();
  if (publication_count == 1) {
    open_publication(0);
  } else {
    publication_menu();
  }
  clear_screen();
  if (file_exists(closing_screen_path)) {
    display_article(closing_screen_path);
    wait_any_key();
  }

  char banner[96];
  std::snprintf(banner, sizeof banner, BANNER_FORMAT, COLOUR_BRIGHT_YELLOW, door_version);
  print_text(banner, 0, 1);
  if (caller.local_mode) wait_any_key();
  exit_door(EXIT_NORMAL);
}

}  // namespace

void reset_door_state() {
  // The reader's parts.
  reset_publication_list();
  reset_menu_state();
  clear_visit_state();
  reset_masked_input_state();
  reset_download_state();
  reset_log_state();
  // The session layer's parts.
  reset_session_state();
  // The drivers' under them.
  reset_serial_port();
  dos_forget_files();
  reset_video_state();
  reset_local_screen();
}

int door_main(int argc, char** argv) {
  reset_door_state();
  if (argc < 2) {
    write_usage();
    return 1;
  }
  // Every end of the door, from wherever it is met, comes back here.
  try {
    run_door(argc, argv);
  } catch (const DoorEnd& end) {
    return end.code;
  }
}
