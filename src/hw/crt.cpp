/*
 * Answers the runtime's file, clock, memory, directory and console calls with fixed results. No
 * file opens and reads report the end at once, so callers run their paths for absent files. Output
 * is dropped, and only dos_exit acts beyond its arguments, by ending the process.
 */
#include "hw/crt.h"

#include <cstdlib>

int dos_errno = 0;

DosFile* dos_fopen(const char*, const char*, int) { return nullptr; }
int dos_fclose(DosFile*) { return 0; }
int dos_fgetc(DosFile*) { return DOS_EOF; }
char* dos_fgets(char*, int, DosFile*) { return nullptr; }
size_t dos_fread(void*, size_t, DosFile*) { return 0; }
size_t dos_fwrite(const void*, size_t, DosFile*) { return 0; }
int dos_fputs(const char*, DosFile*) { return 0; }
int dos_fflush(DosFile*) { return 0; }
int dos_fseek(DosFile*, long, int) { return 0; }
long dos_ftell(DosFile*) { return 0; }
int dos_feof(DosFile*) { return 1; }
int dos_setvbuf(DosFile*, char*, size_t) { return 0; }
int dos_read_word(DosFile*, char*, int) { return DOS_EOF; }
int dos_read_long(DosFile*, long*, int) { return DOS_EOF; }
void dos_skip_line(DosFile*) {}
int dos_open_close(const char*, int) { return DOS_ERR_FILE_NOT_FOUND; }
// The clock stands still at noon on 4 July 1992, so time measured between two calls is zero.
void dos_get_date_time(DosDateTime* out) { *out = DosDateTime{1992, 7, 4, 12, 0, 0}; }
int32_t dos_time() { return 0; }
void dos_strtime(char out[9]) { out[0] = '\0'; }
uint16_t dos_alloc_paragraphs(uint16_t) { return 0; }
void dos_free_paragraphs(uint16_t) {}
// Drives count from 0 for A:, so 2 is C:.
int dos_get_drive() { return 2; }
void dos_set_drive(int) {}
int dos_getcwd(char* out, int) { out[0] = '\0'; return 0; }
int dos_chdir(const char*) { return 0; }
void dos_put_char(char) {}
void dos_put_dollar_string(const char*) {}
void dos_write_stdout(const char*) {}
// Only the low byte survives: 256 exits as 0 and -1 as 255.
void dos_exit(int code) { std::exit(code & 0xFF); }
