#include "pc/boot.h"

namespace pc {

bool install_keyboard() { return true; }

}  // namespace pc
