// The C runtime's DOS calls: paths and data pass to DOS through the transfer
// area in the door's data segment, as a DOS program hands DOS its own buffers.
#include "hw/cruntime_calls.h"

#include <cstring>

#include "pc/pc_numbers.h"

int dos_errno = 0;

namespace cruntime {

pc::Regs dos_call(pc::Regs r) {
  r.ds = TRANSFER_SEGMENT;
  pc::interrupt(pc::INT_DOS, r);
  return r;
}

bool failed(const pc::Regs& r) {
  if (!r.carry()) return false;
  dos_errno = r.ax;
  return true;
}

bool put_path(const char* path) {
  size_t n = strnlen(path, DOS_PATH_MAX);
  if (n >= size_t(DOS_PATH_MAX)) {
    dos_errno = DOS_ERR_PATH_NOT_FOUND;
    return false;
  }
  pc::copy_to(TRANSFER_SEGMENT, PATH_OFFSET, path, n);
  pc::poke_byte(TRANSFER_SEGMENT, uint16_t(PATH_OFFSET + n), 0);
  return true;
}

int path_call(const char* path, uint8_t function, uint8_t al, uint16_t cx, uint16_t* ax) {
  if (!put_path(path)) return dos_errno;
  pc::Regs r;
  r.set_ah(function);
  r.set_al(al);
  r.cx = cx;
  r.dx = PATH_OFFSET;
  r = dos_call(r);
  if (failed(r)) return dos_errno;
  if (ax) *ax = r.ax;
  return 0;
}

int open_handle(const char* path, uint8_t access_share, uint16_t* handle) {
  return path_call(path, pc::DOS_OPEN, access_share, 0, handle);
}

int create_new_handle(const char* path, uint16_t* handle) { return path_call(path, pc::DOS_CREATE_NEW, 0, 0, handle); }

int close_handle(uint16_t handle) {
  pc::Regs r;
  r.set_ah(pc::DOS_CLOSE);
  r.bx = handle;
  r = dos_call(r);
  return failed(r) ? dos_errno : 0;
}

namespace {

// One DOS read or write (function) per window of the transfer area: into
// the caller's buffer for a read, from `from` for a write. The count moved,
// or -1 when the first call failed.
long transfer(uint16_t handle, uint8_t function, char* into, const char* from, size_t n) {
  size_t done = 0;
  do {
    uint16_t chunk = uint16_t(n - done < DATA_SIZE ? n - done : DATA_SIZE);
    if (from && chunk > 0) pc::copy_to(TRANSFER_SEGMENT, DATA_OFFSET, from + done, chunk);
    pc::Regs r;
    r.set_ah(function);
    r.bx = handle;
    r.cx = chunk;
    r.dx = DATA_OFFSET;
    r = dos_call(r);
    if (failed(r)) return done > 0 ? long(done) : -1;
    if (into) pc::copy_from(into + done, TRANSFER_SEGMENT, DATA_OFFSET, r.ax);
    done += r.ax;
    if (r.ax < chunk) break;
  } while (done < n);
  return long(done);
}

}  // namespace

long read_handle(uint16_t handle, void* out, size_t n) {
  if (n == 0) return 0;
  return transfer(handle, pc::DOS_READ, static_cast<char*>(out), nullptr, n);
}

long write_handle(uint16_t handle, const void* data, size_t n) {
  return transfer(handle, pc::DOS_WRITE, nullptr, static_cast<const char*>(data), n);
}

long seek_handle(uint16_t handle, uint8_t origin, long offset) {
  pc::Regs r;
  r.set_ah(pc::DOS_SEEK);
  r.set_al(origin);
  r.bx = handle;
  r.cx = uint16_t(uint32_t(offset) >> 16);
  r.dx = uint16_t(uint32_t(offset));
  r = dos_call(r);
  if (failed(r)) return -1;
  return long((uint32_t(r.dx) << 16) | r.ax);
}

}  // namespace cruntime
