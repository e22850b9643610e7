// The DOS services (INT 21h) of the machine, split by topic across files.
#pragma once

#include "pc/machine.h"

namespace pc {

// Console output through the BIOS teletype: AH=02h (DL) and AH=09h (DS:DX, '$').
void dos_display_output(Regs& regs);
void dos_display_string(Regs& regs);

// Program execution: AH=4Bh.
void dos_exec(Regs& regs);

}  // namespace pc
