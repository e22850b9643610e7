// The typed DOS services behind the INT 21h dispatcher (dos.cpp), one topic
// per file, in pc::dos: the side of INT 21h that serves it (the door's C
// runtime in hw/ is the side that calls it). Each returns 0 or a DOS error number.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc_numbers.h"

namespace pc {

struct DosDate {
  uint16_t year;
  uint8_t month, day, weekday;  // weekday 0 = Sunday
};
struct DosTime {
  uint8_t hour, minute, second, hundredths;
};

namespace dos {

// ---- drives and directories (dos_path.cpp) ---------------------------------

void reset_drives();
int current_drive();                       // 0 = A:
// Selects a drive that exists; returns the number of drive letters (LASTDRIVE).
int select_drive(int drive);
int change_dir(const char* path);
// drive 0 = current, 1 = A:; out gets the directory without drive and
// leading backslash.
int current_dir(int drive, std::string& out);

// ---- files and handles (dos_file.cpp) ---------------------------------------

void reset_files();
int create_file(const char* path, uint16_t attributes, uint16_t* handle);
// Creates a file only when none of that name exists (80 otherwise).
int create_new_file(const char* path, uint16_t* handle);
int open_file(const char* path, uint8_t mode, uint16_t* handle);
int close_file(uint16_t handle);
int read_file(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* done);
int write_file(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* done);
int seek_file(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);

// ---- memory (dos_memory.cpp) -------------------------------------------------

void reset_memory();
// On DOS_ERR_INSUFFICIENT_MEMORY *largest is the largest block that would do.
int allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
int release(uint16_t segment);
int resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);

// ---- date and time (dos_clock.cpp) -------------------------------------------

DosDate get_date();
DosTime get_time();
// Set date: the multitasker's presence test answers; any other date is refused.
// Returns the AL of the answer (0 taken, 0xFF refused) and sets *bx.
uint8_t set_date(uint16_t cx, uint16_t dx, uint16_t* bx);

}  // namespace dos
}  // namespace pc
