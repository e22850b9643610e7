// The door's C runtime over DOS: buffered files with text mode as the DOS C
// library had it, the clock, program execution, memory, directories and the
// console. Every call goes through INT 21h of the machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pc/dos/dos.h"

// The longest DOS path the file services take, terminator included.
using pc::DOS_PATH_MAX;

// Share modes of a DOS open (bits 4-6 of the access byte).
constexpr int SHARE_COMPAT = 0x00;
constexpr int SHARE_DENY_ALL = 0x10;
constexpr int SHARE_DENY_WRITE = 0x20;
constexpr int SHARE_DENY_READ = 0x30;
constexpr int SHARE_DENY_NONE = 0x40;

constexpr int DOS_EOF = -1;

// DOS error numbers as INT 21h returns them in AX.
using pc::DOS_ERR_ACCESS_DENIED;
using pc::DOS_ERR_FILE_NOT_FOUND;
using pc::DOS_ERR_PATH_NOT_FOUND;
using pc::DOS_ERR_TOO_MANY_OPEN;

struct DosFile;

// The head of every open file: its buffer and the reader's place in it.
// Bytes [pos, ready) are read ahead and need no text-mode translation, so the
// character read takes them in line, as the DOS C library's getc did, and
// calls into the runtime only when they run out.
struct DosReadAhead {
  char* buffer = nullptr;
  size_t pos = 0;
  size_t ready = 0;
};
int dos_fgetc_slow(DosFile* f);

// The door's own data segment in machine memory (below the DOS arena), through
// which paths and buffers pass to DOS: DS:DX point here for each call.
// Offsets 0000-DFFF are the file calls'; E000-FFFF are left to program execution.
constexpr uint16_t TRANSFER_SEGMENT = 0x1000;
constexpr uint16_t TRANSFER_EXEC_OFFSET = 0xE000;

// mode as fopen: "r"/"rt" (text), "rb", "a"/"at" (append, text), "ab",
// "w"/"wt", "wb". share: one of SHARE_*. nullptr on failure (dos_errno set).
DosFile* dos_fopen(const char* path, const char* mode, int share);
int dos_fclose(DosFile* f);
// A byte, or DOS_EOF.
inline int dos_fgetc(DosFile* f) {
  if (f != nullptr) {
    DosReadAhead& r = *reinterpret_cast<DosReadAhead*>(f);  // the file's first member
    if (r.pos < r.ready) return static_cast<unsigned char>(r.buffer[r.pos++]);
  }
  return dos_fgetc_slow(f);
}
// The bytes dos_fgetc would give next without calling into the runtime, in
// place: their count in *size, nullptr when there are none ready. A reader
// that takes some moves on by them with dos_freadptrinc.
inline const uint8_t* dos_freadptr(DosFile* f, size_t* size) {
  *size = 0;
  if (f == nullptr) return nullptr;
  DosReadAhead& r = *reinterpret_cast<DosReadAhead*>(f);
  if (r.pos >= r.ready) return nullptr;
  *size = r.ready - r.pos;
  return reinterpret_cast<const uint8_t*>(r.buffer + r.pos);
}
// At most the *size that dos_freadptr gave.
inline void dos_freadptrinc(DosFile* f, size_t n) { reinterpret_cast<DosReadAhead*>(f)->pos += n; }
char* dos_fgets(char* buf, int size, DosFile* f);   // as fgets
size_t dos_fwrite(const void* buf, size_t n, DosFile* f);  // buffered; text mode writes LF as CR LF
int dos_fputs(const char* s, DosFile* f);
int dos_fflush(DosFile* f);
int dos_fseek(DosFile* f, long offset, int whence);  // whence 0, 1, 2 as SEEK_*
long dos_ftell(DosFile* f);
int dos_feof(DosFile* f);
// Gives the file a full buffer of `size` bytes (setvbuf _IOFBF): the caller's,
// or with buf nullptr the runtime's own, released when the file is closed.
int dos_setvbuf(DosFile* f, char* buf, size_t size);

// fscanf-like readers. A word skips leading blanks and line ends and runs to
// the next blank or line end; at most size-1 characters are stored, the rest
// of the word is read and dropped. Return 1 when a word or number was read,
// 0 when none was there, DOS_EOF at the end of the file.
int dos_read_word(DosFile* f, char* out, int size);
int dos_read_long(DosFile* f, long* out, int base);  // base 10 (with sign) or 16
// Skips the rest of the current line, its line end included.
void dos_skip_line(DosFile* f);
// Reads one line: at most size-1 characters are stored, the line end is
// removed and the rest of a longer line is read and dropped, so the next read
// starts on the next line; a rest of more than DOS_LINE_RUN_LIMIT bytes is not
// read but taken as the end of the file. 1 when a line was read (a last line
// without its line end keeps its characters), DOS_EOF at the end of the file.
constexpr long DOS_LINE_RUN_LIMIT = 16384;
int dos_read_line(DosFile* f, char* out, int size);
// Forgets every open file without DOS calls, for a machine that was reset (tests).
void dos_forget_files();

// The error number of the last failed DOS call.
extern int dos_errno;
// What a DOS error number means, in a few words ("file not found").
const char* dos_error_text(int error);

// Opens and closes through INT 21h 3Dh; 0 ok, otherwise the DOS error number.
int dos_open_close(const char* path, int access);

// ---- clock ----------------------------------------------------------------

struct DosDateTime {
  int year, month, day;          // 1980.., 1..12, 1..31
  int hour, minute, second;      // 0..23, 0..59, 0..59
  int hundredths = 0;            // 0..99
};
void dos_get_date_time(DosDateTime* out);  // INT 21h 2Ah and 2Ch
int32_t dos_time();                         // calendar seconds, as time() from the DOS clock
// The same, and the hundredths of a second the DOS clock shows into it.
int32_t dos_time_hundredths(uint8_t* hundredths);
void dos_strtime(char out[9]);              // "HH:MM:SS"

// ---- programs, memory, directories, console -------------------------------

// How a child program's standard handles are connected.
constexpr int CHILD_STDIO_CONSOLE = 0;     // the sysop's terminal (the DOS shell)
constexpr int CHILD_STDIO_COM_BASE = 0x10; // + port number: the caller's line on stdin/stdout,
                                           // stderr through the BIOS teletype
// Runs a program and waits for it: argv[0] is its name, argv ends with nullptr.
// A name ending in .BAT runs through the interpreter that COMSPEC names.
// Bit i of file_args marks argv[i] as naming a file, which the program gets
// as its host path; every other argument reaches it as written.
// Returns its exit code, or -1 when it could not be started.
int dos_spawn_wait(const char* program, const char* const* argv, int stdio_mode, unsigned file_args = 0);
// Runs a command line through COMSPEC /c (the DOS shell); -1 when it cannot start.
int dos_system(const char* command, int stdio_mode);

uint16_t dos_alloc_paragraphs(uint16_t count);  // INT 21h 48h; 0 when refused
void dos_free_paragraphs(uint16_t segment);     // INT 21h 49h

int dos_get_drive();                            // 0 = A:
void dos_set_drive(int drive);
int dos_getcwd(char* out, int size);            // current directory of the current drive, without drive and leading backslash; 0 ok
int dos_chdir(const char* path);                // 0 ok

void dos_put_char(char ch);                     // INT 21h 02h
void dos_write_stdout(const char* text);        // standard output, handle 1
void dos_write_stderr(const char* text);        // standard error, handle 2

[[noreturn]] void dos_exit(int code);          // INT 21h 4Ch
