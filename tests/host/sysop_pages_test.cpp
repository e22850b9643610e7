// The sysop's pages name what the code has: the line kinds and character set
// options of the parser's table in the README and the man page, every source
// file in ARCHITECTURE.md's map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/line/line_setting.h"

namespace {

namespace fs = std::filesystem;
// Reads the project's documentation as plain text and checks that it names what the code has. Two
// tests take their words from the host library's lists and look for them in one README row and one
// man page entry; the third walks the src folder and looks up each file in the map parsed from
// ARCHITECTURE.md. All paths start from TOMEHALL_SOURCE_DIR, which the build has to define. Each
// test first asserts that the text it searches was found, so a missing section is reported once
// and not word by word.
const fs::path SOURCE = TOMEHALL_SOURCE_DIR;

// A file that cannot be opened is recorded as a failure but does not stop the caller, which gets
// an empty list.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string lower(std::string text) {
  // The cast is needed because tolower is undefined for negative values, which bytes above 7F are
  // where char is signed.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The words come from the code's own lists, so a kind or option added there fails both tests until
// the pages name it.
std::vector<std::string> words_of_a_line_setting() {
  std::vector<std::string> words = host::line_kind_forms();
  for (const std::string& option : host::line_charset_options()) words.push_back(option);
  return words;
}

TEST(SysopPages, ReadmeEnvironmentTableNamesEveryLineKindAndCharset) {
  std::string row;
  for (const std::string& line : lines_of(SOURCE / "README.md"))
    if (line.rfind("| `TOMEHALL_COM1`", 0) == 0) row = line;
  ASSERT_FALSE(row.empty()) << "README.md has no environment table row for `TOMEHALL_COM1`";
  // The backquotes on both sides are part of the search, so a word that is only a piece of a
  // longer one does not count.
  for (const std::string& word : words_of_a_line_setting())
    EXPECT_NE(row.find("`" + word + "`"), std::string::npos)
        << "README.md's TOMEHALL_COM1 row does not name `" << word << "`, which the door takes";
}

// The man page's entry with its font macros joined back into words:
// ".BI tcp\-listen: host : port" reads "tcp-listen:host:port".
std::string man_page_entry(const std::string& name) {
  std::string entry;
  bool inside = false, heading = false;
  for (std::string line : lines_of(SOURCE / "doc" / "tomehall.1")) {
    // Has to be read before heading is set for this line: an entry's name stands on the line after
    // .TP, and only there can an entry open.
    bool after_tp = heading;
    heading = line == ".TP";
    if (heading) {
      // The .TP after the wanted entry ends it; those before it are passed over.
      if (inside) break;
      continue;
    }
    // Each pass makes the line one character shorter, so the loop ends.
    for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
    for (const char* font : {"\\fR", "\\fP", "\\fI", "\\fB"})
      for (size_t at; (at = line.find(font)) != std::string::npos;) line.erase(at, 3);
    if (after_tp && (line.rfind(".BR " + name, 0) == 0 || line.rfind(".B " + name, 0) == 0)) inside = true;
    if (!inside) continue;
    if (line.rfind(".B", 0) == 0 || line.rfind(".I", 0) == 0) {
      // Drops the macro's name up to the first space. Without a space, npos + 1 wraps to 0 and
      // nothing is erased.
      line.erase(0, line.find(' ') + 1);
      line.erase(std::remove(line.begin(), line.end(), ' '), line.end());
      line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    }
    // The space keeps the last word of one line from running into the first of the next.
    entry += line + " ";
  }
  return entry;
}

TEST(SysopPages, ManPageNamesEveryLineKindAndCharset) {
  // Both sides are lowered, so the page may write a placeholder in another case than the code
  // does.
  std::string entry = lower(man_page_entry("TOMEHALL_COM1"));
  ASSERT_FALSE(entry.empty()) << "doc/tomehall.1 has no entry for TOMEHALL_COM1";
  for (const std::string& word : words_of_a_line_setting())
    EXPECT_NE(entry.find(lower(word)), std::string::npos)
        << "doc/tomehall.1's TOMEHALL_COM1 entry does not name " << word << ", which the door takes";
}

// One item of the source map: the folder whose heading it is under and its
// text, continued lines included.
struct MapItem {
  std::string folder, text;
};

std::vector<MapItem> source_map() {
  std::vector<MapItem> items;
  std::string folder;
  for (const std::string& line : lines_of(SOURCE / "ARCHITECTURE.md")) {
    if (line.rfind("##", 0) == 0) {
      size_t at = line.find("src/");
      // The folder runs from "src/" to the first colon or space, or to the end of the heading: "##
      // src/host/: parts" gives "src/host/", and the loop below takes off the slash. A heading
      // without "src/" clears the folder, so its items belong to none.
      folder = at == std::string::npos ? "" : line.substr(at, line.find_first_of(": ", at) - at);
      while (!folder.empty() && folder.back() == '/') folder.pop_back();
      continue;
    }
    size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    // A dash at any indent starts an item, so nested ones stand alone. Other indented lines
    // continue the last item, and unindented prose is ignored.
    if (line.compare(text, 2, "- ") == 0) items.push_back({folder, line});
    else if (!items.empty() && text > 0) items.back().text += " " + line;
  }
  return items;
}

// Named as `name`, as `src/folder/name` anywhere, or a header as the `.h`
// beside its `stem.cpp`.
bool named(const std::vector<MapItem>& map, const std::string& folder, const std::string& name) {
  std::string stem = name.substr(0, name.rfind('.'));
  bool header = name.size() > 2 && name.ends_with(".h");
  for (const MapItem& item : map) {
    // A full path counts under any heading, so this comes before the folder is compared.
    if (item.text.find("`" + folder + "/" + name + "`") != std::string::npos) return true;
    if (item.folder != folder) continue;
    if (item.text.find("`" + name + "`") != std::string::npos) return true;
    // Under the right folder, an item with `a.cpp` and `.h` names a.h as well; both have to be in
    // the same item.
    if (header && item.text.find("`" + stem + ".cpp`") != std::string::npos &&
        item.text.find("`.h`") != std::string::npos)
      return true;
  }
  return false;
}

TEST(SysopPages, ArchitectureNamesEverySourceFile) {
  std::vector<MapItem> map = source_map();
  ASSERT_FALSE(map.empty()) << "ARCHITECTURE.md has no source map";
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(SOURCE / "src"))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), SOURCE).generic_string());
  // Directory iteration has no set order; sorting keeps the failures in the same order on each
  // run.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    // Paths are relative to the source root and begin with "src/", so a slash is always found:
    // "src/host/a.cpp" splits into "src/host" and "a.cpp".
    size_t slash = file.rfind('/');
    EXPECT_TRUE(named(map, file.substr(0, slash), file.substr(slash + 1)))
        << "ARCHITECTURE.md's source map does not name " << file
        << ": add it, with what it holds, under the heading of " << file.substr(0, slash);
  }
}

}  // namespace
