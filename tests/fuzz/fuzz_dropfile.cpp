// Feeds arbitrary bytes to the drop-file reader, as DOOR.SYS found in the
// drop-file directory and as DOOR32.SYS named by the board.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "door/config.h"
#include "pc/boot.h"
#include "pc/machine.h"

namespace {

const std::string& directory() {
  static const std::string dir = [] {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-drop-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) abort();
    pc::reset();
    if (!pc::install_bios() || !pc::install_dos()) abort();
    return pattern;
  }();
  return dir;
}

void check_text(const char* text, size_t size) {
  if (strnlen(text, size) >= size) abort();
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);
}

void check_record(uint8_t door32) {
  check_text(caller.user_name, sizeof caller.user_name);
  check_text(caller.city, sizeof caller.city);
  check_text(caller.home_phone, sizeof caller.home_phone);
  check_text(caller.data_phone, sizeof caller.data_phone);
  check_text(caller.password, sizeof caller.password);
  check_text(caller.last_call_date, sizeof caller.last_call_date);
  check_text(caller.expiration_date, sizeof caller.expiration_date);
  check_text(caller.sysop_name, sizeof caller.sysop_name);
  if (caller.local_mode > 1 || caller.caller_ansi > 1 || caller.page_bell > 1) abort();
  if (caller.local_mode && caller.port_number != 0) abort();
  if (caller.door32 != door32) abort();
  // DOOR32.SYS always puts the caller on COM1 and carries no DOOR.SYS lines.
  if (door32 && (caller.port_number != 0 || caller.city[0] || std::strcmp(caller.sysop_name, "Sysop") != 0 || caller.default_colour != 14))
    abort();
  if (door32 && caller.local_mode && caller.comm_type != 0) abort();
  if (!door32 && (caller.comm_type != 0 || caller.comm_handle != 0)) abort();
}

// A fresh DOS and fresh records for each reading: no handle, drive or block
// left from the last.
void fresh() {
  if (!pc::install_dos()) abort();
  dos_forget_files();
  reset_door_records();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = directory();
  write_file(dir + "/DOOR.SYS", data, size);
  fresh();
  if (dir.size() >= sizeof door_settings.drop_file_dir) abort();
  std::snprintf(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, "%s", dir.c_str());
  if (read_drop_file() != 0) abort();
  check_record(0);

  std::string door32 = dir + "/door32.sys";
  write_file(door32, data, size);
  fresh();
  name_drop_file(door32.c_str());
  if (read_drop_file() != 0) abort();
  check_record(1);
  return 0;
}
