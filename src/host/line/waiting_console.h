// The sysop's console as a line sees it while the door waits for its caller.
// The console, above the line, installs it when a console becomes the
// current one; with none installed a wait serves no console, and standard
// error stays as it is.
#pragma once

namespace host {

// What to add to a wait: the console's descriptor (-1 for none) and the
// longest the wait may last for it (-1 for as long as it likes).
struct ConsoleWait {
  int fd;
  int limit_ms;
};

struct WaitingConsole {
  // Serves the console now: whoever asks after the node, a sysop who attaches.
  ConsoleWait (*serve)() = nullptr;
  // Hands the sysop's terminal back for the wait, whose message goes to
  // standard error; false when there is none to hand back.
  bool (*suspend)() = nullptr;
  void (*resume)() = nullptr;
};

void set_waiting_console(const WaitingConsole& console);

// The installed console's parts, each doing nothing where none is installed.
ConsoleWait serve_console_while_waiting();
bool suspend_console_for_wait();
void resume_console_after_wait();

}  // namespace host
