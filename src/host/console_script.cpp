/*
 * Opening a script console always fails here; error may be null.
 */
#include "host/console.h"

namespace host {

Console* open_script_console(const char*, std::string* error) {
  if (error) *error = "script console not available";
  return nullptr;
}

}  // namespace host
