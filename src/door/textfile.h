// Plain text file display and the file-existence test.
#pragma once

void display_text_file(const char* name);
bool file_exists(const char* path);
