// DOS paths on the host: drive letters, current directories and names matched
// without regard to case, as a DOS program expects of its file system.
//
// A drive letter is a host directory (the sysop's drive setting, handed
// down at boot); C: without one is the host root, so host paths such as /srv/bbs work as written.
// The current directory of the current drive is the host process's own; the
// other drives keep theirs here, as host paths.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "pc/dos/dos.h"
#include "pc/dos/dos_internal.h"

namespace pc {
namespace {

constexpr int DRIVE_COUNT = 26;  // LASTDRIVE=Z
constexpr int DRIVE_C = 2;

struct Drives {
  int current = DRIVE_C;
  std::array<std::string, DRIVE_COUNT> dirs;  // host directory; empty: the drive's root
  std::string start_dir;                      // the host cwd when DOS started
  std::array<std::string, DRIVE_COUNT> roots; // the sysop's setting; empty: none
};

Drives& drives() {
  static Drives d;
  return d;
}

// Asked at every path resolved: on the stack, and on the heap only for a
// directory deeper than that.
std::string host_cwd() {
  char near[4096];
  if (::getcwd(near, sizeof near) != nullptr) return near;
  std::vector<char> buf(sizeof near);
  while (errno == ERANGE && buf.size() <= (1u << 20)) {
    buf.resize(buf.size() * 2);
    if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
  }
  return "/";
}

std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The host directory of a drive, or nothing when the drive does not exist.
std::optional<std::string> drive_root(int drive) {
  if (drive < 0 || drive >= DRIVE_COUNT) return std::nullopt;
  const std::string& setting = drives().roots[size_t(drive)];
  if (!setting.empty()) {
    std::string root = setting;
    if (root[0] != '/') {
      const std::string& base = drives().start_dir.empty() ? host_cwd() : drives().start_dir;
      root = base + "/" + root;
    }
    return strip_trailing_slashes(root);
  }
  if (drive == DRIVE_C) return std::string("/");
  return std::nullopt;
}

std::string drive_dir(int drive, const std::string& root) {
  Drives& d = drives();
  if (drive == d.current) return host_cwd();
  return d.dirs[size_t(drive)].empty() ? root : d.dirs[size_t(drive)];
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent_of(const std::string& dir) {
  size_t slash = dir.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return dir.substr(0, slash);
}

// How many names dir lies below root, or -1 when it is not below it.
int depth_below(const std::string& root, const std::string& dir) {
  std::string rest;
  if (root == "/") {
    rest = dir;
  } else if (dir == root) {
    return 0;
  } else if (dir.compare(0, root.size(), root) == 0 && dir.size() > root.size() && dir[root.size()] == '/') {
    rest = dir.substr(root.size());
  } else {
    return -1;
  }
  int depth = 0;
  bool in_name = false;
  for (char c : rest) {
    if (c == '/') {
      in_name = false;
    } else if (!in_name) {
      in_name = true;
      ++depth;
    }
  }
  return depth;
}

bool same_name_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// The host name in dir that a DOS name stands for: the name itself when it
// exists, else the first entry equal to it without regard to case.
std::optional<std::string> match_name(const std::string& dir, const std::string& name) {
  struct stat st{};
  std::string exact = join(dir, name);
  if (::lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    if (same_name_ignoring_case(e->d_name, name.c_str())) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Splits off the drive letter and resolves the rest name by name.
int resolve(const char* dos_path, bool for_create, std::string& host_path, int* drive_out) {
  size_t length = ::strnlen(dos_path, DOS_PATH_MAX);
  if (length >= size_t(DOS_PATH_MAX)) return DOS_ERR_PATH_NOT_FOUND;
  std::string path(dos_path, length);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  int drive = drives().current;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    path.erase(0, 2);
  }
  if (drive_out) *drive_out = drive;
  std::optional<std::string> root = drive_root(drive);
  if (!root) return DOS_ERR_PATH_NOT_FOUND;

  std::string at;
  int depth;  // names below the drive's root; ".." may not climb above it
  if (!path.empty() && path[0] == '/') {
    at = *root;
    depth = 0;
  } else {
    at = drive_dir(drive, *root);
    depth = depth_below(*root, at);
    if (depth < 0) depth = depth_below("/", at);  // a cwd outside the drive: climb to the host root
  }

  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }

  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    bool last = i + 1 == names.size();
    if (name == ".") continue;
    if (name == "..") {
      if (depth == 0) return DOS_ERR_PATH_NOT_FOUND;
      --depth;
      at = parent_of(at);
      continue;
    }
    std::optional<std::string> found = match_name(at, name);
    if (!found) {
      if (!last) return DOS_ERR_PATH_NOT_FOUND;
      if (!is_directory(at)) return DOS_ERR_PATH_NOT_FOUND;
      if (!for_create) return DOS_ERR_FILE_NOT_FOUND;
      found = name;
    } else if (!last && !is_directory(join(at, *found))) {
      return DOS_ERR_PATH_NOT_FOUND;
    }
    at = join(at, *found);
    ++depth;
  }
  host_path = at;
  return DOS_OK;
}

}  // namespace

int dos::map_path(const char* dos_path, bool for_create, std::string& host_path) {
  return resolve(dos_path, for_create, host_path, nullptr);
}

void dos::set_drive_roots(const std::array<std::string, 26>& roots) {
  static_assert(DRIVE_COUNT == 26);
  drives().roots = roots;
}

void dos::reset_drives() {
  Drives& d = drives();
  d.current = DRIVE_C;
  for (std::string& dir : d.dirs) dir.clear();
  d.start_dir = host_cwd();
}

int dos::current_drive() { return drives().current; }

int dos::select_drive(int drive) {
  Drives& d = drives();
  if (drive != d.current) {
    std::optional<std::string> root = drive_root(drive);
    if (root) {
      std::string target = d.dirs[size_t(drive)].empty() ? *root : d.dirs[size_t(drive)];
      std::string here = host_cwd();
      if (::chdir(target.c_str()) == 0) {
        d.dirs[size_t(d.current)] = here;
        d.dirs[size_t(drive)].clear();
        d.current = drive;
      }
    }
  }
  return DRIVE_COUNT;
}

int dos::change_dir(const char* path) {
  std::string host;
  int drive = 0;
  int err = resolve(path, false, host, &drive);
  if (err != DOS_OK) return DOS_ERR_PATH_NOT_FOUND;
  if (!is_directory(host)) return DOS_ERR_PATH_NOT_FOUND;
  if (drive == drives().current) return ::chdir(host.c_str()) == 0 ? DOS_OK : DOS_ERR_PATH_NOT_FOUND;
  drives().dirs[size_t(drive)] = host;
  return DOS_OK;
}

int dos::current_dir(int drive, std::string& out) {
  int d = drive == 0 ? drives().current : drive - 1;
  std::optional<std::string> root = drive_root(d);
  if (!root) return DOS_ERR_INVALID_DRIVE;
  std::string dir = drive_dir(d, *root);
  std::string rest;
  if (*root == "/") {
    rest = dir;
  } else if (dir == *root) {
    rest.clear();
  } else if (depth_below(*root, dir) > 0) {
    rest = dir.substr(root->size());
  } else {
    return DOS_ERR_INVALID_DRIVE;  // the host cwd lies outside the drive's directory
  }
  size_t first = rest.find_first_not_of('/');
  rest = first == std::string::npos ? std::string() : rest.substr(first);
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  if (rest.size() >= size_t(DOS_PATH_MAX)) return DOS_ERR_PATH_NOT_FOUND;
  out = rest;
  return DOS_OK;
}

}  // namespace pc
