// Feeds arbitrary bytes to the configuration readers: the head and the
// publication records, read inline or from the file that "@" names.
//
// The first byte chooses: even, the rest is the configuration file itself;
// odd, the rest is the publication file of a fixed configuration. Inputs that
// would end the door through the error log (no publication line, an "@" file
// that is not there, an empty "@" file) are read only as far as the head.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/publications.h"
#include "door/config.h"
#include "pc/boot.h"
#include "pc/machine.h"

namespace {

const char FIXED_HEAD[] = "DROP\r\nFuzz Board\r\n4\r\n3E8\r\n5\r\n6\r\n7\r\nWELCOME\r\nCLOSING\r\n@";

const std::string& directory() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-config-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    pc::reset();
    if (!pc::install_bios() || !pc::install_dos()) abort();
    return pattern;
  }();
  return dir;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

// What a text-mode reader sees ends at the first Ctrl-Z.
size_t text_length(const uint8_t* data, size_t size) {
  const void* z = std::memchr(data, 0x1A, size);
  return z ? size_t(static_cast<const uint8_t*>(z) - data) : size;
}

// The offset of line `number` (from 1) in the text, or -1 when there is none.
long line_start(const uint8_t* data, size_t size, int number) {
  size_t at = 0;
  for (int line = 1; line < number; ++line) {
    const void* lf = std::memchr(data + at, '\n', size - at);
    if (lf == nullptr) return -1;
    at = size_t(static_cast<const uint8_t*>(lf) - data) + 1;
  }
  return at < size ? long(at) : -1;
}

// Lines of the text, a last one without its line end included.
long count_lines(const uint8_t* data, size_t size) {
  long lines = 0;
  for (size_t i = 0; i < size; ++i) lines += data[i] == '\n';
  return lines + (size > 0 && data[size - 1] != '\n');
}

void check_text(const char* text, size_t size) {
  if (strnlen(text, size) >= size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& dir = directory();
  // A fresh DOS for each input: no handle, drive or block left from the last.
  if (!pc::install_dos()) abort();
  dos_forget_files();
  reset_door_records();

  bool through_at = (data[0] & 1) != 0;
  const uint8_t* body = data + 1;
  size_t length = size - 1;
  size_t text = text_length(body, length);
  bool reads_on;
  if (through_at) {
    std::string config = FIXED_HEAD + dir + "/PUBS.LST\r\n";
    write_file(dir + "/TOMEHALL.CFG", reinterpret_cast<const uint8_t*>(config.data()), config.size());
    write_file(dir + "/PUBS.LST", body, length);
    reads_on = text > 0;
  } else {
    write_file(dir + "/TOMEHALL.CFG", body, length);
    long tenth = line_start(body, text, 10);
    reads_on = tenth >= 0 && body[tenth] != '@';
  }

  DosFile* f = read_config_head((dir + "/TOMEHALL.CFG").c_str());
  if (f == nullptr) abort();
  check_text(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir);
  check_text(door_settings.bbs_name, sizeof door_settings.bbs_name);
  if (!reads_on) {
    dos_fclose(f);
    return 0;
  }
  // The reporting form: said, not ended on. Line 10 is there, so the list
  // reads, however few of its records are whole.
  PublicationSource source;
  int error = load_publication_list(f, &source);
  if (publication_count < 0 || publication_count > MAX_PUBLICATIONS) abort();
  // Every four whole lines after the ninth (or of the "@" file) make a record.
  long records = (count_lines(body, text) - (through_at ? 0 : 9)) / 4;
  if (publication_count != (records < MAX_PUBLICATIONS ? records : MAX_PUBLICATIONS)) abort();
  if (error != 0) abort();
  check_text(welcome_screen_path, sizeof welcome_screen_path);
  check_text(closing_screen_path, sizeof closing_screen_path);
  for (int i = 0; i < publication_count; ++i) {
    check_text(publications[i].name, sizeof publications[i].name);
    check_text(publications[i].directory, sizeof publications[i].directory);
    check_text(publications[i].download_line, sizeof publications[i].download_line);
    check_text(publications[i].access_line, sizeof publications[i].access_line);
  }
  return 0;
}
