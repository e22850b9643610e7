/*
 * Keeps one process-wide set of console hooks and forwards each call to its hook, giving a neutral
 * answer where that hook is null.
 */
#include "host/line/waiting_console.h"

namespace host {
namespace {

WaitingConsole installed;

}  // namespace

void set_waiting_console(const WaitingConsole& console) { installed = console; }

ConsoleWait serve_console_while_waiting() { return installed.serve ? installed.serve() : ConsoleWait{-1, -1}; }

bool suspend_console_for_wait() { return installed.suspend && installed.suspend(); }

void resume_console_after_wait() {
  if (installed.resume) installed.resume();
}

}  // namespace host
