#include "pc/boot.h"

namespace pc {

bool install_dos() { return true; }

}  // namespace pc
