// DOS console output (INT 21h functions 02h and 09h): each character goes to
// the BIOS teletype through the vector table, so a video hook that a program
// installed sees all of it. No console driver interprets escape sequences.
#include "pc/dos/dos.h"

namespace pc {
namespace {

constexpr uint16_t MAX_STRING = 0xFFFF;  // a string runs at most to the end of its segment

void teletype(uint8_t ch) {
  Regs r;
  r.set_ah(VIDEO_TELETYPE);
  r.set_al(ch);
  r.bx = 0;  // page 0
  interrupt(INT_VIDEO, r);
}

}  // namespace

// AH=02h: DL to the console; AL returns the character, as DOS 2 and later do.
void dos::display_output(Regs& regs) {
  teletype(regs.dl());
  regs.set_al(regs.dl());
}

// AH=09h: DS:DX up to the '$'; AL returns '$'.
void dos::display_string(Regs& regs) {
  uint16_t segment = regs.ds;
  uint16_t offset = regs.dx;
  for (uint32_t n = 0; n < MAX_STRING; ++n) {
    uint8_t ch = peek_byte(segment, uint16_t(offset + n));
    if (ch == '$') break;
    teletype(ch);
  }
  regs.set_al('$');
}

}  // namespace pc
