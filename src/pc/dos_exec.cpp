#include "pc/dos.h"

namespace pc {

void dos_exec(Regs& regs) {
  regs.ax = 2;  // file not found
  regs.set_carry(true);
}

}  // namespace pc
