// The typed DOS services behind the INT 21h dispatcher (dos.cpp), one topic
// per file. Each returns 0 or a DOS error number.
#pragma once

#include <cstdint>
#include <string>

#include "pc/pc_numbers.h"

namespace pc {

// ---- drives and directories (dos_path.cpp) ---------------------------------

void dos_reset_drives();
int dos_current_drive();                       // 0 = A:
// Selects a drive that exists; returns the number of drive letters (LASTDRIVE).
int dos_select_drive(int drive);
int dos_change_dir(const char* path);
// drive 0 = current, 1 = A:; out gets the directory without drive and
// leading backslash.
int dos_current_dir(int drive, std::string& out);

// ---- files and handles (dos_file.cpp) ---------------------------------------

void dos_reset_files();
int dos_create(const char* path, uint16_t attributes, uint16_t* handle);
// Creates a file only when none of that name exists (80 otherwise).
int dos_create_new(const char* path, uint16_t* handle);
int dos_open(const char* path, uint8_t mode, uint16_t* handle);
int dos_close(uint16_t handle);
int dos_read(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* done);
int dos_write(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* done);
int dos_seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position);

// ---- memory (dos_memory.cpp) -------------------------------------------------

void dos_reset_memory();
// On DOS_ERR_INSUFFICIENT_MEMORY *largest is the largest block that would do.
int dos_allocate(uint16_t paragraphs, uint16_t* segment, uint16_t* largest);
int dos_release(uint16_t segment);
int dos_resize(uint16_t segment, uint16_t paragraphs, uint16_t* largest);

// ---- date and time (dos_clock.cpp) -------------------------------------------

struct DosDate {
  uint16_t year;
  uint8_t month, day, weekday;  // weekday 0 = Sunday
};
struct DosTime {
  uint8_t hour, minute, second, hundredths;
};
DosDate dos_get_date();
DosTime dos_get_time();
// Set date: the multitasker's presence test answers; any other date is refused.
// Returns the AL of the answer (0 taken, 0xFF refused) and sets *bx.
uint8_t dos_set_date(uint16_t cx, uint16_t dx, uint16_t* bx);

}  // namespace pc
