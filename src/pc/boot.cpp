#include "pc/boot.h"

#include "pc/machine.h"

namespace pc {

bool boot() {
  reset();
  return install_bios() && install_dos() && install_video() && install_keyboard() && install_speaker() &&
         install_serial();
}

}  // namespace pc
