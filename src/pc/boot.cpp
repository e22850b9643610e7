#include "pc/boot.h"

#include "pc/machine.h"

namespace pc {

// The lines open before the console takes the sysop's terminal, so that a
// door waiting for a caller says so on that terminal until one connects.
bool boot() {
  reset();
  return install_bios() && install_dos() && install_serial() && install_video() && install_keyboard() &&
         install_speaker();
}

}  // namespace pc
