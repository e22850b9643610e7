// Feeds arbitrary bytes to the table-of-contents reader as TOMEHALL.TOC.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/toc.h"
#include "pc/boot.h"
#include "pc/machine.h"

namespace {

// The directory and the installed BIOS and DOS are made on the first call and shared by every
// later input.
std::string& directory() {
  static std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-toc-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so pattern is what gets returned.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    pc::reset();
    if (!pc::install_bios() || !pc::install_dos()) abort();
    return pattern;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = directory();
  std::string path = dir + "/TOMEHALL.TOC";
  // "wb" truncates, so a shorter input keeps no tail of a longer one before it.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  // Closing flushes the buffered bytes, which the reader could otherwise miss.
  std::fclose(f);

  clear_visit_state();
  if (read_table_of_contents(dir.c_str()) != 0) abort();
  // Checked before the loop, which uses the count to index visit.articles.
  if (visit.article_count < 0 || visit.article_count > MAX_ARTICLES) abort();
  for (int i = 0; i < visit.article_count; ++i) {
    if (visit.articles[i] == nullptr) abort();
    // The terminator needs a byte too: an array of 13 passes with at most 12 characters.
    if (std::strlen(visit.articles[i]->path) >= sizeof visit.articles[i]->path) abort();
    if (std::strlen(visit.articles[i]->title) >= sizeof visit.articles[i]->title) abort();
  }
  if (std::strlen(visit.toc_title) >= sizeof visit.toc_title) abort();
  if (std::strlen(visit.toc_subtitle) >= sizeof visit.toc_subtitle) abort();
  if (std::strlen(visit.download_file_name) >= sizeof visit.download_file_name) abort();
  if (std::strlen(visit.intro_screen_path) >= sizeof visit.intro_screen_path) abort();
  clear_visit_state();
  return 0;
}
