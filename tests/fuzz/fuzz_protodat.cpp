// Arbitrary bytes as the sysop's PROTO.DAT, read when a caller asks for a
// download: the caller opens the demo board's almanac, asks for its file and
// answers the protocol menu with the key of the file's first line. The
// session must end as sessions do, and the menu must have offered its
// protocols within its prompt.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/session_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::board_file("PROTO.DAT", data, size);
  fuzz::SessionScript s;
  s.bytes_per_wait = 1;
  // Past the welcome, the almanac, its download, the first protocol key, and
  // the keys that end whatever follows.
  std::string caller = " 2\r D\r";
  caller += char(size > 0 && data[0] != '\r' && data[0] != '\n' ? data[0] : 'Z');
  caller += "\r  \r\rQ\r";
  s.caller.assign(caller.begin(), caller.end());

  fuzz::SessionOutcome outcome = fuzz::run_session(s);
  const char* tail = "or [Enter] to abort: ";
  std::string received(outcome.received.begin(), outcome.received.end());
  if (received.find(tail) == std::string::npos) std::abort();
  return 0;
}
