// The entry's publication table, read from the configuration file.
#pragma once

#include <cstdint>

#include "hw/cruntime.h"

constexpr int MAX_PUBLICATIONS = 100;

struct PublicationEntry {
  char name[79];
  char directory[80];
  char download_line[79];
  char access_line[79];
};

extern PublicationEntry publications[MAX_PUBLICATIONS];
extern int16_t publication_count;
extern char welcome_screen_path[79];
extern char closing_screen_path[79];
extern const char* const door_version;

// Where the publication records were read, and what went wrong.
struct PublicationSource {
  char list_path[79] = "";        // the file line 10 names with "@"; empty: the configuration itself
  int first_line = 10;            // the line of the first record in that file
  const char* what = "";          // why there is no list, when there is none
  bool incomplete_record = false; // the file ended inside a record, which was dropped
  bool records_beyond = false;    // more lines follow the last record the table holds
};

// The error log's codes for a publication list that ends the door.
constexpr int16_t ERROR_MENU_FILE = 1;
constexpr int16_t ERROR_NO_PUBLICATIONS = 3;

// Reads lines 5 on and the publication records; closes the file. 0, or the
// error code with source->what saying why (nothing reported).
int load_publication_list(DosFile* config_file, PublicationSource* source);
// The same for the door's start: a failure is said on standard error, logged
// and ends the door.
void read_publication_list(DosFile* config_file);

// The table, the screens and the configuration's name back to none read.
void reset_publication_list();

// The door's main flow: the program's entry with its command line. Returns
// the exit code for DOS however the door ends (exit_door unwinds to here).
int door_main(int argc, char** argv);
// Puts every part of the door back to its start, each through the reset
// beside its state: the reader's, the session layer's and the drivers'.
// door_main starts with it; a harness that runs many sessions in one process
// calls it after each.
void reset_door_state();
