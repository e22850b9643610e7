// Protocol downloads through the sysop's transfer programs.
#pragma once

void download_file(const char* path);
void open_program_window();
void close_program_window();
// The protocol list back to its start, for a harness that runs many sessions.
void reset_download_state();
