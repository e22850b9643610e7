// The sysop's console behind the machine's video memory and keyboard.
#pragma once

#include <cstdint>
#include <string>

namespace host {

struct CursorState {
  int row, column;       // 0-based
  int start, end;        // scan lines of the cursor shape
  bool visible;
};

class Console {
 public:
  virtual ~Console() = default;
  // Draws the 80x25 text screen (character, attribute byte pairs) with its
  // cursor. Called at a bounded rate and whenever the door waits.
  virtual void present(const uint8_t* cells, const CursorState& cursor) = 0;
  // The next keystroke as a BIOS word (scan code << 8 | ASCII); false when none.
  virtual bool read_key(uint16_t* key) = 0;
  // Readable when keys may be waiting; -1 when the console has no keys.
  virtual int key_fd() { return -1; }
  // The speaker sounded at frequency for duration_ms.
  virtual void tone(int frequency_hz, int duration_ms) { (void)frequency_hz; (void)duration_ms; }
  // Hands the terminal to a child program and takes it back.
  virtual bool suspend() { return false; }
  virtual void resume() {}
  // Gives the terminal back as it was (program end, signal, crash).
  virtual void restore() {}
};

// The scripted console of the session tests (TOMEHALL_CONSOLE=script:ARG).
Console* open_script_console(const char* arg, std::string* error);

// The console that TOMEHALL_CONSOLE chose (never null after install_video).
Console* console();
void set_console(Console* c);

}  // namespace host
