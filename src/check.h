// tomehall check CONFIG [DROPFILE]: a board's files as the door reads them.
#pragma once

// Reports each finding as FILE:LINE: error|warning|note: TEXT, then a
// summary line. 0 when clean, 1 with warnings only, 2 with errors.
int check_command(int argc, char** argv);
