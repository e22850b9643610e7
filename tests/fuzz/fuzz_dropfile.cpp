// Feeds arbitrary bytes to the drop-file reader as DOOR.SYS.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = directory();
  std::string path = dir + "/DOOR.SYS";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) abort();
  std::fclose(f);

  // A fresh DOS for each input: no handle, drive or block left from the last.
  if (!pc::install_dos()) abort();
  dos_crt_reset();
  reset_door_records();
  if (dir.size() >= sizeof door_settings.drop_file_dir) abort();
  std::snprintf(door_settings.drop_file_dir, sizeof door_settings.drop_file_dir, "%s", dir.c_str());
  if (read_drop_file() != 0) abort();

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
  return 0;
}
