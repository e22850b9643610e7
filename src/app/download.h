// Protocol downloads through the sysop's transfer programs.
#pragma once

void download_file(const char* path);
void open_program_window();
void close_program_window();
