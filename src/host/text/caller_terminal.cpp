/*
 * Keeps two process-wide strings, the caller's terminal and what the line waits for, whose getters
 * return references that show later sets.
 */
#include "host/text/caller_terminal.h"

#include <cctype>

namespace host {
namespace {

std::string terminal_text;
std::string waiting_text;

}  // namespace

void set_caller_terminal(const std::string& terminal) { terminal_text = terminal; }
const std::string& caller_terminal() { return terminal_text; }

void set_line_waiting(const std::string& what) { waiting_text = what; }
const std::string& line_waiting() { return waiting_text; }

bool terminal_type_speaks_ansi(const std::string& type) {
  std::string t;
  for (char c : type) t += char(std::tolower(static_cast<unsigned char>(c)));
  // Compared in lower case, so "DUMB" is refused too; an empty type passes.
  return t != "dumb" && t != "unknown" && t != "tty33" && t != "network";
}

}  // namespace host
