// The demo board copied into a test's own folder: the board's files alone.
// A demo that runs meanwhile keeps its nodes folder, its consoles' sockets
// and its logs beside them; a socket cannot be copied, and none of these is
// part of the board.
#pragma once

#include <filesystem>
#include <string>

namespace testing_demo {

// What a running demo leaves in its folder, not the board's.
inline bool made_by_a_run(const std::filesystem::path& relative, std::filesystem::file_type type) {
  namespace fs = std::filesystem;
  if (type != fs::file_type::directory && type != fs::file_type::regular) return true;  // sockets, FIFOs, links
  if (relative == "nodes") return true;
  std::string name = relative.filename().string();
  return name == "TOMEHALL.ERR" || (name.size() > 4 && name.compare(name.size() - 4, 4, ".LOG") == 0);
}

// Copies `from` (the demo folder unless given) into `to`, which is made if
// it is not there; throws as std::filesystem does when a file cannot be read.
inline void copy_demo(const std::filesystem::path& to,
                      const std::filesystem::path& from = std::filesystem::path(TOMEHALL_SOURCE_DIR) / "demo") {
  namespace fs = std::filesystem;
  fs::create_directories(to);
  for (auto at = fs::recursive_directory_iterator(from); at != fs::recursive_directory_iterator(); ++at) {
    fs::path relative = fs::relative(at->path(), from);
    fs::file_type type = at->symlink_status().type();
    if (made_by_a_run(relative, type)) {
      if (type == fs::file_type::directory) at.disable_recursion_pending();
      continue;
    }
    if (type == fs::file_type::directory) fs::create_directories(to / relative);
    else fs::copy_file(at->path(), to / relative, fs::copy_options::overwrite_existing);
  }
}

}  // namespace testing_demo
