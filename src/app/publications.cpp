#include "app/publications.h"

#include "door/config.h"

PublicationEntry publications[MAX_PUBLICATIONS] = {};
int16_t publication_count = 0;
char welcome_screen_path[79] = "";
char closing_screen_path[79] = "";
const char* const door_version = "2.1";

void read_publication_list(DosFile*) {}

int door_main(int argc, char**) {
  if (argc < 2) {
    dos_write_stdout("\nIncorrect syntax!\nTo start TOMEHALL, the command line should read:");
    dos_write_stdout("\n  TOMEHALL CONFIG.FIL\nWhere CONFIG.FIL is the name of a proper");
    dos_write_stdout("\nconfiguration file.\n");
    return 1;
  }
  return 0;
}
