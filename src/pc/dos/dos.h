// The DOS services (INT 21h) of the machine, split by topic across files.
#pragma once

#include <array>
#include <string>

#include "host/os/file_kind.h"
#include "pc/machine.h"
#include "pc/pc_numbers.h"

namespace pc {

// INT 2Fh, the multiplex interrupt: the session title of a multitasking
// host (multiplex.cpp), installed with the DOS services.
void install_multiplex();

// Console output through the BIOS teletype: AH=02h (DL) and AH=09h (DS:DX, '$').
namespace dos {
void display_output(Regs& regs);
void display_string(Regs& regs);
}  // namespace dos

// Program execution: AH=4Bh (exec.cpp).
//
// AL=00h load and execute, DS:DX the program's ASCIZ name, ES:BX the
// parameter block of DOS (ExecBlock), followed by the machine's own
// extension, present when its signature is EXEC_EXT_SIGNATURE.
// Without the extension the tail is split at blanks and the program gets the
// sysop's terminal. On success the carry is clear and AH=4Dh gives the exit
// code; on failure the carry is set and AX holds the DOS error. In a line
// mode the line's input is the program's from the call on: bytes still in
// the UART's receive FIFO go to it after those of the block.
//
// The host runs the program named by DS:DX (a DOS path, or a bare name found
// on the host's PATH). The words the extension marks as naming files reach it
// as host paths when they name something that exists; every other word
// reaches it as written (without the extension, every word that names
// something that exists is taken for a path). When the first word is the interpreter's switch "/C", the
// program is the command interpreter: a second word ending in .BAT is a
// shell script, run as (program, script, its arguments...); "COMMAND" alone
// starts the interpreter for the sysop; anything else is handed to it as
// (program, "-c", the rest of the words joined by blanks).
constexpr uint16_t EXEC_EXT_SIGNATURE = 0x5641;  // "AV": argument vector
constexpr uint16_t EXEC_STDIO_CONSOLE = 0x00;
constexpr uint16_t EXEC_STDIO_COM_BASE = 0x10;
struct ExecBlock {
  uint16_t environment = 0;  // segment; 0: the parent's
  // The command tail: a count byte, at most 126 characters, CR.
  uint16_t tail_offset = 0, tail_segment = 0;
  uint16_t fcb1_offset = 0, fcb1_segment = 0;
  uint16_t fcb2_offset = 0, fcb2_segment = 0;  // not used
  // The extension.
  uint16_t signature = 0;  // EXEC_EXT_SIGNATURE
  // EXEC_STDIO_CONSOLE, or EXEC_STDIO_COM_BASE + the port (0 = COM1): the
  // caller's line on standard input and output, standard error through the
  // BIOS teletype (INT 10h function 0Eh), so a video hook keeps it in its window.
  uint16_t stdio_mode = 0;
  // That many ASCIZ strings, one after another; they replace the command
  // tail, so a word may hold blanks.
  uint16_t word_count = 0;
  uint16_t words_offset = 0, words_segment = 0;
  uint16_t exit_code = 0;  // returned: the program's exit code
  // Line modes: the bytes the caller sent that the door had received but not
  // read (its receive buffer); the program reads them first, then the line.
  uint16_t received_count = 0;
  uint16_t received_offset = 0, received_segment = 0;
  // Bit i set: word i names a file (a batch file, the file to send).
  uint16_t path_words = 0;
};
static_assert(sizeof(ExecBlock) == 0x22);
// The block in machine memory, word by word (little-endian there).
ExecBlock read_exec_block(uint16_t segment, uint16_t offset);
void write_exec_block(uint16_t segment, uint16_t offset, const ExecBlock& block);
namespace dos {
void exec(Regs& regs);
// AH=4Dh: AL the exit code of the last program, AH 0 (normal end).
void get_return_code(Regs& regs);
}  // namespace dos

// DOS paths, as the file services see them (dos_path.cpp). A path holds at
// most DOS_PATH_MAX - 1 characters.
// Maps a DOS path to a host path: a drive letter names the host directory of
// its drive root (set_drive_roots; C: is the host root without one), backslashes are
// separators, each name is matched without regard to case, and a relative
// path starts at the drive's current directory (the host's for the current
// drive). With for_create a last name that matches nothing is kept as written.
// Returns 0, or the DOS error: 2 file not found, 3 path not found.
namespace dos {
int map_path(const char* dos_path, bool for_create, std::string& host_path);

// The host directory of each drive, A: to Z:, as the sysop set it ("" for
// none); kept across the machine's resets. A relative one lies below the
// host directory DOS started in.
void set_drive_roots(const std::array<std::string, 26>& roots);

// Told when an open finds something other than a regular file at a path (a
// directory, a FIFO, a device), which it refuses as access denied. Nobody
// is told unless a teller is put here: the program's says it to the sysop
// (host::report_refused_file), a tool that reports on its own keeps it.
using RefusalTeller = void (*)(const std::string& host_path, host::FileKind kind);
void set_refusal_teller(RefusalTeller teller);
}  // namespace dos

}  // namespace pc
