/*
 * Sorts files into kinds by the type bits of their stat mode, and gives each kind a phrase.
 */
#include "host/os/file_kind.h"

namespace host {

FileKind file_kind(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return FileKind::regular;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISFIFO(st.st_mode)) return FileKind::fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return FileKind::device;
  if (S_ISSOCK(st.st_mode)) return FileKind::socket;
  return FileKind::other;
}

FileKind file_kind_of(const char* path) {
  struct stat st{};
  // Any failure of stat counts as missing, so a dangling symlink gives "no file" too.
  if (::stat(path, &st) != 0) return FileKind::missing;
  return file_kind(st);
}

const char* file_kind_name(FileKind kind) {
  switch (kind) {
    case FileKind::missing: return "no file";
    case FileKind::regular: return "a regular file";
    case FileKind::directory: return "a directory";
    case FileKind::fifo: return "a FIFO";
    case FileKind::device: return "a device";
    case FileKind::socket: return "a socket";
    // Goes on to the return below, which also serves a value outside the enum.
    case FileKind::other: break;
  }
  return "a special file";
}

}  // namespace host
