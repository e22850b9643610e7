// INT 2Fh, the DOS multiplex interrupt: the one function that a program run
// under a multitasking host uses to label its session, AX=168Eh "set
// application title" (DX=0000h, ES:DI the ASCIZ title, at most 79
// characters). The title tells the host who is on this node.
#include <string>

#include "host/text/session_title.h"
#include "pc/dos/dos.h"

namespace pc {
namespace {

void multiplex_interrupt(Regs& r) {
  if (r.ax != MULTIPLEX_SET_TITLE || r.dx != TITLE_OF_APPLICATION) return;  // no other owner answers
  std::string title;
  for (uint16_t i = 0; i < TITLE_MAX; ++i) {
    char c = char(peek_byte(r.es, uint16_t(r.di + i)));
    if (c == '\0') break;
    title += c;
  }
  host::set_session_title(title);
  r.ax = 1;  // done
}

}  // namespace

void install_multiplex() { set_vector(INT_MULTIPLEX, install_routine(multiplex_interrupt)); }

}  // namespace pc
