// A publication's table of contents and its article menu.
#pragma once

#include <cstdint>

#include "hw/cruntime.h"

constexpr int MAX_ARTICLES = 100;

struct ArticleEntry {
  char path[DOS_PATH_MAX];  // any directory, a backslash and a name; empty when too long
  char title[60];
};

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
};

extern VisitState visit;

void open_publication(int16_t index);
void article_menu(int16_t index);

// Reads DIRECTORY\TOMEHALL.TOC into the visit's state (head lines and
// article entries): 0 when read, 1 when it could not be opened.
int read_table_of_contents(const char* directory);
// Releases the visit's article entries and clears its flags and texts.
void clear_visit_state();
