// A publication's table of contents and its article menu.
#pragma once

#include <cstdint>

#include "hw/cruntime.h"

constexpr int MAX_ARTICLES = 100;

struct ArticleEntry {
  char path[DOS_PATH_MAX];  // any directory, a backslash and a name; empty when too long
  char title[60];
  int32_t line;     // of the table of contents
  bool title_cut;   // the line's title was longer than the menu shows
};

// Lines of a table of contents the reader cut, noted for the board's check.
constexpr int TOC_CUT_LINES_NOTED = 16;

// A publication visit: its access line's log and its table of contents.
struct VisitState {
  ArticleEntry* articles[MAX_ARTICLES] = {};
  int16_t article_count = 0;
  uint8_t activity_logging = 0;
  char activity_log_path[79] = "";
  char download_file_name[79] = "";
  char intro_screen_path[160] = "";
  char toc_title[79] = "";
  char toc_subtitle[79] = "";
  int32_t cut_lines[TOC_CUT_LINES_NOTED] = {};  // longer than their field, first ones
  int32_t cut_line_count = 0;
  int32_t line_beyond_table = 0;  // the first article line past the hundredth, 0 none
};

extern VisitState visit;

struct PublicationEntry;

// A publication's access line: open to everyone (empty or RESERVED), or
// the activity log (none for NOLOG) and the security level it asks.
struct AccessLine {
  bool open = true;
  char log_path[79] = "";
  int32_t level = 0;
};
AccessLine read_access_line(const PublicationEntry& p);

void open_publication(int16_t index);
void article_menu(int16_t index);

// Reads DIRECTORY\TOMEHALL.TOC into the visit's state (head lines and
// article entries): 0 when read, 1 when it could not be opened.
int read_table_of_contents(const char* directory);
// Releases the visit's article entries and clears its flags and texts.
void clear_visit_state();
