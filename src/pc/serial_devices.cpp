#include "pc/boot.h"

namespace pc {

bool install_serial() { return true; }

}  // namespace pc
