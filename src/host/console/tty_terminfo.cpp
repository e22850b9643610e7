/*
 * Looks up terminfo strings, fills in their parameters and drops the padding, so the result can be
 * written directly.
 */
#include "host/console/tty_terminfo.h"

#include <curses.h>

#include <cstring>

namespace host {

const char* capability(const char* name) {
  char* s = tigetstr(name);
  // tigetstr gives -1 for a name that is no string capability, null for an absent one.
  return (s == nullptr || s == reinterpret_cast<char*>(-1)) ? nullptr : s;
}

std::string without_padding(const char* s) {
  std::string out;
  if (s == nullptr) return out;
  for (const char* p = s; *p; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end) {
        // The loop's ++p then steps past the '>'; an unclosed "$<" is copied as text.
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string scroll_region(int top, int bottom) {
  const char* csr = capability("csr");
  return csr ? without_padding(tiparm(csr, top, bottom)) : std::string();
}

std::string cursor_to(int row, int column) {
  const char* cup = capability("cup");
  return cup ? without_padding(tiparm(cup, row, column)) : std::string();
}

}  // namespace host
