// The sysop's console behind the machine's video memory and keyboard.
#pragma once

#include <cstdint>

#include "host/console/frame.h"

namespace host {

class Console {
 public:
  virtual ~Console() = default;
  // Draws the 80x25 text screen (character, attribute byte pairs) with its
  // cursor. Called at a bounded rate and whenever the door waits.
  virtual void present(const uint8_t* cells, const CursorState& cursor) = 0;
  // False when the screen is drawn nowhere: the machine then spares itself
  // the comparing of cells.
  virtual bool shows_screen() const { return true; }
  // The next keystroke as a BIOS word (scan code << 8 | ASCII); false when none.
  virtual bool read_key(uint16_t* key) = 0;
  // Readable when keys may be waiting; -1 when the console has no keys.
  virtual int key_fd() { return -1; }
  // How long the door may sleep at most before asking again, for what
  // key_fd does not tell (a newcomer's hello, output still to hand over);
  // -1 for as long as it likes.
  virtual int wait_limit_ms() { return -1; }
  // The speaker sounded at frequency for duration_ms.
  virtual void tone(int frequency_hz, int duration_ms) { (void)frequency_hz; (void)duration_ms; }
  // Hands the terminal to a child program and takes it back.
  virtual bool suspend() { return false; }
  virtual void resume() {}
  // While suspended: the terminal the program gets, when it is not the
  // door's own; -1 otherwise.
  virtual int terminal_fd() { return -1; }
  // Gives the terminal back as it was (program end, signal, crash).
  virtual void restore() {}
  // True when the console's terminal has gone away (closed, hung up); the
  // console has then let it go and draws and reads nothing more.
  virtual bool terminal_gone() { return false; }
  // While the door waits for its caller, before there is a session to act on
  // keys: answers whoever asks after the node and lets a sysop attach; keys
  // are dropped. Returns the descriptor that tells of more to answer, -1
  // when none; wait_limit_ms() bounds the wait as at any other.
  virtual int serve_while_waiting() { return -1; }
};

}  // namespace host
