/*
 * Both display services return at once, leaving the registers unread and unchanged.
 */
#include "pc/dos.h"

namespace pc {

void dos_display_output(Regs&) {}
void dos_display_string(Regs&) {}

}  // namespace pc
