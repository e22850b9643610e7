#include "host/text/caller_terminal.h"

namespace host {
namespace {

std::string terminal_text;
std::string waiting_text;

}  // namespace

void set_caller_terminal(const std::string& terminal) { terminal_text = terminal; }
const std::string& caller_terminal() { return terminal_text; }

void set_line_waiting(const std::string& what) { waiting_text = what; }
const std::string& line_waiting() { return waiting_text; }

}  // namespace host
