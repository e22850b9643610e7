// What the C runtime's files share: the DOS calls through the transfer area,
// on handles and paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hw/cruntime.h"
#include "pc/machine.h"

namespace cruntime {

// Layout of the transfer area: an ASCIIZ path, then a data window.
constexpr uint16_t PATH_OFFSET = 0x0000;
constexpr uint16_t DATA_OFFSET = 0x0400;
constexpr uint16_t DATA_SIZE = TRANSFER_EXEC_OFFSET - DATA_OFFSET;

pc::Regs dos_call(pc::Regs r);
// True when the call failed; dos_errno then holds its error.
bool failed(const pc::Regs& r);
// Puts an ASCIIZ path in the transfer area; false when it is too long.
bool put_path(const char* path);
// A call on the path in the transfer area: 0 or the DOS error.
int path_call(const char* path, uint8_t function, uint8_t al, uint16_t cx, uint16_t* ax);
int open_handle(const char* path, uint8_t access_share, uint16_t* handle);
int create_new_handle(const char* path, uint16_t* handle);
int close_handle(uint16_t handle);
// Reads up to n bytes; the count read, or -1.
long read_handle(uint16_t handle, void* out, size_t n);
// Writes n bytes, one DOS write per window of the transfer area; the count
// written, or -1. A count of 0 sets the file's end at the current position.
long write_handle(uint16_t handle, const void* data, size_t n);
// The new position, or -1.
long seek_handle(uint16_t handle, uint8_t origin, long offset);

// Flushes and closes every open stream (the C library's exit).
void close_all_streams();

}  // namespace cruntime
