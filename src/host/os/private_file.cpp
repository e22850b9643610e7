// O_NOFOLLOW and a check of the open file itself (not its name, which may
// change between a look and the open), and O_EXCL with a random part.
#include "host/os/private_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {
namespace {

constexpr mode_t PRIVATE_MODE = 0600;
constexpr int NAME_ATTEMPTS = 16;

// Why the open file must not be written; "" when it may.
std::string refusal_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to another user";
  if (st.st_nlink > 1) return "has other names (hard links)";
  if ((st.st_mode & 07777) != PRIVATE_MODE && ::fchmod(fd, PRIVATE_MODE) != 0)
    return std::string("cannot be made private (0600): ") + std::strerror(errno);
  return "";
}

// Twelve hex digits from the kernel's random source: 48 bits to guess.
bool random_part(std::string* out) {
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) return false;
  char text[2 * sizeof bytes + 1];
  for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  *out = text;
  return true;
}

}  // namespace

int open_private_append(const std::string& path, std::string* why) {
  // Non-blocking, so that a FIFO planted at the name does not hold the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, PRIVATE_MODE);
  if (fd < 0) {
    int error = errno;
    struct stat st {};
    bool there = ::lstat(path.c_str(), &st) == 0;
    if (there && S_ISLNK(st.st_mode)) *why = "is a symbolic link, which is not followed";
    else if (there && !S_ISREG(st.st_mode)) *why = "is not a regular file";
    else *why = std::strerror(error);
    return -1;
  }
  std::string refused = refusal_of(fd);
  if (!refused.empty()) {
    ::close(fd);
    *why = refused;
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_APPEND);
  return fd;
}

int create_private_file(const std::string& stem, const std::string& suffix, std::string* path, std::string* why) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    std::string part;
    if (!random_part(&part)) {
      *why = std::string("no random name: ") + std::strerror(errno);
      return -1;
    }
    *path = stem + part + suffix;
    int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, PRIVATE_MODE);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
      *why = std::strerror(errno);
      return -1;
    }
  }
  *why = "every name tried was taken";
  return -1;
}

}  // namespace host
