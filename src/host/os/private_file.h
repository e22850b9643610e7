// The sysop's own files that a door writes beside what others may touch:
// the trace and the session recordings. Neither follows a link planted at
// its name, writes into a file of someone else's, nor leaves what it writes
// readable by others.
#pragma once

#include <string>

namespace host {

// Opens `path` to append, creating it 0600. Refused, -1 with the reason: a
// symbolic link, anything but a regular file, a file of another user, or
// one with other names (hard links). A file of the sysop's own with another
// mode is made 0600 first.
int open_private_append(const std::string& path, std::string* why);

// Creates a new file 0600 named `stem`, a random part no one can name in
// advance, then `suffix`; a name already taken is tried again with another.
// -1 with the reason when none can be made; *path gets the name.
int create_private_file(const std::string& stem, const std::string& suffix, std::string* path, std::string* why);

}  // namespace host
