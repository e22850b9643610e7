// DOS file handles over host descriptors: create, open with access and share
// modes, close, read, write and seek.
//
// Share modes hold between our own processes (two nodes of one board) through
// open-file-description locks on four marker bytes far beyond any real data:
// every handle takes a shared lock on the markers of what it does (reads,
// writes) and of what it denies (reading, writing) on a descriptor of its own,
// and an open fails with 5 when another handle holds a marker it conflicts
// with. The check and the taking run under flock() of that descriptor, so two
// opens cannot both pass. The locks go with the descriptor, also when a
// process dies.
//
// A seek to the end (origin 2, offset 0) makes the host descriptor append,
// so that processes appending to one log never interleave their entries; any
// other seek but a position query takes the append back. One DOS write is one
// host write, and an append is whole or not at all: a disk that fills during
// it, or a file that reaches the size limit, has the file cut back to its
// length before, under flock() of the share descriptor, so the appends of our
// nodes never run into each other's cut.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "host/os/file_kind.h"
#include "host/os/report.h"
#include "pc/dos/dos.h"
#include "pc/dos/dos_internal.h"
#include "pc/machine.h"

namespace pc {
namespace {

constexpr int MAX_HANDLES = 20;  // the handle table of a DOS process
constexpr int FIRST_FILE_HANDLE = 5;  // 0-4: stdin, stdout, stderr, aux, prn

// Access byte of AH=3Dh: bits 0-2 access, bits 4-6 share mode.
constexpr uint8_t ACCESS_MASK = 0x07;
constexpr uint8_t ACCESS_READ = 0;
constexpr uint8_t ACCESS_WRITE = 1;
constexpr uint8_t ACCESS_READ_WRITE = 2;
constexpr uint8_t SHARE_MASK = 0x70;
constexpr uint8_t SHARE_COMPATIBILITY = 0x00;
constexpr uint8_t SHARE_DENY_ALL = 0x10;
constexpr uint8_t SHARE_DENY_WRITE = 0x20;
constexpr uint8_t SHARE_DENY_READ = 0x30;
constexpr uint8_t SHARE_DENY_NONE = 0x40;

// The share markers: one byte each, near the largest offset a lock may take.
constexpr off_t MARKER_BASE = off_t(0x7FFFFFFFFFFFFF00LL);
enum Marker { MARK_READS = 0, MARK_WRITES = 1, MARK_DENIES_READ = 2, MARK_DENIES_WRITE = 3 };

// How long an open waits for another process's check of the same file.
constexpr int GATE_ATTEMPTS = 200;
constexpr long GATE_WAIT_NS = 1'000'000;

struct Handle {
  bool open = false;
  bool device = false;  // 0-4: the process's standard devices
  int fd = -1;          // host descriptor; for devices the host's own 0/1/2, or -1
  int lock_fd = -1;     // carries the share markers
  uint8_t access = ACCESS_READ;
};

std::array<Handle, MAX_HANDLES>& handles() {
  static std::array<Handle, MAX_HANDLES> table;
  return table;
}

int dos_error_of(int err) {
  switch (err) {
    case ENOENT:
      return DOS_ERR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DOS_ERR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return DOS_ERR_TOO_MANY_OPEN;
    case EEXIST:
      return DOS_ERR_FILE_EXISTS;
    default:
      return DOS_ERR_ACCESS_DENIED;
  }
}

Handle* handle_at(uint16_t h) {
  if (h >= MAX_HANDLES || !handles()[h].open) return nullptr;
  return &handles()[h];
}

int free_handle() {
  for (int h = 0; h < MAX_HANDLES; ++h) {
    if (!handles()[h].open) return h;
  }
  return -1;
}

struct flock marker_lock(short type, Marker m) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = MARKER_BASE + m;
  fl.l_len = 1;
  return fl;
}

bool held_elsewhere(int lock_fd, Marker m) {
  struct flock fl = marker_lock(F_WRLCK, m);
  if (::fcntl(lock_fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

bool take(int lock_fd, Marker m) {
  struct flock fl = marker_lock(F_RDLCK, m);
  return ::fcntl(lock_fd, F_OFD_SETLK, &fl) == 0;
}

void sleep_ns(long ns) {
  timespec ts{0, ns};
  ::nanosleep(&ts, nullptr);
}

// Takes the markers of an open; false when another handle's forbid it.
bool claim_share(int lock_fd, uint8_t access, uint8_t share) {
  bool reads = access != ACCESS_WRITE;
  bool writes = access != ACCESS_READ;
  // Compatibility mode is taken as deny-none between our processes.
  bool denies_read = share == SHARE_DENY_ALL || share == SHARE_DENY_READ;
  bool denies_write = share == SHARE_DENY_ALL || share == SHARE_DENY_WRITE;

  bool gated = false;
  for (int i = 0; i < GATE_ATTEMPTS; ++i) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      gated = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    sleep_ns(GATE_WAIT_NS);
  }
  bool refused = (reads && held_elsewhere(lock_fd, MARK_DENIES_READ)) ||
                 (writes && held_elsewhere(lock_fd, MARK_DENIES_WRITE)) ||
                 (denies_read && held_elsewhere(lock_fd, MARK_READS)) ||
                 (denies_write && held_elsewhere(lock_fd, MARK_WRITES));
  if (!refused) {
    if (reads) take(lock_fd, MARK_READS);
    if (writes) take(lock_fd, MARK_WRITES);
    if (denies_read) take(lock_fd, MARK_DENIES_READ);
    if (denies_write) take(lock_fd, MARK_DENIES_WRITE);
  }
  if (gated) ::flock(lock_fd, LOCK_UN);
  return !refused;
}

// A descriptor of its own for the markers, on the same file as fd; -1 when
// the file cannot be read (then its share mode is not kept).
int open_lock_fd(const std::string& host_path, int fd) {
  int lock_fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (lock_fd < 0) return -1;
  struct stat a{}, b{};
  if (::fstat(fd, &a) != 0 || ::fstat(lock_fd, &b) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
    ::close(lock_fd);
    return -1;
  }
  return lock_fd;
}

void close_handle(Handle& h) {
  if (!h.device && h.fd >= 0) ::close(h.fd);
  if (h.lock_fd >= 0) ::close(h.lock_fd);
  h = Handle{};
}

// Only regular files are opened: a FIFO would hold a read for ever, a device
// such as /dev/zero never ends. The machine tells whoever asked to be told.
void tell_nobody(const std::string&, host::FileKind) {}

dos::RefusalTeller tell_refusal = tell_nobody;

// Opens host_path for a new handle; O_CREAT in flags creates it. truncate
// empties it once the share check has passed.
int open_handle(const std::string& host_path, int flags, uint8_t access, uint8_t share, bool truncate,
                uint16_t* handle) {
  int h = free_handle();
  if (h < 0) return DOS_ERR_TOO_MANY_OPEN;
  // Non-blocking only for the open itself, so that a FIFO cannot hang it.
  int fd = ::open(host_path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) return dos_error_of(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return DOS_ERR_ACCESS_DENIED;
  }
  if (host::FileKind kind = host::file_kind(st); kind != host::FileKind::regular) {
    ::close(fd);
    tell_refusal(host_path, kind);
    return DOS_ERR_ACCESS_DENIED;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int lock_fd = open_lock_fd(host_path, fd);
  if (lock_fd >= 0 && !claim_share(lock_fd, access, share)) {
    ::close(lock_fd);
    ::close(fd);
    return DOS_ERR_ACCESS_DENIED;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int err = dos_error_of(errno);
    if (lock_fd >= 0) ::close(lock_fd);
    ::close(fd);
    return err;
  }
  Handle& entry = handles()[size_t(h)];
  entry.open = true;
  entry.device = false;
  entry.fd = fd;
  entry.lock_fd = lock_fd;
  entry.access = access;
  *handle = uint16_t(h);
  return DOS_OK;
}

void set_append(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  int wanted = on ? (flags | O_APPEND) : (flags & ~O_APPEND);
  if (wanted != flags) ::fcntl(fd, F_SETFL, wanted);
}

}  // namespace

void dos::set_refusal_teller(RefusalTeller teller) { tell_refusal = teller ? teller : tell_nobody; }

void dos::reset_files() {
  for (Handle& h : handles()) close_handle(h);
  // The standard devices; AUX and PRN lead nowhere.
  for (int h = 0; h < FIRST_FILE_HANDLE; ++h) {
    Handle& entry = handles()[size_t(h)];
    entry.open = true;
    entry.device = true;
    entry.fd = h <= 2 ? h : -1;
    entry.access = h == 0 ? ACCESS_READ : h <= 2 ? ACCESS_WRITE : ACCESS_READ_WRITE;
  }
}

int dos::create_file(const char* path, uint16_t attributes, uint16_t* handle) {
  std::string host;
  int err = dos::map_path(path, true, host);
  if (err != DOS_OK) return err == DOS_ERR_FILE_NOT_FOUND ? DOS_ERR_PATH_NOT_FOUND : err;
  err = open_handle(host, O_RDWR | O_CREAT, ACCESS_READ_WRITE, SHARE_COMPATIBILITY, true, handle);
  if (err == DOS_OK && (attributes & 0x01) != 0) {  // read-only attribute: the new handle still writes
    struct stat st{};
    if (::fstat(handles()[*handle].fd, &st) == 0) ::fchmod(handles()[*handle].fd, st.st_mode & ~0222);
  }
  return err;
}

int dos::create_new_file(const char* path, uint16_t* handle) {
  std::string host;
  int err = dos::map_path(path, true, host);
  if (err != DOS_OK) return err == DOS_ERR_FILE_NOT_FOUND ? DOS_ERR_PATH_NOT_FOUND : err;
  return open_handle(host, O_RDWR | O_CREAT | O_EXCL, ACCESS_READ_WRITE, SHARE_COMPATIBILITY, false, handle);
}

int dos::open_file(const char* path, uint8_t mode, uint16_t* handle) {
  uint8_t access = mode & ACCESS_MASK;
  uint8_t share = mode & SHARE_MASK;
  if (access > ACCESS_READ_WRITE || share > SHARE_DENY_NONE) return DOS_ERR_INVALID_ACCESS;
  std::string host;
  int err = dos::map_path(path, false, host);
  if (err != DOS_OK) return err;
  int flags = access == ACCESS_READ ? O_RDONLY : access == ACCESS_WRITE ? O_WRONLY : O_RDWR;
  return open_handle(host, flags, access, share, false, handle);
}

int dos::close_file(uint16_t handle) {
  Handle* h = handle_at(handle);
  if (!h) return DOS_ERR_INVALID_HANDLE;
  close_handle(*h);
  return DOS_OK;
}

int dos::read_file(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* done) {
  Handle* h = handle_at(handle);
  if (!h) return DOS_ERR_INVALID_HANDLE;
  if (h->access == ACCESS_WRITE) return DOS_ERR_ACCESS_DENIED;
  *done = 0;
  if (count == 0 || h->fd < 0) return DOS_OK;
  // Straight into memory; a buffer that runs past the end of memory is read
  // whole and only what fits is kept.
  bool fits = linear(segment, offset) + count <= MEMORY_SIZE;
  std::vector<uint8_t> buffer(fits ? 0 : count);
  uint8_t* into = fits ? mem(segment, offset) : buffer.data();
  ssize_t n;
  do n = ::read(h->fd, into, count);
  while (n < 0 && errno == EINTR);
  if (n < 0) return DOS_ERR_ACCESS_DENIED;
  if (!fits) copy_to(segment, offset, buffer.data(), size_t(n));
  *done = uint16_t(n);
  return DOS_OK;
}

int dos::write_file(uint16_t handle, uint16_t segment, uint16_t offset, uint16_t count, uint16_t* done) {
  Handle* h = handle_at(handle);
  if (!h) return DOS_ERR_INVALID_HANDLE;
  if (h->access == ACCESS_READ && !h->device) return DOS_ERR_ACCESS_DENIED;
  *done = 0;
  if (h->fd < 0) {
    *done = count;  // AUX and PRN swallow what they get
    return DOS_OK;
  }
  if (count == 0) {
    // A write of nothing sets the file's end at the current position.
    if (h->device) return DOS_OK;
    off_t at = ::lseek(h->fd, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(h->fd, at) != 0) return DOS_ERR_ACCESS_DENIED;
    return DOS_OK;
  }
  std::vector<uint8_t> buffer(count);
  copy_from(buffer.data(), segment, offset, count);
  if (h->device && h->fd == STDERR_FILENO) {
    // Where the door tells the sysop what went wrong: the trace takes it too.
    if (!host::report_bytes(reinterpret_cast<const char*>(buffer.data()), count)) return DOS_ERR_ACCESS_DENIED;
    *done = count;
    return DOS_OK;
  }
  int flags = ::fcntl(h->fd, F_GETFL);
  bool appending = flags >= 0 && (flags & O_APPEND) != 0;
  if (appending && h->lock_fd >= 0) {
    while (::flock(h->lock_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  struct stat before{};
  if (appending && ::fstat(h->fd, &before) != 0) appending = false;
  size_t written = 0;
  while (written < count) {
    ssize_t n = ::write(h->fd, buffer.data() + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (written == 0 && errno != ENOSPC && errno != EFBIG) return DOS_ERR_ACCESS_DENIED;
      break;  // a full disk, or a file at its size limit, shows as a short count, as on DOS
    }
    if (n == 0) break;
    written += size_t(n);
  }
  if (appending && written < count && ::ftruncate(h->fd, before.st_size) == 0) written = 0;
  if (appending && h->lock_fd >= 0) ::flock(h->lock_fd, LOCK_UN);
  *done = uint16_t(written);
  return DOS_OK;
}

int dos::seek_file(uint16_t handle, uint8_t origin, int32_t offset, uint32_t* position) {
  Handle* h = handle_at(handle);
  if (!h) return DOS_ERR_INVALID_HANDLE;
  if (origin > 2) return DOS_ERR_INVALID_FUNCTION;
  if (h->device || h->fd < 0) {
    *position = 0;
    return DOS_OK;
  }
  bool query = origin == 1 && offset == 0;
  if (!query && h->access != ACCESS_READ) set_append(h->fd, origin == 2 && offset == 0);
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t at = ::lseek(h->fd, off_t(offset), whence);
  if (at < 0) return DOS_ERR_INVALID_FUNCTION;
  *position = uint32_t(at);
  return DOS_OK;
}

}  // namespace pc
