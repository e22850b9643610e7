// Choosing the sysop's console from TOMEHALL_CONSOLE, and the current one.
#include "host/console/console.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "host/line/line.h"

namespace host {
namespace {

std::unique_ptr<Console> owned;
Console* current = nullptr;
FrameSource source = nullptr;
std::string title;

bool stdio_is_terminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

bool caller_on_stdio() { return stdio_is_caller_line(); }

Console* open_setting(const char* setting, std::string* error) {
  if (setting == nullptr || *setting == '\0')
    return stdio_is_terminal() && !caller_on_stdio() ? open_tty_console(nullptr, error) : open_none_console();
  if (std::strcmp(setting, "none") == 0) return open_none_console();
  if (std::strcmp(setting, "tty") == 0) return open_tty_console(nullptr, error);
  if (std::strncmp(setting, "tty:", 4) == 0 && setting[4] != '\0') return open_tty_console(setting + 4, error);
  if (std::strncmp(setting, "socket:", 7) == 0) return open_socket_console(setting + 7, error);
  if (std::strncmp(setting, "script:", 7) == 0) return open_script_console(setting + 7, error);
  if (error) *error = " is not a console setting (tty, tty:DEVICE, socket:PATH, none or script:ARG)";
  return nullptr;
}

}  // namespace

Console* console() {
  if (current) return current;
  static Console* quiet = open_none_console();
  return quiet;
}

void set_console(Console* c) { current = c; }

bool select_console(const char* setting, std::string* error) {
  std::string why;
  Console* c = open_setting(setting, &why);
  if (c == nullptr) {
    if (!why.empty() && why[0] != ' ' && why[0] != ':') why = ": " + why;
    if (error) *error = std::string("TOMEHALL_CONSOLE=") + (setting ? setting : "") + why;
    return false;
  }
  if (owned && owned.get() != c) owned->restore();
  owned.reset(c);
  current = c;
  return true;
}

void set_session_title(const std::string& t) { title = t; }
const std::string& session_title() { return title; }

void set_frame_source(FrameSource s) { source = s; }
FrameSource frame_source() { return source; }

bool current_frame(const uint8_t** cells, CursorState* cursor) {
  *cells = nullptr;
  if (source) source(cells, cursor);
  return *cells != nullptr;
}

}  // namespace host
