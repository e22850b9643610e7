#include "pc/boot.h"

namespace pc {

bool install_bios() { return true; }

}  // namespace pc
