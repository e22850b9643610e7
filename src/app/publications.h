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

// Reads lines 5 on and the publication records; closes the file.
void read_publication_list(DosFile* config_file);

// The door's main flow: the program's entry with its command line.
int door_main(int argc, char** argv);
