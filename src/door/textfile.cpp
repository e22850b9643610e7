#include "door/textfile.h"

void display_text_file(const char*) {}
bool file_exists(const char*) { return false; }
