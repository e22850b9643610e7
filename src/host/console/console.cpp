// Choosing the sysop's console from TOMEHALL_CONSOLE, and the current one.
#include "host/console/current_console.h"

#include <unistd.h>

#include <cstring>
#include <memory>

#include "host/line/waiting_console.h"
#include "host/os/signals.h"

namespace host {
namespace {

// Parses the console setting, opens the console it names and keeps it as the current one for the
// machine and the layers below. A console opened by select_console is owned here, while
// set_console only points at one that its caller must keep alive. The functions handed to those
// layers look up the current console at each call.
std::unique_ptr<Console> owned;
Console* current = nullptr;
ConsoleSetting chosen;
FrameSource source = nullptr;

// What the layers below ask of the current console, handed down when one
// becomes current: its serving while a line waits for the caller, and
// whether a hang-up was its terminal's.
ConsoleWait serve_current() {
  Console* c = console();
  int fd = c->serve_while_waiting();
  // With no descriptor to watch, the limit is -1 too, whatever the console would say.
  return {fd, fd >= 0 ? c->wait_limit_ms() : -1};
}
bool suspend_current() { return console()->suspend(); }
void resume_current() { console()->resume(); }
bool current_terminal_gone() { return console()->terminal_gone(); }

void make_current(Console* c) {
  current = c;
  set_waiting_console({.serve = serve_current, .suspend = suspend_current, .resume = resume_current});
  set_sysop_hangup_check(current_terminal_gone);
}

bool stdio_is_terminal() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

Console* open_setting(const ConsoleSetting& s, std::string* error) {
  switch (s.kind) {
    case ConsoleSetting::Kind::automatic:
      // Redirecting either stdin or stdout is enough to get the console that none gives.
      return stdio_is_terminal() && !s.caller_on_stdio ? open_tty_console(nullptr, s.caller_on_stdio, error)
                                                       : open_none_console();
    case ConsoleSetting::Kind::none: return open_none_console();
    case ConsoleSetting::Kind::tty:
      return open_tty_console(s.argument.empty() ? nullptr : s.argument.c_str(), s.caller_on_stdio, error);
    case ConsoleSetting::Kind::socket: return open_socket_console(s.argument.c_str(), error);
    case ConsoleSetting::Kind::script: return open_script_console(s.argument.c_str(), error);
  }
  return nullptr;
}

}  // namespace

bool parse_console_setting(const char* text, bool caller_on_stdio, ConsoleSetting* setting, std::string* error) {
  ConsoleSetting s;
  s.text = text ? text : "";
  s.caller_on_stdio = caller_on_stdio;
  // Changes s only on a match, so a failed try leaves it clean for the next; "socket:/tmp/n1"
  // gives the argument "/tmp/n1".
  auto with = [&](const char* word, ConsoleSetting::Kind kind) {
    size_t n = std::strlen(word);
    if (s.text.compare(0, n, word) != 0) return false;
    s.kind = kind;
    s.argument = s.text.substr(n);
    return true;
  };
  // The size test turns away a bare "tty:", which names no device. Empty text keeps the kind that
  // ConsoleSetting starts with.
  bool known = s.text.empty() || s.text == "none" || s.text == "tty" ||
               (s.text.size() > 4 && with("tty:", ConsoleSetting::Kind::tty)) ||
               with("socket:", ConsoleSetting::Kind::socket) || with("script:", ConsoleSetting::Kind::script);
  if (!known) {
    if (error) *error = "TOMEHALL_CONSOLE=" + s.text + " is not a console setting (tty, tty:DEVICE, socket:PATH, none or script:ARG)";
    return false;
  }
  if (s.text == "none") s.kind = ConsoleSetting::Kind::none;
  if (s.text == "tty") s.kind = ConsoleSetting::Kind::tty;
  *setting = s;
  return true;
}

Console* console() {
  if (current) return current;
  // Opened once, on the first call made before any console is current, and kept to the end of the
  // program.
  static Console* quiet = open_none_console();
  return quiet;
}

void set_console(Console* c) { make_current(c); }

const ConsoleSetting& console_setting() { return chosen; }

bool select_console(const ConsoleSetting& setting, std::string* error) {
  std::string why;
  Console* c = open_setting(setting, &why);
  if (c == nullptr) {
    // A reason that brings its own space or colon is joined as it is; "busy" for "tty" gives
    // "TOMEHALL_CONSOLE=tty: busy".
    if (!why.empty() && why[0] != ' ' && why[0] != ':') why = ": " + why;
    if (error) *error = "TOMEHALL_CONSOLE=" + setting.text + why;
    return false;
  }
  // The old console gives its terminal back only after the new one has opened, so a failed choice
  // leaves it in use. The reset deletes it while current may still point there, so make_current
  // has to follow directly.
  if (owned && owned.get() != c) owned->restore();
  owned.reset(c);
  make_current(c);
  chosen = setting;
  return true;
}

bool select_console(const char* text, std::string* error) {
  ConsoleSetting setting;
  return parse_console_setting(text, false, &setting, error) && select_console(setting, error);
}

void set_frame_source(FrameSource s) { source = s; }
FrameSource frame_source() { return source; }

// Without a source the cursor is left untouched, so callers may read it only after true.
bool current_frame(const uint8_t** cells, CursorState* cursor) {
  *cells = nullptr;
  if (source) source(cells, cursor);
  return *cells != nullptr;
}

}  // namespace host
