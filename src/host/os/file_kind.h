// What kind of file a path names. The door opens regular files alone: a
// FIFO whose writer never writes holds a read for ever, and a device such as
// /dev/zero never ends; a directory is no text.
#pragma once

#include <sys/stat.h>

namespace host {

enum class FileKind { missing, regular, directory, fifo, device, socket, other };

FileKind file_kind(const struct stat& st);
// Follows symlinks, as an open does: a link to a regular file is regular.
FileKind file_kind_of(const char* path);

// "a directory", "a FIFO", "a device", "a socket", "a special file"; "a
// regular file" and "no file" for the other two.
const char* file_kind_name(FileKind kind);

}  // namespace host
