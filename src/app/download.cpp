#include "app/download.h"

void download_file(const char*) {}
void open_program_window() {}
void close_program_window() {}
